/*
 * Builds sales and purchase orders through the stock fixture and checks, as exact JSON text, the
 * rows that the backorders, to_invoice and expected_receipts reports give back. The tests fill a
 * fresh OrderBook with lines that belong in a report beside lines that do not, run it and compare
 * the whole row list, so order, rounding, nulls and left-out rows are checked together. The last
 * two tests push the arithmetic out of the number range and expect an error that names the column
 * instead of rows.
 */
#include "logic/stock/orders_reports.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_reports_test {
namespace {

using namespace stock_test;

// C++ constructs the Trade base first, so its product and insert can be called from the member
// initializers and both products exist before a test body starts. They differ in what may be
// invoiced: flour follows the quantity ordered, on_delivery the quantity delivered.
struct OrderBook : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t on_delivery = insert("product", {{"name", text("Op levering")},
                                                 {"invoice_on", choice("product", "invoice_on", "delivered")}});

  // With promised left null, the backorders report falls back on the document's own date.
  std::uint64_t sales(std::string_view type, std::string_view state, std::string_view date, Value promised = Value()) {
    return insert("sales_document", {{"type", choice("sales_document", "type", type)},
                                     {"state", choice("sales_document", "state", state)}, {"client", ref(client)},
                                     {"addressee", ref(client)}, {"date", day(date)}, {"promised", std::move(promised)}});
  }
  // Quantities and prices are passed as text, so no floating-point literal rounds the digits
  // written in a test. The defaults describe a line with nothing delivered or invoiced, at price 1
  // and without discount.
  std::uint64_t line(std::uint64_t document, std::int64_t position, Value product_cell, std::string_view quantity,
                     std::string_view delivered = "0", std::string_view invoiced = "0", std::string_view unit_price = "1",
                     Value discount = Value()) {
    return insert("sales_line", {{"document", ref(document)}, {"position", Value::Integer{position}},
                                 {"product", std::move(product_cell)}, {"description", text("regel")},
                                 {"quantity", qty(quantity)}, {"delivered", qty(delivered)}, {"invoiced", qty(invoiced)},
                                 {"price", price(unit_price)}, {"discount", std::move(discount)}});
  }
};

TEST(OrderReports, Backorders) {
  OrderBook trade;
  const std::uint64_t early = trade.sales("order", "sent", "2026-03-01");
  // Open is ordered less delivered: 5 - 2 = 3, the last value of early_row.
  trade.line(early, 1, ref(trade.flour), "5", "2");
  trade.line(early, 2, ref(trade.flour), "5", "5");  // delivered in full
  // 2 - 3 leaves -1, which gives no row, just like the 0 of the line above: a line is listed when
  // more than zero is open.
  trade.line(early, 3, Value(), "2", "3");           // delivered beyond
  trade.line(early, 4, Value(), "1");                 // no product
  // The promised date replaces the document date, both in the row and in the sorting. By its own
  // date of 2026-02-01 this order would come first; by 2026-04-15 it comes last.
  const std::uint64_t promised = trade.sales("order", "accepted", "2026-02-01", day("2026-04-15"));
  trade.line(promised, 1, ref(trade.flour), "1");
  // These lines have 9 open and an early date, so admitting a wrong type or state would show as an
  // extra row. Type and state must both fit: an accepted quote and a sent invoice stay out.
  for (auto [type, state] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"order", "draft"}, {"order", "paid"}, {"invoice", "sent"}, {"quote", "accepted"}})
    trade.line(trade.sales(type, state, "2026-01-01"), 1, ref(trade.flour), "9");

  const std::string f = std::to_string(trade.flour), c = std::to_string(trade.client);
  // The documents carry no number here: the documents module does not run.
  const std::string early_row = "[null," + c + R"(,"2026-03-01",)" + f + R"(,"regel","5","2","3"])";
  const std::string no_product_row = "[null," + c + R"(,"2026-03-01",null,"regel","1","0","1"])";
  const std::string promised_row = "[null," + c + R"(,"2026-04-15",)" + f + R"(,"regel","1","0","1"])";
  auto rows = [&](std::string_view params) { return trade.report_rows("backorders", params); };
  EXPECT_EQ(rows("{}"), "[" + early_row + "," + no_product_row + "," + promised_row + "]");
  // The date parameter is an upper bound, and it drops the order promised for 2026-04-15.
  EXPECT_EQ(rows(R"({"date": "2026-03-31"})"), "[" + early_row + "," + no_product_row + "]");
  // The second order is dated 2026-02-01, before this bound, yet gives no row: the filter too
  // looks at the promised date.
  EXPECT_EQ(rows(R"({"date": "2026-02-28"})"), "[]");
}

TEST(OrderReports, ToInvoice) {
  OrderBook trade;
  const std::uint64_t order = trade.sales("order", "sent", "2026-03-01");
  // Flour counts what was ordered, so 4 - 1 = 3 is open although nothing has been delivered.
  trade.line(order, 1, ref(trade.flour), "4", "0", "1", "0.125");        // 3 open: 0.375 -> 0.38
  trade.line(order, 2, ref(trade.on_delivery), "4", "0");                 // nothing delivered
  // Counted by delivery this is 3 - 1 = 2, not 4 - 1 = 3, and 2 x 2 gives 4.00.
  trade.line(order, 3, ref(trade.on_delivery), "4", "3", "1", "2");       // 2 delivered, not invoiced
  // The discount is a fraction of the amount: 0.125 x (1 - 0.5) = 0.0625. A line without a product
  // counts the ordered quantity.
  trade.line(order, 4, Value(), "1", "0", "0", "0.125", fraction("0.5")); // 0.0625 -> 0.06
  // Halves round away from zero, so -0.125 becomes -0.13 and not -0.12.
  trade.line(order, 5, Value(), "1", "0", "0", "-0.125");                 // -0.13
  // 3 x 0.3333333333 = 0.9999999999, rounded after the multiplication. Rounding the price to 0.33
  // first would give 0.99.
  trade.line(order, 6, Value(), "3", "0", "0", "0.3333333333");           // 1.00
  trade.line(order, 7, ref(trade.flour), "1", "0", "2");                  // invoiced beyond
  trade.line(trade.sales("order", "accepted", "2099-01-01"), 1, ref(trade.flour), "1");  // dated later
  trade.line(trade.sales("order", "rejected", "2026-03-01"), 1, ref(trade.flour), "1");

  const std::string f = std::to_string(trade.flour), d = std::to_string(trade.on_delivery),
                    c = std::to_string(trade.client);
  // As of a day given, after the orders' dates: by default it is today, which may lie before them.
  EXPECT_EQ(trade.report_rows("to_invoice", R"({"date": "2026-06-30"})"),
            "[[null," + c + "," + f + R"(,"regel","3","0.38"],[null,)" + c + "," + d + R"(,"regel","2","4.00"],)" +
                "[null," + c + R"(,null,"regel","1","0.06"],[null,)" + c + R"(,null,"regel","1","-0.13"],)" +
                "[null," + c + R"(,null,"regel","3","1.00"]])");
  EXPECT_EQ(trade.report_rows("to_invoice", R"({"date": "2026-02-28"})"), "[]");
  auto answer = trade.report("to_invoice", R"({"date": "2026-06-30"})");
  ASSERT_TRUE(answer);
  // Indexes count from 0, so this is the fifth column, where the rows above hold their open
  // quantity.
  EXPECT_EQ(boost::json::serialize(answer->at("columns").at(4)), R"({"key":"quantity","type":"Quantity","label":"quantity"})");
}

TEST(OrderReports, ExpectedReceipts) {
  OrderBook trade;
  auto order = [&](std::string_view state, Value expected) {
    return trade.insert("purchase_order", {{"supplier", ref(trade.supplier)}, {"date", day("2026-03-01")},
                                           {"state", trade.choice("purchase_order", "state", state)},
                                           {"expected", std::move(expected)}});
  };
  // A null expected date leaves the date of the order to apply; a date given here wins over it.
  auto line = [&](std::uint64_t order_id, std::string_view quantity, std::string_view received, Value expected) {
    trade.insert("purchase_order_line", {{"order", ref(order_id)}, {"product", ref(trade.flour)}, {"quantity", qty(quantity)},
                                         {"received", qty(received)}, {"expected", std::move(expected)},
                                         {"description", text("meel")}, {"vat_code", ref(trade.v21)}});
  };
  const std::uint64_t a = order("sent", day("2026-04-10"));
  line(a, "10", "4", Value());              // the order's date: 2026-04-10
  line(a, "5", "0", day("2026-04-01"));     // its own date
  line(a, "5", "5", Value());               // received
  const std::uint64_t b = order("confirmed", Value());
  // Its row carries null as date, sorts before the dated rows and stays in the result under both
  // date ranges asked for below.
  line(b, "2", "0", Value());               // no date at all
  line(b, "3", "0", day("2026-04-01"));
  const std::uint64_t c = order("confirmed", day("2026-09-01"));
  line(c, "1", "0", day("2026-04-20"));     // own date inside although the order's is not
  // Without a date these lines would pass the range filters just as the first line of b does, so
  // admitting one of these states would add a row to all three results.
  for (std::string_view state : {"draft", "received", "done", "cancelled"}) line(order(state, Value()), "1", "0", Value());

  const std::string s = std::to_string(trade.supplier), p = std::to_string(trade.flour);
  // An empty expected stands for a JSON null, written without quotes. The order number is read
  // back from the stored row, so the test does not depend on how numbers are formed.
  auto row = [&](std::string_view expected, std::uint64_t order_id, std::string_view open) {
    const std::string date = expected.empty() ? "null" : "\"" + std::string(expected) + "\"";
    return "[" + date + ",\"" + serial(trade.cell_of("purchase_order", order_id, "number")) + "\"," + s + "," + p +
           ",\"meel\",\"" + std::string(open) + "\"]";
  };
  // Rows are sorted by date with null first. On the shared date 2026-04-01 the row of a, the order
  // inserted earlier, precedes that of b.
  EXPECT_EQ(trade.report_rows("expected_receipts"),
            "[" + row("", b, "2") + "," + row("2026-04-01", a, "5") + "," + row("2026-04-01", b, "3") + "," +
                row("2026-04-10", a, "6") + "," + row("2026-04-20", c, "1") + "]");
  // Both bounds are inclusive: the rows of 2026-04-10 and 2026-04-20 stay, those of 2026-04-01 go.
  EXPECT_EQ(trade.report_rows("expected_receipts", R"({"from": "2026-04-10", "to": "2026-04-20"})"),
            "[" + row("", b, "2") + "," + row("2026-04-10", a, "6") + "," + row("2026-04-20", c, "1") + "]");
  EXPECT_EQ(trade.report_rows("expected_receipts", R"({"to": "2026-03-31"})"), "[" + row("", b, "2") + "]");
}

TEST(OrderReports, ANetOutOfRangeIsRefusedTooLarge) {
  OrderBook trade;
  // The open quantity equals this value and still fits. Multiplying it by an equally large price
  // is what leaves the range, hence the error on net and not on quantity.
  const char* const huge = "1000000000000000000000000000";
  trade.line(trade.sales("order", "sent", "2026-03-01"), 1, Value(), huge, "0", "0", huge);
  auto answer = trade.report("to_invoice", R"({"date": "2026-06-30"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), R"({"code":"invalid","params":{"why":"too large"},"column":"net"})");
}

// Stored quantities reach far: ordered less delivered, invoiced or received may leave
// the range, and is refused as too large on the column that would show it.
TEST(OrderReports, AnOpenQuantityBeyondTheRangeIsTooLarge) {
  const char* const far = "10000000000000000000000000000";
  // Both values can be stored, but subtracting the negative one doubles far, and that result no
  // longer fits.
  const char* const far_back = "-10000000000000000000000000000";
  struct Case {
    const char* report;
    const char* column;
  };
  for (const Case& c : {Case{"backorders", "to_deliver"}, Case{"to_invoice", "quantity"},
                        Case{"expected_receipts", "to_receive"}}) {
    // A fresh fixture for each case keeps the overflowing line of one report out of the next.
    OrderBook trade;
    const std::uint64_t order = trade.sales("order", "sent", "2026-03-01");
    // The string_view makes this a comparison of characters; two plain const char* would compare
    // addresses.
    if (c.report == std::string_view("backorders")) trade.line(order, 1, ref(trade.flour), far, far_back);
    if (c.report == std::string_view("to_invoice")) trade.line(order, 1, ref(trade.flour), far, "0", far_back);
    const std::uint64_t purchase = trade.insert("purchase_order", {{"supplier", ref(trade.supplier)}, {"date", day("2026-03-01")},
                                                                   {"state", trade.choice("purchase_order", "state", "sent")}});
    if (c.report == std::string_view("expected_receipts"))
      trade.insert("purchase_order_line", {{"order", ref(purchase)}, {"product", ref(trade.flour)}, {"quantity", qty(far)},
                                           {"received", qty(far_back)}, {"vat_code", ref(trade.v21)}});
    // To invoice as of a day after the order's date, which today need not be.
    const bool as_of = c.report == std::string_view("to_invoice");
    auto answer = trade.report(c.report, as_of ? R"({"date": "2026-06-30"})" : "{}");
    ASSERT_FALSE(answer) << c.report;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text(c.column)) << c.report;
  }
}

}  // namespace
}  // namespace tarnivel
