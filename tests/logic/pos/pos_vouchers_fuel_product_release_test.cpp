// The point of sale, vouchers and fuel station on the release the product ships, worked
// by its staff as a till client works them: sales paid, posted and reported per product,
// method and hour; a consigned article sold; a gift card issued, redeemed, topped up and
// its liability reported, and an expired one written off; the pumps read beside what the
// till sold.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"
#include "types/decimal.h"

namespace tarnivel::pos_vouchers_fuel_product_release_test {
namespace {

using logic_test::ShippedShop;
using logic_test::shifted;
using logic_test::today_text;

// A counter till on the shipped cash journal, its session open.
struct Counter : ShippedShop {
  // Members are initialised in the order they are declared, and later ones use earlier ones:
  // session needs the id in till, and the constructor body can open the session only once both
  // exist. Keep that order when fields are added or moved.
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t cash = shipped("pos_payment_method", "CONT");
  std::uint64_t pin = shipped("pos_payment_method", "PIN");
  std::uint64_t till = made("till", {{"code", "K1"}, {"name", "Toonbank"}, {"journal", shipped("journal", "KAS")}});
  std::uint64_t session = made("till_session", {{"till", till}});

  Counter() { act("open_session", session); }

  // A sale of the product at the time, paid in full by the method and paid; the order.
  std::uint64_t paid_sale(std::uint64_t product, const char* quantity, std::uint64_t method, const char* amount,
                          const char* time, std::uint64_t pump = 0) {
    // Rows go in from the order down, because the line and the payment name the order by its id;
    // pay comes last, as it settles what has been entered. The order stops at paid, so a test that
    // needs it posted runs post_order itself.
    const std::uint64_t order = made("till_order", {{"session", session}, {"time", time}});
    boost::json::object line{{"order", order}, {"product", product}, {"quantity", quantity}};
    // 0 stands for no pump, and the column is then left out of the line altogether.
    if (pump != 0) line["pump"] = pump;
    made("till_line", line);
    made("till_payment", {{"order", order}, {"method", method}, {"amount", amount}, {"time", time}});
    act("pay", order);
    return order;
  }
};

TEST(PosInTheShippedRelease, SalesArePostedAndReportedPerProductMethodAndHour) {
  Counter shop;
  // Two VAT rates give the net column something to show: two coffees are 5.00 with 21% VAT, net
  // 5.00 / 1.21 = 4.13, and one cake is 3.27 with 9%, net 3.27 / 1.09 = 3.00.
  const std::uint64_t coffee = shop.made("product", {{"name", "Koffie"}, {"vat_code", shop.v21}, {"sales_price", "2.50"}});
  const std::uint64_t cake = shop.made("product", {{"name", "Gebak"}, {"vat_code", shop.shipped("vat_code", "V9")},
                                                   {"sales_price", "3.27"}, {"stock", true}});
  shop.opening(cake, "10", "1.00");
  shop.paid_sale(coffee, "2", shop.cash, "5.00", "2026-03-07T09:05:00Z");                    // 10:05 here
  const std::uint64_t night = shop.paid_sale(cake, "1", shop.pin, "3.27", "2026-03-07T23:30:00Z");  // 00:30 on the 8th

  // Posted, the cake leaves the stock on the local day of the sale.
  ASSERT_TRUE(shop.act("post_order", night));
  EXPECT_EQ(shop.choice_of("till_order", night, "state"), "posted");
  const auto levels = shop.where("stock_level", "product", cake);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(shop.text_of("stock_level", levels[0], "quantity"), "9");
  // Kind and date of each move are joined into one string, so a missing, extra or wrongly dated
  // move fails a single comparison.
  std::string moved;
  for (std::uint64_t move : shop.where("stock_move", "product", cake))
    moved += shop.choice_of("stock_move", move, "kind") + " " + shop.text_of("stock_move", move, "date") + ";";
  EXPECT_EQ(moved, "opening 2026-03-01;delivery 2026-03-08;");

  const std::string c = std::to_string(coffee), k = std::to_string(cake);
  // The coffee order is paid but not posted, and it is counted beside the posted cake, so the
  // report takes in both states. After the product come quantity, net and gross.
  EXPECT_EQ(shop.report_rows("sales_per_product"), "[[" + c + R"(,"2","4.13","5.00"],[)" + k + R"(,"1","3.00","3.27"]])");
  // Both bounds are the 8th and the cake is still found: from and to are inclusive and compared
  // with the local day. In UTC the sale falls on the 7th and would drop out.
  EXPECT_EQ(shop.report_rows("sales_per_product", {{"from", "2026-03-08"}, {"to", "2026-03-08"}}),
            "[[" + k + R"(,"1","3.00","3.27"]])");
  EXPECT_EQ(shop.report_rows("sales_per_method"), "[[" + std::to_string(shop.cash) + R"(,1,"5.00"],[)" +
                                                      std::to_string(shop.pin) + R"(,1,"3.27"]])");
  // The rows run by hour and not by date: 00:00 comes first although that sale was made after the
  // one at 10:05.
  EXPECT_EQ(shop.report_rows("sales_per_hour"), R"([["00:00",1,"3.27"],["10:00",1,"5.00"]])");
}

// A consigned article sold at the till is the consignor's sale, at the till's price.
TEST(PosInTheShippedRelease, AConsignedArticleIsSoldAtTheTill) {
  Counter shop;
  const std::uint64_t consignor = shop.made("relation", {{"kind", "supplier"}, {"name", "Mevrouw de Vries"}});
  const std::uint64_t lamp = shop.made("product", {{"name", "Lamp"}, {"vat_code", shop.v21}, {"sales_price", "40.00"}});
  // The commission is a fraction of the sale price: 0.25 of 40.00 keeps 10.00 for the shop and
  // leaves 30.00 to pay out to the consignor.
  const std::uint64_t consignment = shop.made("consignment", {{"date", "2026-03-14"}, {"consignor", consignor},
                                                              {"commission", "0.25"}});
  // The item names its consignment and the product. The till line below mentions no consignment,
  // so the sale has to find the item through the product.
  const std::uint64_t item = shop.made("consignment_item", {{"consignment", consignment}, {"product", lamp}});
  const std::uint64_t order = shop.paid_sale(lamp, "1", shop.pin, "40.00", "2026-03-21T10:00:00Z");
  // paid_sale stops at pay, so paying alone marks the item sold; post_order is not needed for it.
  EXPECT_EQ(shop.choice_of("consignment_item", item, "state"), "sold");
  EXPECT_EQ(shop.text_of("consignment_item", item, "sale_price"), "40.00");  // the till's prices hold the VAT
  EXPECT_EQ(shop.text_of("consignment_item", item, "commission"), "10.00");
  EXPECT_EQ(shop.text_of("consignment_item", item, "payout"), "30.00");
  EXPECT_EQ(shop.text_of("consignment_item", item, "sold"), "2026-03-21");
  // The sale is read back as an object of table and id, and it points to the till line, not to the
  // order as a whole.
  const boost::json::value sale = shop.seen("consignment_item", item).at("sale");
  ASSERT_TRUE(sale.is_object()) << sale;
  EXPECT_EQ(sale.at("table"), "till_line");
  EXPECT_EQ(sale.at("id"), boost::json::value(shop.where("till_line", "order", order).at(0)));
}

TEST(VouchersInTheShippedRelease, AGiftCardIsIssuedRedeemedToppedUpAndExpired) {
  Counter shop;
  const std::uint64_t gift = shop.made("voucher_program", {{"code", "KADO"}, {"name", "Cadeaukaart"}, {"kind", "gift_card"},
                                                           {"unit", "money"}, {"vat_moment", "redemption"}});
  const std::uint64_t holder = shop.made("relation", {{"kind", "client"}, {"name", "Jansen"}});
  // Issuing runs on the program, as there is no card yet; the card's row is then looked up through
  // its program.
  ASSERT_TRUE(shop.act("issue", gift, {{"amount", "25"}, {"code", "KADO-0001"}, {"holder", holder}}));
  const auto issued = shop.where("voucher", "program", gift);
  ASSERT_EQ(issued.size(), 1u);
  const std::uint64_t card = issued[0];
  EXPECT_EQ(shop.text_of("voucher", card, "code"), "KADO-0001");
  EXPECT_EQ(shop.text_of("voucher", card, "holder"), std::to_string(holder));
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), "25");

  // Redeemed here without naming a document: 25 - 10 = 15, and the top-up of 5 then brings the
  // balance to 20.
  ASSERT_TRUE(shop.act("redeem", card, {{"amount", "10"}}));
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), "15");
  ASSERT_TRUE(shop.act("top_up", card, {{"amount", "5"}}));
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), "20");
  EXPECT_EQ(shop.where("voucher_use", "voucher", card).size(), 2u);
  EXPECT_EQ(shop.report_rows("voucher_liability"), "[[" + std::to_string(gift) + R"(,1,"20.00"]])");


  // Spent on an invoice of the holder, it pays the invoice.
  const std::uint64_t invoice = shop.made("sales_document", {{"type", "invoice"}, {"client", holder}, {"date", "2026-03-05"}});
  shop.made("sales_line", {{"document", invoice}, {"description", "Taart"}, {"quantity", "1"}, {"price", "10"},
                           {"vat_code", shop.v21}});
  ASSERT_TRUE(shop.changed("sales_document", invoice, {{"state", "sent"}}));
  // The document is named by table and id, and the amount is exactly the invoice's total, so
  // nothing stays open on it. The card keeps 20 - 12.10 = 7.9.
  ASSERT_TRUE(shop.act("redeem", card, {{"amount", "12.10"}, {"document", {{"table", "sales_document"}, {"id", invoice}}}}));
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), "7.9");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
  EXPECT_EQ(shop.cell_of("sales_document", invoice, "open"), Value(Value::Amount{0}));

  // Past its day (yesterday: it still holds on the day itself) the card expires, and what
  // was left on it is booked as breakage.
  ASSERT_TRUE(shop.changed("voucher", card, {{"expires", shifted(today_text(shop), -1, TimeUnit::Day)}}));
  // The action runs on no single voucher, hence nullopt instead of an id; it finds the expired
  // card itself.
  ASSERT_TRUE(shop.act("expire_vouchers", std::nullopt));
  EXPECT_EQ(shop.choice_of("voucher", card, "state"), "expired");
  EXPECT_EQ(shop.text_of("voucher", card, "balance"), "0");
  EXPECT_EQ(shop.report_rows("voucher_liability"), "[]");
  const std::uint64_t liability = shop.shipped("ledger_account", "vouchers");
  const std::uint64_t breakage = shop.shipped("ledger_account", "voucher_breakage");
  std::string booked;
  const Table lines = shop.table("ledger_line").table;
  for (const Row& line : shop.rows("ledger_line")) {
    const Value account = cell(lines, line, "account");
    // Only a cell equal to one of these two references gets through, so the get below meets a
    // Reference and not an empty cell.
    if (account == Value(Value::Reference{liability}) || account == Value(Value::Reference{breakage}))
      booked += std::to_string(account.get<Value::Reference>().id) + " " +
                format_decimal(cell(lines, line, "amount").get<Value::Amount>().units, 2, 2) + ";";
  }
  // A positive amount lowers the liability: 12.10 for the redemption on the invoice, then the last
  // 7.90 at expiry, with -7.90 on breakage as its other side. Issuing, the first redemption and
  // the top-up add no line on either account.
  EXPECT_EQ(booked, std::to_string(liability) + " 12.10;" + std::to_string(liability) + " 7.90;" + std::to_string(breakage) + " -7.90;");
}

TEST(FuelStationInTheShippedRelease, ThePumpsAreReadBesideWhatTheTillSold) {
  Counter shop;
  const std::uint64_t diesel = shop.made("product", {{"name", "Diesel"}, {"vat_code", shop.v21}, {"sales_price", "1.80"},
                                                     {"stock", true}});
  const std::uint64_t tank = shop.made("fuel_tank", {{"code", "T1"}, {"name", "Diesel"}, {"product", diesel},
                                                     {"location", shop.store()}});
  const std::uint64_t pump = shop.made("fuel_pump", {{"code", "P1"}, {"tank", tank}});
  // An inactive pump on the same tank: both readings below succeed without a totaliser for it.
  shop.made("fuel_pump", {{"code", "P2"}, {"tank", tank}, {"active", false}});

  // Totalisers are keyed by the pump's id as text, since the keys of a JSON object are strings.
  // This first reading gives the second one its starting point of 1000.
  ASSERT_TRUE(shop.act("read_pumps", shop.session, {{"totalisers", {{std::to_string(pump), "1000"}}}}));
  // 40 x 1.80 = 72.00. The line carries the pump, which lets the next reading set this sale beside
  // that pump's totaliser.
  shop.paid_sale(diesel, "40", shop.pin, "72.00", "2026-03-07T09:05:00Z", pump);
  ASSERT_TRUE(shop.act("read_pumps", shop.session, {{"totalisers", {{std::to_string(pump), "1041.5"}}}}));

  const auto readings = shop.where("pump_reading", "pump", pump);
  ASSERT_EQ(readings.size(), 2u);  // the idle pump is not read
  EXPECT_EQ(shop.text_of("pump_reading", readings[0], "session"), std::to_string(shop.session));
  EXPECT_EQ(shop.text_of("pump_reading", readings[1], "totaliser"), "1041.5");
  // Dispensed is the step between two totalisers, 1041.5 - 1000 = 41.5. The difference is till
  // less pump, 40 - 41.5 = -1.5, so a negative figure means more left the pump than was sold.
  EXPECT_EQ(shop.text_of("pump_reading", readings[1], "dispensed"), "41.5");
  EXPECT_EQ(shop.text_of("pump_reading", readings[1], "at_till"), "40");
  EXPECT_EQ(shop.text_of("pump_reading", readings[1], "difference"), "-1.5");
}

}  // namespace
}  // namespace tarnivel::pos_vouchers_fuel_product_release_test
