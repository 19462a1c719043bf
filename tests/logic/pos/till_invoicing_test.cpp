/*
 * Tests invoice_order, which turns a paid or posted till order into a sales document. Invoicing
 * extends the shared till fixture: sold makes an order for a known customer, and the other helpers
 * read back the invoice, its lines and its payments. A paid order leaves only the invoice's own
 * entry in the books, whereas a posted one has revenue booked already, which must be taken back.
 * The last test covers a missing customer and missing accounts.
 */
#include "logic/pos/till_invoicing.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_invoicing_test {
namespace {

using namespace pos_test;

struct Invoicing : Till {
  std::uint64_t session = open_session();

  // The amount paid must be exactly what the lines come to, because it is paid by card and a card
  // gives no change.
  std::uint64_t sold(std::vector<CellList> lines, const char* paid, bool posted = false) {
    const std::uint64_t order =
        paid_sale(session, std::move(lines), {{card_method, paid}}, {{"customer", ref(client)}});
    // ADD_FAILURE instead of ASSERT_TRUE, since a fatal assertion returns without a value and
    // cannot be used in a function that has a result.
    if (posted && !run("post_order", order)) ADD_FAILURE() << "post_order";
    return order;
  }
  // Gives 0 when the order has no invoice, so callers check for that before using the id.
  std::uint64_t invoice_of(std::uint64_t order) {
    const Value& invoice = cell_of("till_order", order, "invoice");
    return invoice.is<Value::Reference>() ? invoice.get<Value::Reference>().id : 0;
  }
  // "quantity x price" of the invoice's lines, by id.
  std::vector<std::string> sales_lines(std::uint64_t document) {
    FoundTable t = table("sales_line");
    std::vector<std::string> out;
    for (const Row& row : rows("sales_line")) {
      if (cell(t.table, row, "document") != ref(document)) continue;
      // Prices are kept at ten decimals and printed without trailing zeros, so 3.33 appears as
      // such and a price not cut to cents would show its further digits.
      out.push_back(volume(cell(t.table, row, "quantity")) + " x " +
                    format_decimal(cell_decimal(cell(t.table, row, "price")), 10, 0));
    }
    return out;
  }
  // The document of a payment is a reference that carries its table, so it is matched on table
  // number and id together.
  std::vector<Row> payments_of(std::uint64_t document) {
    FoundTable t = table("payment");
    std::vector<Row> out;
    for (const Row& row : rows("payment"))
      if (cell(t.table, row, "document") == any(table("sales_document").number, document)) out.push_back(row);
    return out;
  }
};

TEST(InvoiceOrder, APaidOrderBecomesAnInvoice) {
  Invoicing shop;
  // 3 x 4.0333333333 rounds to 12.10 with VAT, or 10.00 net. At 3.33 apiece the invoice is 9.99
  // net plus 2.10 VAT, 12.09 in all, one cent less than was paid.
  const std::uint64_t order =
      shop.sold({{{"product", ref(shop.coffee)}, {"quantity", qty("3")}, {"price", unit_price("4.0333333333")}},
                 {{"product", ref(shop.bread)}, {"quantity", qty("0")}}},
                "12.10");
  const std::size_t entries_before = shop.rows("entry").size();
  auto invoiced = shop.run("invoice_order", order);
  ASSERT_TRUE(invoiced) << body(invoiced.error());
  EXPECT_EQ(shop.state_of("till_order", order), "invoiced");
  const std::uint64_t document = shop.invoice_of(order);
  ASSERT_NE(document, 0u);
  EXPECT_EQ(shop.choice_of("sales_document", document, "type"), "invoice");
  EXPECT_EQ(shop.cell_of("sales_document", document, "addressee"), ref(shop.client));
  EXPECT_TRUE(shop.cell_of("sales_document", document, "client").is_null());  // not of the kind client
  EXPECT_EQ(shop.cell_of("sales_document", document, "date"), day("2026-03-07"));
  EXPECT_EQ(shop.cell_of("sales_document", document, "reference"),
            Value(Value::Text{serial(shop.cell_of("till_order", order, "number"))}));
  // Net per unit at two decimals: 10.00 / 3 = 3.33; the line of nothing is priced 0.
  EXPECT_EQ(shop.sales_lines(document), (std::vector<std::string>{"3 x 3.33", "0 x 0"}));
  const auto payments = shop.payments_of(document);
  ASSERT_EQ(payments.size(), 1u);
  FoundTable payment = shop.table("payment");
  // The payment takes the invoice's total and not the 12.10 from the till, so the invoice closes
  // exactly.
  EXPECT_EQ(money(cell(payment.table, payments[0], "amount")), "12.09");
  EXPECT_EQ(enum_choice_of(payment.table, payments[0].values, "kind").value_or(""), "none");
  EXPECT_EQ(cell(payment.table, payments[0], "source"), any(shop.table("till_order").number, order));
  EXPECT_EQ(shop.state_of("sales_document", document), "paid");
  // The documents module posted the invoice; the till booked nothing of its own.
  EXPECT_EQ(shop.rows("entry").size(), entries_before + 1);
  EXPECT_TRUE(shop.entries_of("till_order", order).empty());

  // An invoiced order is refused for its state, so a second run cannot make a second invoice.
  auto again = shop.run("invoice_order", order);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

TEST(InvoiceOrder, APostedOrderTakesItsRevenueBack) {
  Invoicing shop;
  const std::uint64_t order = shop.sold(
      {{{"product", ref(shop.coffee)}, {"quantity", qty("3")}, {"price", unit_price("4.0333333333")}}}, "12.10", true);
  // Once the relation is of the client kind, the invoice fills its client column too, which stays
  // null for other kinds.
  ASSERT_TRUE(shop.change("relation", shop.client, {{"kind", shop.choice("relation", "kind", "client")}}));
  auto invoiced = shop.run("invoice_order", order);
  ASSERT_TRUE(invoiced) << body(invoiced.error());
  const std::uint64_t document = shop.invoice_of(order);
  EXPECT_EQ(shop.cell_of("sales_document", document, "client"), ref(shop.client));
  const auto entries = shop.entries_of("till_order", order);
  ASSERT_EQ(entries.size(), 1u);
  // Revenue of 10.00 and VAT of 2.10 are taken back against the invoice's 12.09, and the missing
  // cent goes to the rounding account. The lines add up to zero: 10.00 + 2.10 - 12.09 - 0.01.
  EXPECT_EQ(shop.entry_lines(entries[0]),
            (std::vector<LedgerLineView>{
                {"8000", "10.00", "2.10"}, {"1520", "2.10", ""}, {"1300", "-12.09", ""}, {"4999", "-0.01", ""}}));
  EXPECT_EQ(shop.cell_of("entry", entries[0], "journal"), ref(shop.general_journal));
}

TEST(InvoiceOrder, Refusals) {
  Invoicing shop;
  const std::uint64_t anonymous =
      shop.paid_sale(shop.session, {shop.line_of(shop.coffee)}, {{shop.card_method, "2.50"}});
  auto no_customer = shop.run("invoice_order", anonymous);
  ASSERT_FALSE(no_customer);
  EXPECT_EQ(body(no_customer.error()), R"({"code":"required","params":{},"column":"customer"})");

  // A posted order needs the receivables account, and the rounding account only for a gap.
  shop.settings({{"receivables_account", Value()}, {"rounding_account", Value()}});
  // 2.50 is 2.07 net plus 0.43 VAT, and an invoice of one piece at 2.07 comes to 2.50 again, so
  // there is no gap. Posting works with both accounts empty.
  const std::uint64_t posted = shop.sold({shop.line_of(shop.coffee)}, "2.50", true);
  auto refused = shop.run("invoice_order", posted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"why":"the settings name no receivables_account"},"column":null})");
  // The refusal leaves the order as it was, which lets the same order be invoiced further down.
  EXPECT_EQ(shop.state_of("till_order", posted), "posted");
  // Only the receivables account is restored; the rounding account stays empty.
  shop.settings({{"receivables_account", ref(shop.receivables)}});
  auto without_gap = shop.run("invoice_order", posted);
  EXPECT_TRUE(without_gap) << body(without_gap.error());
}

}  // namespace
}  // namespace tarnivel
