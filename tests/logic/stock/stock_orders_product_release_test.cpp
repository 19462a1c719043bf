// The stock and orders modules on the release the product ships, worked by its staff as a
// client works them: a purchase order sent, expected, received and put away; a sales order
// reported, delivered and cancelled; a transfer reserved; returned goods credited; a
// blanket order called off; levels adjusted, scrapped, counted and reordered, and a lot
// blocked.
#include <gtest/gtest.h>

#include <utility>

#include <boost/json.hpp>

#include <string>

#include "logic/core/accessors.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::stock_orders_product_release_test {
namespace {

using logic_test::ShippedShop;

// A shop with a supplier, a client and flour kept in stock at the shipped high VAT rate.
struct Shop : ShippedShop {
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t supplier = made("relation", {{"kind", "supplier"}, {"name", "Molen de Hoop"}});
  std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Bakker Bart"}});
  std::uint64_t flour = made("product", {{"name", "Meel"}, {"vat_code", v21}, {"stock", true}, {"costing", "fifo"},
                                         {"sales_price", "1.25"}, {"purchase_price", "0.70"}});

  std::uint64_t purchase_order(const char* quantity) {
    const std::uint64_t order = made("purchase_order", {{"supplier", supplier}, {"date", "2026-03-02"}, {"expected", "2026-03-09"}});
    made("purchase_order_line", {{"order", order}, {"product", flour}, {"description", "meel"}, {"quantity", quantity},
                                 {"price", "2.50"}, {"vat_code", v21}});
    return order;
  }
  // Flour bought, received and put away.
  void bought(const char* quantity) {
    const std::uint64_t order = purchase_order(quantity);
    act("send_order", order);
    act("confirm_order", order);
    act("receive", order);
    for (std::uint64_t transfer : where("stock_transfer", "source", source("purchase_order", order)))
      act("validate_transfer", transfer);
  }
  // Five sacks invoiced at 4.00 on 5 March, two of them returned for a credit note on 10
  // March, the return confirmed: the invoice and the return.
  std::pair<std::uint64_t, std::uint64_t> confirmed_return() {
    const std::uint64_t invoice = made("sales_document", {{"type", "invoice"}, {"client", client}, {"date", "2026-03-05"}});
    made("sales_line", {{"document", invoice}, {"product", flour}, {"description", "meel"}, {"quantity", "5"},
                        {"price", "4"}, {"vat_code", v21}});
    const std::uint64_t ret = made("return", {{"side", "sales"}, {"state", "confirmed"}, {"date", "2026-03-10"},
                                              {"relation", client}, {"outcome", "credit"},
                                              {"document", {{"table", "sales_document"}, {"id", invoice}}}});
    made("return_line", {{"return", ret}, {"product", flour}, {"quantity", "2"}});
    return {invoice, ret};
  }
  // The level of flour in the store that the first receipt made.
  std::uint64_t flour_level() {
    auto levels = where("stock_level", "product", flour);
    EXPECT_EQ(levels.size(), 1u);
    return levels.empty() ? 0 : levels.front();
  }
};

TEST(OrdersInTheShippedRelease, APurchaseOrderIsSentExpectedAndReceived) {
  Shop shop;
  const std::uint64_t order = shop.purchase_order("10");
  // A draft is expected by no one yet.
  EXPECT_EQ(shop.report_rows("expected_receipts"), "[]");

  ASSERT_TRUE(shop.act("send_order", order));
  EXPECT_EQ(shop.choice_of("purchase_order", order, "state"), "sent");
  EXPECT_EQ(shop.report_rows("expected_receipts"),
            R"([["2026-03-09",")" + shop.text_of("purchase_order", order, "number") + "\"," +
                std::to_string(shop.supplier) + "," + std::to_string(shop.flour) + R"(,"meel","10"]])");

  ASSERT_TRUE(shop.act("confirm_order", order));
  ASSERT_TRUE(shop.act("receive", order));
  const auto receipts = shop.where("stock_transfer", "source", shop.source("purchase_order", order));
  ASSERT_EQ(receipts.size(), 1u);
  ASSERT_TRUE(shop.act("validate_transfer", receipts[0]));
  EXPECT_EQ(shop.choice_of("purchase_order", order, "state"), "received");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "quantity"), "10");
  EXPECT_EQ(shop.report_rows("expected_receipts"), "[]");
}

// The books are kept in euros and the release carries no rates: an order in dollars
// would value the stock at its dollar prices as euros. It is refused when it is made or
// its currency changed, naming both currencies.
TEST(OrdersInTheShippedRelease, AnOrderInAnotherCurrencyIsRefused) {
  Shop shop;
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Currency","why":"the order is in USD and the books are kept in EUR, with no rate between )"
      R"(them"},"column":"currency"})";
  auto dollars = shop.insert("staff", "purchase_order", {{"supplier", shop.supplier}, {"date", "2026-03-02"},
                                                         {"currency", "USD"}});
  EXPECT_EQ(logic_test::answer_text(dollars), refused);
  const std::uint64_t order = shop.purchase_order("10");
  EXPECT_EQ(shop.text_of("purchase_order", order, "currency"), "EUR");
  EXPECT_EQ(logic_test::answer_text(shop.change("staff", "purchase_order", order, {{"currency", "USD"}})), refused);
  EXPECT_EQ(shop.text_of("purchase_order", order, "currency"), "EUR");
}

// A price is kept as sent or refused, never rounded: 350 kg of flour at 0.4450 rounded
// to 0.45 on the bill would owe the supplier 1.75 more than the receipt valued. With the
// shipped price precision of two decimals the price is refused on the order and on the
// bill, on insertion and on change, naming the precision; with four decimals the order
// is received at 155.75, its bill charges the same, and the account of goods received
// and not yet billed ends at zero.
TEST(OrdersInTheShippedRelease, APriceBeyondThePricePrecisionIsRefusedNeverRounded) {
  Shop shop;
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Price","why":"more decimals than the price precision of 2"},)"
      R"("column":"price"})";
  const std::uint64_t order = shop.made("purchase_order", {{"supplier", shop.supplier}, {"date", "2026-03-02"}});
  const boost::json::object flour_line = {{"order", order}, {"product", shop.flour}, {"quantity", "350"},
                                          {"price", "0.4450"}, {"vat_code", shop.v21}};
  EXPECT_EQ(logic_test::answer_text(shop.insert("staff", "purchase_order_line", flour_line)), refused);
  const std::uint64_t two = shop.made("purchase_order_line", {{"order", order}, {"product", shop.flour},
                                                              {"quantity", "1"}, {"price", "0.45"}});
  EXPECT_EQ(logic_test::answer_text(shop.change("staff", "purchase_order_line", two, {{"price", "0.4450"}})), refused);
  EXPECT_EQ(shop.text_of("purchase_order_line", two, "price"), "0.45");
  const std::uint64_t quote = shop.made("bookkeeper", "sales_document", {{"type", "quote"}, {"client", shop.client},
                                                                         {"date", "2026-03-02"}});
  const std::uint64_t bill = shop.made("bookkeeper", "purchase_document", {{"supplier", shop.supplier},
                                                                           {"date", "2026-03-10"}});
  EXPECT_EQ(logic_test::answer_text(shop.insert("bookkeeper", "purchase_line",
                                                {{"document", bill}, {"product", shop.flour}, {"quantity", "350"},
                                                 {"price", "0.4450"}, {"vat_code", shop.v21}})),
            refused);
  const std::uint64_t sold = shop.made("bookkeeper", "sales_line", {{"document", quote}, {"product", shop.flour},
                                                                    {"quantity", "1"}, {"price", "1.25"}});
  EXPECT_EQ(logic_test::answer_text(shop.change("bookkeeper", "sales_line", sold, {{"price", "1.2549"}})), refused);
  EXPECT_EQ(shop.text_of("sales_line", sold, "price"), "1.25");
  ASSERT_TRUE(shop.remove("staff", "purchase_order_line", two));

  // Four decimals: the order, its receipt and its bill meet at 155.75.
  const std::uint64_t settings = shop.shipped("settings", "ledger");
  ASSERT_TRUE(shop.changed("owner", "settings", settings, {{"price_precision", 4}, {"stock_valuation", "automatic"}}));
  const std::uint64_t line = shop.made("purchase_order_line", flour_line);
  EXPECT_EQ(shop.text_of("purchase_order_line", line, "price"), "0.445");
  EXPECT_EQ(shop.text_of("purchase_order_line", line, "net"), "155.75");
  ASSERT_TRUE(shop.act("send_order", order));
  ASSERT_TRUE(shop.act("confirm_order", order));
  ASSERT_TRUE(shop.act("receive", order));
  for (std::uint64_t transfer : shop.where("stock_transfer", "source", shop.source("purchase_order", order)))
    ASSERT_TRUE(shop.act("validate_transfer", transfer));
  const std::vector<std::uint64_t> layers = shop.where("valuation_layer", "product", Value::Reference{shop.flour});
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(shop.text_of("valuation_layer", layers[0], "value"), "155.75");

  const std::uint64_t billed = shop.made("bookkeeper", "purchase_line", {{"document", bill}, {"product", shop.flour},
                                                                         {"quantity", "350"}, {"price", "0.4450"},
                                                                         {"vat_code", shop.v21}});
  EXPECT_EQ(shop.text_of("purchase_line", billed, "price"), "0.445");
  EXPECT_EQ(shop.text_of("purchase_line", billed, "net"), "155.75");
  EXPECT_EQ(shop.text_of("purchase_line", billed, "vat"), "32.71");
  ASSERT_TRUE(shop.changed("bookkeeper", "purchase_document", bill, {{"state", "open"}}));
  const Value input = shop.cell_of("settings", settings, "stock_input_account");
  const std::vector<std::uint64_t> received = shop.where("ledger_line", "account", input);
  ASSERT_EQ(received.size(), 2u);  // the receipt and the bill
  i128 left = 0;
  for (std::uint64_t id : received) left += cell_decimal(shop.cell_of("ledger_line", id, "amount"));
  EXPECT_EQ(left, 0);
}

TEST(OrdersInTheShippedRelease, ASalesOrderIsReportedDeliveredAndCancelled) {
  Shop shop;
  const std::uint64_t order = shop.made("sales_document", {{"type", "order"}, {"state", "accepted"}, {"client", shop.client},
                                                           {"date", "2026-03-05"}});
  const std::uint64_t line = shop.made("sales_line", {{"document", order}, {"product", shop.flour}, {"description", "meel"},
                                                      {"quantity", "3"}, {"price", "4"}, {"vat_code", shop.v21}});
  const std::string number = shop.text_of("sales_document", order, "number");
  const std::string named = number == "null" ? number : "\"" + number + "\"";
  const std::string c = std::to_string(shop.client), f = std::to_string(shop.flour);
  EXPECT_EQ(shop.report_rows("backorders"), "[[" + named + "," + c + R"(,"2026-03-05",)" + f + R"(,"meel","3","0","3"]])");
  EXPECT_EQ(shop.report_rows("to_invoice", {{"date", "2026-06-30"}}), "[[" + named + "," + c + "," + f + R"(,"meel","3","12.00"]])");

  // Delivered from stock: the flour is held for the client until the delivery is cancelled.
  shop.bought("10");
  ASSERT_TRUE(shop.act("deliver", order));
  const auto deliveries = shop.where("stock_transfer", "source", shop.source("sales_document", order));
  ASSERT_EQ(deliveries.size(), 1u);
  const std::uint64_t delivery = deliveries[0];
  EXPECT_EQ(shop.choice_of("stock_transfer", delivery, "state"), "ready");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "reserved"), "3");
  ASSERT_TRUE(shop.act("cancel_transfer", delivery));
  EXPECT_EQ(shop.choice_of("stock_transfer", delivery, "state"), "cancelled");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "reserved"), "0");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "quantity"), "10");
  EXPECT_EQ(shop.text_of("sales_line", line, "delivered"), "0");
}

// An invoice sent before its goods leave: the delivery takes them out of stock and counts
// them delivered on the invoice's line, while every cell that the invoice booked stays as
// it was sent.
TEST(OrdersInTheShippedRelease, ASentInvoiceIsDeliveredAndKeepsWhatItBooked) {
  Shop shop;
  shop.bought("10");
  const std::uint64_t invoice = shop.made("sales_document", {{"type", "invoice"}, {"client", shop.client}, {"date", "2026-03-05"}});
  const std::uint64_t line = shop.made("sales_line", {{"document", invoice}, {"product", shop.flour}, {"description", "meel"},
                                                      {"quantity", "2"}, {"price", "4"}, {"vat_code", shop.v21}});
  ASSERT_TRUE(shop.act("send", invoice));
  ASSERT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");

  ASSERT_TRUE(shop.act("deliver", invoice));
  const auto deliveries = shop.where("stock_transfer", "source", shop.source("sales_document", invoice));
  ASSERT_EQ(deliveries.size(), 1u);
  ASSERT_TRUE(shop.act("validate_transfer", deliveries[0]));
  EXPECT_EQ(shop.choice_of("stock_transfer", deliveries[0], "state"), "done");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "quantity"), "8");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "reserved"), "0");
  EXPECT_EQ(shop.text_of("sales_line", line, "delivered"), "2");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "delivery_status"), "full");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");

  // What was booked stays as sent, whoever writes it.
  const std::uint64_t sugar = shop.made("product", {{"name", "Suiker"}, {"vat_code", shop.v21}, {"stock", true}});
  const std::string frozen = R"({"code":"state","params":{},"column":null,"state":"sent"})";
  struct Case {
    const char* column;
    boost::json::value value;
  };
  const Case cases[] = {
      {"product", sugar},
      {"quantity", "3"},
      {"price", "5"},
      {"discount", "0.1"},
      {"vat_code", shop.shipped("vat_code", "V9")},
      {"account", shop.shipped("ledger_account", "revenue_low")},
      {"description", "bloem"},
  };
  for (const Case& c : cases) {
    auto answer = shop.change("bookkeeper", "sales_line", line, {{c.column, c.value}});
    EXPECT_EQ(answer ? "" : logic_test::answer_text(answer), frozen) << c.column;
  }
  // The quantities that follow the goods move, as the orders hook writes them.
  const std::string line_frozen = "sales_line " + std::to_string(line) + ": sent, and not written again";
  const struct {
    const char* column;
    Value value;
    std::string answer;
  } written[] = {
      {"delivered", Value::Quantity{1'0000000000}, ""},
      {"invoiced", Value::Quantity{2'0000000000}, ""},
      {"quantity", Value::Quantity{3'0000000000}, line_frozen},
  };
  for (const auto& c : written)
    EXPECT_EQ(shop.store_cells("sales_line", line, {{c.column, clone_value(c.value)}}), c.answer) << c.column;
  EXPECT_EQ(shop.text_of("sales_line", line, "quantity"), "2");
  EXPECT_EQ(shop.text_of("sales_line", line, "delivered"), "1");
  EXPECT_EQ(shop.text_of("sales_line", line, "invoiced"), "2");
}

TEST(StockInTheShippedRelease, ATransferToTheShopFloorIsReservedAndCancelled) {
  Shop shop;
  shop.bought("10");
  const std::uint64_t store = shop.seen("stock_level", shop.flour_level()).at("location").to_number<std::uint64_t>();
  const std::uint64_t warehouse = shop.seen("location", store).at("warehouse").to_number<std::uint64_t>();
  const std::uint64_t floor = shop.made("location", {{"warehouse", warehouse}, {"code", "FLOOR"}, {"name", "Winkelvloer"}});
  const std::uint64_t transfer = shop.made("stock_transfer", {{"kind", "internal"}, {"date", "2026-03-06"},
                                                              {"from", store}, {"to", floor}});
  const std::uint64_t move = shop.made("stock_move", {{"transfer", transfer}, {"kind", "transfer"}, {"date", "2026-03-06"},
                                                      {"product", shop.flour}, {"quantity", "4"}, {"from", store}, {"to", floor}});
  ASSERT_TRUE(shop.act("confirm_transfer", transfer));
  ASSERT_EQ(shop.choice_of("stock_transfer", transfer, "state"), "waiting");
  ASSERT_TRUE(shop.act("reserve", transfer));
  EXPECT_EQ(shop.choice_of("stock_transfer", transfer, "state"), "ready");
  EXPECT_EQ(shop.choice_of("stock_move", move, "state"), "reserved");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "reserved"), "4");
  ASSERT_TRUE(shop.act("cancel_transfer", transfer));
  EXPECT_EQ(shop.choice_of("stock_move", move, "state"), "cancelled");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "reserved"), "0");
}

TEST(OrdersInTheShippedRelease, ReturnedGoodsComeBackIntoStockAndAreCredited) {
  Shop shop;
  shop.bought("10");
  const auto [invoice, ret] = shop.confirmed_return();

  ASSERT_TRUE(shop.act("process_return", ret));
  EXPECT_EQ(shop.choice_of("return", ret, "state"), "processed");
  const boost::json::value processed = shop.seen("return", ret);
  ASSERT_TRUE(processed.at("transfer").is_number()) << processed;
  EXPECT_EQ(shop.choice_of("stock_transfer", processed.at("transfer").to_number<std::uint64_t>(), "state"), "done");
  EXPECT_EQ(shop.text_of("stock_level", shop.flour_level(), "quantity"), "12");

  ASSERT_TRUE(processed.at("credit_note").is_object()) << processed;
  const std::uint64_t credit = processed.at("credit_note").at("id").to_number<std::uint64_t>();
  const boost::json::value note = shop.seen("sales_document", credit);
  EXPECT_EQ(note.at("type"), "credit_note");
  EXPECT_EQ(note.at("origin"), boost::json::value(invoice));
  EXPECT_EQ(note.at("client"), boost::json::value(shop.client));
  EXPECT_EQ(note.at("gross"), "-9.68");  // two at 4.00 and 21% VAT, given back
}

TEST(OrdersInTheShippedRelease, ABlanketOrderIsCalledOff) {
  Shop shop;
  const std::uint64_t blanket = shop.made("blanket_order", {{"side", "purchase"}, {"state", "active"}, {"relation", shop.supplier},
                                                            {"valid", {{"from", "2020-01-01"}, {"to", nullptr}}}});
  shop.made("blanket_line", {{"order", blanket}, {"product", shop.flour}, {"quantity", "100"}, {"price", "2.50"}});

  ASSERT_TRUE(shop.act("order_from_blanket", blanket));
  const auto orders = shop.where("purchase_order", "blanket", blanket);
  ASSERT_EQ(orders.size(), 1u);
  const boost::json::value order = shop.seen("purchase_order", orders[0]);
  EXPECT_EQ(order.at("supplier"), boost::json::value(shop.supplier));
  EXPECT_EQ(order.at("state"), "draft");
  EXPECT_EQ(order.at("net"), "250.00");
  const auto lines = shop.where("purchase_order_line", "order", orders[0]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(shop.text_of("purchase_order_line", lines[0], "quantity"), "100");
  EXPECT_EQ(shop.text_of("blanket_line", shop.where("blanket_line", "order", blanket).at(0), "used"), "100");
}

// A processed return or count has booked its stock (and its credit note); the client may
// not set it back to the state the action starts from and so book it twice.
TEST(StockInTheShippedRelease, AProcessedReturnOrCountIsNotSetBackToBeProcessedAgain) {
  Shop shop;
  shop.bought("10");
  const std::uint64_t level = shop.flour_level();
  const std::uint64_t store = shop.seen("stock_level", level).at("location").to_number<std::uint64_t>();
  const auto [invoice, ret] = shop.confirmed_return();
  ASSERT_TRUE(shop.act("process_return", ret));
  const std::uint64_t count = shop.made("stock_count", {{"location", store}, {"date", "2026-04-30"}});
  ASSERT_TRUE(shop.act("start_count", count));
  ASSERT_TRUE(shop.changed("stock_count_line", shop.where("stock_count_line", "count", count).at(0), {{"counted", "13"}}));
  ASSERT_TRUE(shop.act("process_count", count));
  ASSERT_EQ(shop.text_of("stock_level", level, "quantity"), "13");

  auto refused = [](std::string_view why) {
    return R"({"code":"invalid","params":{"type":"Enum","why":")" + std::string(why) + R"("},"column":"state"})";
  };
  struct Case {
    const char* table;
    std::uint64_t id;
    const char* back;    // the state a client writes
    const char* action;  // the action a second run of which is tried
    std::string refusal;
  };
  const Case cases[] = {
      {"return", ret, "confirmed", "process_return", refused("processed is set by process_return")},
      {"return", ret, "open", "process_return", refused("processed is set by process_return")},
      {"stock_count", count, "counting", "process_count", refused("processed is set by process_count")},
      {"stock_count", count, "draft", "start_count", refused("processed is set by process_count")},
  };
  for (const Case& c : cases) {
    auto written = shop.change(shop.role(), c.table, c.id, {{"state", c.back}});
    EXPECT_EQ(written ? "" : logic_test::answer_text(written), c.refusal) << c.table << " " << c.back;
    EXPECT_EQ(shop.choice_of(c.table, c.id, "state"), "processed") << c.table;
    auto again = shop.run(shop.role(), c.action, c.id);
    EXPECT_EQ(again ? "" : logic_test::answer_text(again),
              R"({"code":"state","params":{},"column":null,"state":"processed"})") << c.action;
  }
  // Two back in from the return, three found by the count: booked once each.
  EXPECT_EQ(shop.text_of("stock_level", level, "quantity"), "13");
  EXPECT_EQ(shop.where("sales_document", "origin", invoice).size(), 1u);

  // What is not its state stays the client's to write, and a return not yet processed
  // still moves by a write.
  EXPECT_TRUE(shop.changed("stock_count", count, {{"date", "2026-04-29"}}));
  const std::uint64_t open = shop.made("return", {{"side", "sales"}, {"date", "2026-03-11"}, {"relation", shop.client},
                                                  {"outcome", "credit"}});
  EXPECT_TRUE(shop.changed("return", open, {{"state", "confirmed"}}));
  EXPECT_TRUE(shop.changed("return", open, {{"state", "cancelled"}}));
}

TEST(StockInTheShippedRelease, LevelsAdjustedScrappedCountedAndReordered) {
  Shop shop;
  shop.bought("10");
  const std::uint64_t level = shop.flour_level();
  const std::uint64_t store = shop.seen("stock_level", level).at("location").to_number<std::uint64_t>();

  // Eight counted on the shelf: two written off to the differences.
  ASSERT_TRUE(shop.changed("stock_level", level, {{"counted", "8"}}));
  ASSERT_TRUE(shop.act("adjust", level));
  EXPECT_EQ(shop.text_of("stock_level", level, "quantity"), "8");
  EXPECT_EQ(shop.text_of("stock_level", level, "counted"), "null");

  ASSERT_TRUE(shop.act("scrap", level, {{"quantity", "1.5"}}));
  EXPECT_EQ(shop.text_of("stock_level", level, "quantity"), "6.5");
  const auto scrapped =
      shop.where("stock_move", "kind", enum_value(shop.table("stock_move").table, "kind", "scrap"));
  ASSERT_EQ(scrapped.size(), 1u);
  const std::uint64_t scrap_location = shop.seen("stock_move", scrapped[0]).at("to").to_number<std::uint64_t>();
  EXPECT_EQ(shop.choice_of("location", scrap_location, "usage"), "scrap");

  // A count of the store expects 6.5 and finds 7.
  const std::uint64_t count = shop.made("stock_count", {{"location", store}, {"date", "2026-04-30"}});
  ASSERT_TRUE(shop.act("start_count", count));
  EXPECT_EQ(shop.choice_of("stock_count", count, "state"), "counting");
  const auto count_lines = shop.where("stock_count_line", "count", count);
  ASSERT_EQ(count_lines.size(), 1u);
  EXPECT_EQ(shop.text_of("stock_count_line", count_lines[0], "expected"), "6.5");
  ASSERT_TRUE(shop.changed("stock_count_line", count_lines[0], {{"counted", "7"}}));
  ASSERT_TRUE(shop.act("process_count", count));
  EXPECT_EQ(shop.choice_of("stock_count", count, "state"), "processed");
  EXPECT_EQ(shop.text_of("stock_count_line", count_lines[0], "difference"), "0.5");
  EXPECT_EQ(shop.text_of("stock_level", level, "quantity"), "7");
  EXPECT_EQ(shop.text_of("location", store, "last_count"), "2026-04-30");

  // The stock card follows every move of the flour: in 10, out 2 and 1.5, in 0.5.
  auto card = shop.report(shop.role(), "stock_card", {{"product", shop.flour}});
  ASSERT_TRUE(card) << logic_test::answer_text(card);
  const boost::json::array& lines = card->at("rows").as_array();
  ASSERT_EQ(lines.size(), 5u) << boost::json::serialize(lines);
  EXPECT_EQ(lines[1].at(3), "10");
  EXPECT_EQ(lines[2].at(4), "2");
  EXPECT_EQ(lines[3].at(4), "1.5");
  EXPECT_EQ(lines[4].at(3), "0.5");
  EXPECT_EQ(lines[4].at(5), "7");

  // Below its minimum of 10 the flour is ordered up to 20 from its supplier.
  const std::uint64_t warehouse = shop.seen("location", store).at("warehouse").to_number<std::uint64_t>();
  shop.made("reorder_rule", {{"product", shop.flour}, {"warehouse", warehouse}, {"minimum", "10"}, {"maximum", "20"},
                             {"supplier", shop.supplier}});
  EXPECT_EQ(shop.report_rows("reorder_advice"), "[[" + std::to_string(shop.flour) + "," + std::to_string(warehouse) +
                                                    R"(,"7","0","0","10","20","13",)" + std::to_string(shop.supplier) + "]]");
}

TEST(StockInTheShippedRelease, ABlockedLotIsKeptFromShipping) {
  Shop shop;
  const std::uint64_t cheese = shop.made("product", {{"name", "Kaas"}, {"vat_code", shop.v21}, {"stock", true}, {"tracking", "lot"}});
  const std::uint64_t lot = shop.made("lot", {{"product", cheese}, {"number", "L1"}, {"expiry", "2026-06-01"}});
  ASSERT_TRUE(shop.act("block_lot", lot));
  EXPECT_EQ(shop.text_of("lot", lot, "blocked"), "true");

  // Nothing of the blocked lot leaves the shop.
  auto shipped = shop.insert(shop.role(), "stock_move", {{"kind", "delivery"}, {"state", "done"}, {"date", "2026-03-05"},
                                                         {"product", cheese}, {"lot", lot}, {"quantity", "1"},
                                                         {"from", shop.store()}, {"to", shop.location("shipping")}});
  ASSERT_FALSE(shipped);
  EXPECT_EQ(render_error_body(shipped.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"this lot is blocked"},"column":"lot"})");
}

// Stored valuation layers whose values sum beyond the range, and a move into stock of the
// least quantity: the valuation and the stock card are refused on the column concerned.
TEST(StockInTheShippedRelease, StockFiguresBeyondTheRangeAreTooLarge) {
  {
    Shop shop;
    shop.opening(shop.flour, "1", "1.00");
    shop.opening(shop.flour, "1", "1.00");
    const std::vector<Row> layers = shop.rows("valuation_layer");
    ASSERT_EQ(layers.size(), 2u);
    for (const Row& layer : layers)
      ASSERT_EQ(shop.store_cells("valuation_layer", layer.id, {{"value", Value::Amount{logic_test::kOverHalfTheRange}}}),
                "");
    // As of a day after the opening's date, which today need not be.
    EXPECT_EQ(shop.report_rows("stock_valuation", {{"date", "2026-06-30"}}), logic_test::too_large_text("value"));
  }
  {
    Shop shop;
    const std::uint64_t move = shop.made("stock_move", {{"kind", "opening"}, {"state", "draft"}, {"date", "2026-03-01"},
                                                        {"product", shop.flour}, {"quantity", "1"},
                                                        {"from", shop.location("inventory")}, {"to", shop.store()}});
    const Value least = Value::Quantity{std::numeric_limits<i128>::min()};
    ASSERT_EQ(shop.store_cells("stock_move", move,
                               {{"quantity", least}, {"done_quantity", least},
                                {"state", enum_value(shop.table("stock_move").table, "state", "done")}}),
              "");
    EXPECT_EQ(shop.report_rows("stock_card", {{"product", shop.flour}}), logic_test::too_large_text("out"));
  }
}

// A rule to hold the largest quantity, ordered in sevens: the quantity to order, rounded up
// to the multiple, leaves the range, and both the advice and the replenishment are refused
// on it rather than ordering a wrapped quantity.
TEST(StockInTheShippedRelease, AnOrderBeyondTheRangeIsTooLarge) {
  Shop shop;
  const std::uint64_t warehouse = shop.seen("location", shop.store()).at("warehouse").to_number<std::uint64_t>();
  const std::uint64_t rule = shop.made("reorder_rule", {{"product", shop.flour}, {"warehouse", warehouse},
                                                        {"minimum", "10"}, {"maximum", "20"}, {"multiple", "7"},
                                                        {"supplier", shop.supplier}});
  const Value largest = Value::Quantity{std::numeric_limits<i128>::max()};
  ASSERT_EQ(shop.store_cells("reorder_rule", rule, {{"minimum", largest}, {"maximum", largest}}), "");
  EXPECT_EQ(shop.report_rows("reorder_advice"), logic_test::too_large_text("order"));
  EXPECT_EQ(logic_test::answer_text(shop.run(shop.role(), "replenish", std::nullopt)), logic_test::too_large_text("order"));
  EXPECT_TRUE(shop.rows("purchase_order").empty());
}

}  // namespace
}  // namespace tarnivel::stock_orders_product_release_test
