// The till's, the vouchers' and the fuel station's sums on the release the product ships:
// totals, balances and report figures that would leave the 128-bit range are refused as
// too large instead of wrapping round. And a till order invoiced to a customer gives an
// invoice that its till payment settles exactly, with a gift card sold at the till booked
// as a debt.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"
#include "types/decimal.h"

namespace tarnivel::pos_sums_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;

// The refusal of a figure out of range on the column; a commit hook's names the column's
// type too.
std::string too_large(std::string_view column, std::string_view type = "") {
  const std::string typed = type.empty() ? "" : R"("type":")" + std::string(type) + R"(",)";
  return R"({"code":"invalid","params":{)" + typed + R"("why":"too large"},"column":")" + std::string(column) + R"("})";
}

// One unit at 10^18 euros: a line of 10^18 of it holds 10^36 euros, near the range's end
// in cents (about 1.7 x 10^36 euros), so that two such figures together leave it.
constexpr const char* kHuge = "1000000000000000000";
constexpr i128 kHugeCents = static_cast<i128>(1'000'000'000'000'000'000) * 1'000'000'000'000'000'000 * 100;

// A counter till on the shipped cash journal, its session open.
struct Counter : ShippedShop {
  std::uint64_t v0 = shipped("vat_code", "V0");
  std::uint64_t v9 = shipped("vat_code", "V9");
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t pin = shipped("pos_payment_method", "PIN");
  std::uint64_t till = made("till", {{"code", "K1"}, {"name", "Toonbank"}, {"journal", shipped("journal", "KAS")}});
  std::uint64_t session = made("till_session", {{"till", till}});
  std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Jansen"}});

  Counter() { act("open_session", session); }

  std::uint64_t product(const char* name, std::uint64_t vat_code, const char* price) {
    return made("product", {{"name", name}, {"vat_code", vat_code}, {"sales_price", price}});
  }
  std::uint64_t order() {
    return made("till_order", {{"session", session}, {"customer", client}, {"time", "2026-03-07T09:05:00Z"}});
  }
  std::uint64_t line(std::uint64_t order, std::uint64_t product, const char* quantity) {
    return made("till_line", {{"order", order}, {"product", product}, {"quantity", quantity}});
  }
  // A card payment of the amount, stored as given: the till's client may not type an
  // amount of the size that a line's derived amount reaches.
  void card(std::uint64_t order, i128 cents) {
    const std::uint64_t payment =
        made("till_payment", {{"order", order}, {"method", pin}, {"amount", "1.00"}, {"time", "2026-03-07T09:05:00Z"}});
    EXPECT_EQ(store_cells("till_payment", payment, {{"amount", Value::Amount{cents}}}), "");
  }
  std::uint64_t invoice_of(std::uint64_t order) {
    const Value invoice = cell_of("till_order", order, "invoice");
    return invoice.is<Value::Reference>() ? invoice.get<Value::Reference>().id : 0;
  }
  // The lines of an entry as "account amount;" in the order stored.
  std::string entry_lines(std::uint64_t entry) {
    std::string booked;
    const Table lines = table("ledger_line").table;
    for (const Row& line : rows("ledger_line")) {
      if (cell(lines, line, "entry") != Value(Value::Reference{entry})) continue;
      booked += std::to_string(cell(lines, line, "account").get<Value::Reference>().id) + " " +
                format_decimal(cell(lines, line, "amount").get<Value::Amount>().units, 2, 2) + ";";
    }
    return booked;
  }
};

TEST(TillSumsInTheShippedRelease, AnOrderWhoseTotalsWouldLeaveTheRangeIsRefused) {
  Counter shop;
  const std::uint64_t bulk = shop.product("Bulk", shop.v0, kHuge);
  const std::uint64_t order = shop.order();
  shop.line(order, bulk, kHuge);
  EXPECT_EQ(shop.cell_of("till_order", order, "gross"), Value(Value::Amount{kHugeCents}));

  // A second such line would make the order's net wrap round to a negative total.
  auto second = shop.insert("staff", "till_line", {{"order", order}, {"product", bulk}, {"quantity", kHuge}});
  EXPECT_EQ(answer_text(second), too_large("net", "Amount"));
  EXPECT_EQ(shop.where("till_line", "order", order).size(), 1u);
  EXPECT_EQ(shop.cell_of("till_order", order, "gross"), Value(Value::Amount{kHugeCents}));

  // So would payments whose sum the order's `paid` cannot hold.
  shop.card(order, kHugeCents);
  const std::uint64_t more =
      shop.made("till_payment",
                {{"order", order}, {"method", shop.pin}, {"amount", "1.00"}, {"time", "2026-03-07T09:06:00Z"}});
  EXPECT_EQ(shop.store_cells("till_payment", more, {{"amount", Value::Amount{kHugeCents}}}),
            "till_order.paid too large");
  EXPECT_EQ(shop.cell_of("till_order", order, "paid"), Value(Value::Amount{kHugeCents + 100}));
}

// Two sales that each fit: the figures that add them up over the session are refused,
// and nothing is booked, rather than wrapping round.
TEST(TillSumsInTheShippedRelease, SessionFiguresThatWouldLeaveTheRangeAreRefused) {
  Counter shop;
  const std::uint64_t bulk = shop.product("Bulk", shop.v0, kHuge);
  for (int sale = 0; sale < 2; ++sale) {
    const std::uint64_t order = shop.order();
    shop.line(order, bulk, kHuge);
    shop.card(order, kHugeCents);
    ASSERT_TRUE(shop.act("pay", order));
  }
  const boost::json::object in_session{{"session", shop.session}};
  struct Case {
    const char* report;
    boost::json::object params;
    const char* column;
  };
  const Case cases[] = {{"z_report", in_session, "net"},
                        {"sales_per_product", {}, "net"},
                        {"sales_per_method", {}, "amount"},
                        {"sales_per_hour", {}, "gross"}};
  for (const Case& c : cases) EXPECT_EQ(shop.report_rows(c.report, c.params), too_large(c.column)) << c.report;

  ASSERT_TRUE(shop.act("close_session", shop.session));
  auto posted = shop.run("staff", "post_session", shop.session);
  EXPECT_EQ(answer_text(posted), too_large("amount"));
  EXPECT_TRUE(shop.cell_of("till_session", shop.session, "entry").is_null());
  EXPECT_TRUE(shop.rows("entry").empty());
}

TEST(VoucherSumsInTheShippedRelease, BalancesAndTheLiabilityThatWouldLeaveTheRangeAreRefused) {
  Counter shop;
  const std::uint64_t gift = shop.made("voucher_program", {{"code", "KADO"}, {"name", "Cadeaukaart"},
                                                           {"kind", "gift_card"}, {"unit", "money"},
                                                           {"vat_moment", "redemption"}});
  // 10^28 euros as a Quantity fills most of the range; two of them do not fit.
  constexpr const char* kMost = "10000000000000000000000000000";
  ASSERT_TRUE(shop.act("issue", gift, {{"amount", kMost}, {"code", "KADO-0001"}}));
  ASSERT_TRUE(shop.act("issue", gift, {{"amount", kMost}, {"code", "KADO-0002"}}));
  EXPECT_EQ(shop.report_rows("voucher_liability"), too_large("outstanding"));

  const std::uint64_t card = shop.where("voucher", "program", gift).at(0);
  auto topped = shop.run("staff", "top_up", card, {{"amount", kMost}});
  EXPECT_EQ(answer_text(topped), too_large("balance", "Quantity"));
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), kMost);
}

// The invoice's quantity is held at the administration's quantity precision (two
// decimals as shipped): the invoice is worked out from that quantity, so that the till's
// payment settles it, however many decimals the till sold.
TEST(TillInvoicingInTheShippedRelease, TheTillPaymentSettlesTheInvoiceExactly) {
  struct Case {
    const char* quantity;
    const char* price;
    const char* vat;
    const char* till_gross;
    const char* invoice_quantity;
    const char* invoice_gross;
  };
  // Weighed cheese: 0.375 kilo at 12.50 paid 4.69 is invoiced as 0.38 kilo at 11.32. A
  // price at two decimals need not give the till's figure back (2.33 x 1.64 + VAT): the
  // invoice is still settled, and the session books the cents between on rounding.
  const Case cases[] = {{"0.375", "12.50", "V9", "4.69", "0.38", "4.69"},
                        {"2.333", "1.99", "V21", "4.64", "2.33", "4.62"},
                        {"-0.375", "12.50", "V9", "-4.69", "-0.38", "-4.69"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    Counter shop;
    const std::uint64_t cheese = shop.product("Kaas", shop.shipped("vat_code", c.vat), c.price);
    const std::uint64_t order = shop.order();
    shop.line(order, cheese, c.quantity);
    EXPECT_EQ(shop.text_of("till_order", order, "gross"), c.till_gross);
    shop.made("till_payment", {{"order", order}, {"method", shop.pin}, {"amount", c.till_gross},
                               {"time", "2026-03-07T09:05:00Z"}});
    ASSERT_TRUE(shop.act("pay", order));
    ASSERT_TRUE(shop.act("invoice_order", order));
    const std::uint64_t invoice = shop.invoice_of(order);
    ASSERT_NE(invoice, 0u);
    const auto lines = shop.where("sales_line", "document", invoice);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(shop.text_of("sales_line", lines[0], "quantity"), c.invoice_quantity);
    EXPECT_EQ(shop.text_of("sales_document", invoice, "gross"), c.invoice_gross);
    EXPECT_EQ(shop.text_of("sales_document", invoice, "open"), "0.00");
    EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
  }
}

// A gift card sold at the till and invoiced is a debt to the card's holder: the invoice's
// entry credits the voucher liability with it, and revenue only with the goods.
TEST(TillInvoicingInTheShippedRelease, AGiftCardSoldAtTheTillIsInvoicedAsADebt) {
  Counter shop;
  const std::uint64_t card = shop.product("Cadeaukaart", shop.v0, "25.00");
  shop.made("voucher_program", {{"code", "KADO"}, {"name", "Cadeaukaart"}, {"kind", "gift_card"}, {"unit", "money"},
                                {"vat_moment", "redemption"}, {"product", card}});
  const std::uint64_t wine = shop.product("Wijn", shop.v21, "4.99");
  const std::uint64_t order = shop.order();
  shop.line(order, card, "1");
  shop.line(order, wine, "1");
  shop.made("till_payment",
            {{"order", order}, {"method", shop.pin}, {"amount", "29.99"}, {"time", "2026-03-07T09:05:00Z"}});
  ASSERT_TRUE(shop.act("pay", order));
  ASSERT_TRUE(shop.act("invoice_order", order));

  const std::uint64_t invoice = shop.invoice_of(order);
  ASSERT_NE(invoice, 0u);
  const Value entry = shop.cell_of("sales_document", invoice, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  const std::string vouchers = std::to_string(shop.shipped("ledger_account", "vouchers"));
  const std::string revenue = std::to_string(shop.shipped("ledger_account", "revenue_high"));
  const std::string booked = shop.entry_lines(entry.get<Value::Reference>().id);
  EXPECT_NE(booked.find(vouchers + " -25.00;"), std::string::npos) << booked;
  EXPECT_NE(booked.find(revenue + " -4.12;"), std::string::npos) << booked;
  EXPECT_EQ(booked.find(revenue + " -25.00;"), std::string::npos) << booked;
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
}

TEST(FuelSumsInTheShippedRelease, APumpReadingWhoseDifferenceWouldLeaveTheRangeIsRefused) {
  Counter shop;
  const std::uint64_t diesel = shop.made(
      "product", {{"name", "Diesel"}, {"vat_code", shop.v21}, {"sales_price", "1.80"}, {"stock", true}});
  const std::uint64_t tank = shop.made("fuel_tank", {{"code", "T1"}, {"name", "Diesel"}, {"product", diesel},
                                                     {"location", shop.store()}});
  const std::uint64_t pump = shop.made("fuel_pump", {{"code", "P1"}, {"tank", tank}});
  const std::string key = std::to_string(pump);
  ASSERT_TRUE(shop.act("read_pumps", shop.session, {{"totalisers", {{key, "-10000000000000000000000000000"}}}}));
  auto read = shop.run("staff", "read_pumps", shop.session, {{"totalisers", {{key, "10000000000000000000000000000"}}}});
  EXPECT_EQ(answer_text(read), too_large("dispensed", "Quantity"));
  EXPECT_EQ(shop.where("pump_reading", "pump", pump).size(), 1u);
}

}  // namespace
}  // namespace tarnivel::pos_sums_product_release_test
