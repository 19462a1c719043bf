/*
 * Checks how stock moves and posted sales documents work back on order lines. A done move finds
 * its line through its source, raises or lowers the received or delivered quantity according to
 * its direction, and may then change the order's state or the document's delivery status. Giving a
 * sales document an entry posts it: the quantities count as invoiced on the order it was made
 * from, or, while the orders domain is hidden, the goods leave the stock at once. Much of the
 * testing is about counting each move and each posting exactly once.
 */
#include "logic/stock/orders_receipts.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_receipts_test {
namespace {

using namespace stock_test;

struct Receipts : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t sugar = product("Suiker");
  std::uint64_t service = product("Advies", "fifo", Value(), "none", false);

  std::uint64_t purchase_order(std::string_view state) {
    return insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day("2026-03-01")},
                                     {"state", choice("purchase_order", "state", state)}});
  }
  std::uint64_t order_line(std::uint64_t order, std::uint64_t product_id, std::string_view quantity,
                           std::string_view received = "0") {
    return insert("purchase_order_line", {{"order", ref(order)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                                          {"received", qty(received)}, {"vat_code", ref(v21)}});
  }
  // A null entry means the document is not posted yet; the tests post it later by setting that
  // cell. The origin is the document it was made from.
  std::uint64_t sales_document(std::string_view type, Value entry = Value(), Value origin = Value()) {
    return insert("sales_document", {{"type", choice("sales_document", "type", type)}, {"client", ref(client)},
                                     {"addressee", ref(client)}, {"date", day("2026-03-04")}, {"entry", std::move(entry)},
                                     {"origin", std::move(origin)}});
  }
  // Position 0 stands for "not given" and is sent as null. The tests on invoiced quantities pass
  // real positions, because lines are matched by them.
  std::uint64_t sales_line(std::uint64_t document, std::uint64_t product_id, std::string_view quantity,
                           std::string_view delivered = "0", std::int64_t position = 0) {
    return insert("sales_line", {{"document", ref(document)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                                 {"delivered", qty(delivered)},
                                 {"position", position ? Value(Value::Integer{position}) : Value()}});
  }
  // A done move sourced from the row.
  std::uint64_t sourced(std::string_view table_name, std::uint64_t line, std::uint64_t product_id, std::string_view quantity,
                        std::uint64_t from, std::uint64_t to, std::string_view state = "done") {
    auto cells = move_cells("receipt", state, product_id, quantity, from, to);
    cells.emplace_back("source", any(table(table_name).number, line));
    auto added = add_move(cells);
    // ADD_FAILURE and not ASSERT, since the ASSERT macros return without a value and cannot be
    // used in a function that returns an id.
    if (!added.answer) ADD_FAILURE() << body(added.answer.error());
    return added.ids.front();
  }
  // A balanced entry, 100 against -100, that gives documents something to refer to when they are
  // posted. Its amounts have nothing to do with the documents.
  std::uint64_t posting_entry() {
    auto entry = book(general, "2026-03-04", {line(stock_account, 100), line(difference_account, -100)});
    if (!entry) ADD_FAILURE() << body(entry.error());
    return entry.value_or(0);
  }
};

// A line's received or delivered quantity may leave the range when a move adds to it:
// the move's commit is refused as too large on that column.
TEST(OrdersReceipts, AQuantityBeyondTheRangeIsTooLarge) {
  const char* const far = "10000000000000000000000000000";
  for (const char* column : {"received", "delivered"}) {
    Receipts trade;
    std::vector<std::pair<std::string_view, Value>> cells;
    if (column == std::string_view("received")) {
      // The line already has far received; a done move of far would double it, which does not fit.
      const std::uint64_t line = trade.order_line(trade.purchase_order("confirmed"), trade.flour, far, far);
      cells = trade.move_cells("receipt", "done", trade.flour, far, trade.receiving, trade.storage);
      cells.emplace_back("source", any(trade.table("purchase_order_line").number, line));
    } else {
      const std::uint64_t line = trade.sales_line(trade.sales_document("order"), trade.flour, far, far);
      cells = trade.move_cells("delivery", "done", trade.flour, far, trade.storage, trade.shipping);
      cells.emplace_back("source", any(trade.table("sales_line").number, line));
    }
    auto added = trade.add_move(cells);
    ASSERT_FALSE(added.answer) << column;
    EXPECT_EQ(body(added.answer.error()),
              R"({"code":"invalid","params":{"type":"Quantity","why":"too large"},"column":")" + std::string(column) + R"("})")
        << column;
  }
}

// The sugar line is complete from the start, so the order depends on the flour alone and becomes
// received once its 10 are in.
TEST(OrdersReceipts, DoneMovesRaiseTheReceivedQuantity) {
  Receipts trade;
  const std::uint64_t confirmed = trade.purchase_order("confirmed");
  const std::uint64_t flour_line = trade.order_line(confirmed, trade.flour, "10");
  const std::uint64_t sugar_line = trade.order_line(confirmed, trade.sugar, "5", "5");
  // A draft move does not count yet. The change to done is what adds its quantity.
  const std::uint64_t move =
      trade.sourced("purchase_order_line", flour_line, trade.flour, "10", trade.receiving, trade.storage, "draft");
  EXPECT_EQ(trade.text_of("purchase_order_line", flour_line, "received"), "0");
  ASSERT_TRUE(trade.change("stock_move", move, {{"state", trade.choice("stock_move", "state", "done")}}));
  EXPECT_EQ(trade.text_of("purchase_order_line", flour_line, "received"), "10");
  EXPECT_EQ(trade.choice_of("purchase_order", confirmed, "state"), "received");
  EXPECT_EQ(trade.text_of("purchase_order_line", sugar_line, "received"), "5");

  // A move out of the stock (a return to the supplier) lowers it; into transit raises it.
  trade.sourced("purchase_order_line", flour_line, trade.flour, "2", trade.storage, trade.shipping);
  // 10 - 2 = 8, and the move into transit then brings it to 9. The order was already received when
  // these moves were made.
  EXPECT_EQ(trade.text_of("purchase_order_line", flour_line, "received"), "8");
  trade.sourced("purchase_order_line", flour_line, trade.flour, "1", trade.receiving, trade.transit);
  EXPECT_EQ(trade.text_of("purchase_order_line", flour_line, "received"), "9");

  // A move done before and written again counts once.
  ASSERT_TRUE(trade.rewrite("stock_move", move));
  EXPECT_EQ(trade.text_of("purchase_order_line", flour_line, "received"), "9");

  // An order that is only sent keeps its state.
  const std::uint64_t sent = trade.purchase_order("sent");
  const std::uint64_t sent_line = trade.order_line(sent, trade.flour, "3");
  trade.sourced("purchase_order_line", sent_line, trade.flour, "3", trade.receiving, trade.storage);
  EXPECT_EQ(trade.choice_of("purchase_order", sent, "state"), "sent");
}

TEST(OrdersReceipts, DoneMovesRaiseTheDeliveredQuantityAndSetTheDeliveryStatus) {
  Receipts trade;
  const std::uint64_t order = trade.sales_document("order");
  const std::uint64_t flour_line = trade.sales_line(order, trade.flour, "3");
  const std::uint64_t sugar_line = trade.sales_line(order, trade.sugar, "2");
  // Never delivered in this test, yet the order ends as "full": service lines do not count for the
  // delivery status.
  trade.sales_line(order, trade.service, "1");

  trade.sourced("sales_line", flour_line, trade.flour, "3", trade.storage, trade.shipping);
  EXPECT_EQ(trade.text_of("sales_line", flour_line, "delivered"), "3");
  // Flour is complete at 3 of 3 and sugar still at 0 of 2.
  EXPECT_EQ(trade.choice_of("sales_document", order, "delivery_status"), "partial");
  // From shipping back to storage is a customer's return and lowers the delivered quantity, 3 - 1
  // = 2. The next move makes up for it, so that the sugar can complete the order.
  trade.sourced("sales_line", flour_line, trade.flour, "1", trade.shipping, trade.storage);
  EXPECT_EQ(trade.text_of("sales_line", flour_line, "delivered"), "2");
  trade.sourced("sales_line", flour_line, trade.flour, "1", trade.storage, trade.shipping);
  trade.sourced("sales_line", sugar_line, trade.sugar, "2", trade.storage, trade.shipping);
  EXPECT_EQ(trade.choice_of("sales_document", order, "delivery_status"), "full");

  struct Case {
    std::vector<std::pair<std::uint64_t, std::string_view>> lines;  // product, delivered
    std::string status;
  };
  // Each line orders 3 pieces. Services alone give "none", stock lines with nothing delivered give
  // "pending", and one of two lines complete gives "partial".
  for (const Case& c : {Case{{{trade.service, "0"}}, "none"}, Case{{{trade.flour, "0"}, {trade.sugar, "0"}}, "pending"},
                        Case{{{trade.flour, "3"}, {trade.sugar, "0"}}, "partial"}}) {
    const std::uint64_t document = trade.sales_document("order");
    std::uint64_t first = 0;
    for (auto [product_id, delivered] : c.lines) {
      std::uint64_t id = trade.sales_line(document, product_id, "3", delivered);
      if (!first) first = id;
    }
    // A done move of nothing for the first line makes the hook look at the document.
    trade.sourced("sales_line", first, trade.flour, "0", trade.storage, trade.shipping);
    EXPECT_EQ(trade.choice_of("sales_document", document, "delivery_status"), c.status);
  }
}

// An invoice line counts for the order line with the same position and the same product. Only
// posting makes it count: before the entry is set, the invoiced quantity is still 0.
TEST(OrdersReceipts, PostingADocumentMadeFromAnOrderCountsItsQuantitiesAsInvoiced) {
  Receipts trade;
  const std::uint64_t order = trade.sales_document("order");
  const std::uint64_t ordered = trade.sales_line(order, trade.flour, "4", "0", 1);
  const std::uint64_t other = trade.sales_line(order, trade.sugar, "4", "0", 2);
  const std::uint64_t entry = trade.posting_entry();

  const std::uint64_t invoice = trade.sales_document("invoice", Value(), ref(order));
  trade.sales_line(invoice, trade.flour, "4", "0", 1);
  // Position 2 of the order is sugar, so these 9 pieces count nowhere: the flour line gets 4 and
  // not 13, and the sugar line stays at 0.
  trade.sales_line(invoice, trade.flour, "9", "0", 2);  // no order line of that product at position 2
  EXPECT_EQ(trade.text_of("sales_line", ordered, "invoiced"), "0");
  ASSERT_TRUE(trade.change("sales_document", invoice, {{"entry", ref(entry)}}));
  EXPECT_EQ(trade.text_of("sales_line", ordered, "invoiced"), "4");
  EXPECT_EQ(trade.text_of("sales_line", other, "invoiced"), "0");
  // Touched again while posted: counted once.
  ASSERT_TRUE(trade.change("sales_document", invoice, {{"reference", text("x")}}));
  EXPECT_EQ(trade.text_of("sales_line", ordered, "invoiced"), "4");

  // A second invoice raises it beyond the ordered quantity.
  const std::uint64_t second = trade.sales_document("invoice", Value(), ref(order));
  // 4 + 2 = 6, while 4 were ordered: the ordered quantity is not a limit.
  trade.sales_line(second, trade.flour, "2", "0", 1);
  ASSERT_TRUE(trade.change("sales_document", second, {{"entry", ref(entry)}}));
  EXPECT_EQ(trade.text_of("sales_line", ordered, "invoiced"), "6");

  // A document made from a quote changes nothing.
  const std::uint64_t quote = trade.sales_document("quote");
  const std::uint64_t quoted = trade.sales_line(quote, trade.flour, "4", "0", 1);
  const std::uint64_t from_quote = trade.sales_document("invoice", Value(), ref(quote));
  trade.sales_line(from_quote, trade.flour, "4", "0", 1);
  ASSERT_TRUE(trade.change("sales_document", from_quote, {{"entry", ref(entry)}}));
  EXPECT_EQ(trade.text_of("sales_line", quoted, "invoiced"), "0");
}

TEST(OrdersReceipts, WhileOrdersAreHiddenPostingMovesTheStockOutAtOnce) {
  Receipts trade;
  const std::uint64_t entry = trade.posting_entry();
  // Stores the document and its lines first and sets the entry last, because posting is the moment
  // at which the lines are looked at. All the documents share one entry.
  auto post = [&](std::vector<std::pair<std::uint64_t, std::string_view>> lines, std::string_view type = "invoice") {
    const std::uint64_t document = trade.sales_document(type);
    for (auto [product_id, quantity] : lines) trade.sales_line(document, product_id, quantity);
    EXPECT_TRUE(trade.change("sales_document", document, {{"entry", ref(entry)}}));
    return document;
  };
  // With orders visible, posting moves no stock.
  post({{trade.flour, "5"}});
  EXPECT_TRUE(trade.rows("stock_move").empty());  // the domain is visible

  // A row in hidden_domain is what hides the domain; postings from here on move the stock
  // themselves.
  trade.insert("hidden_domain", {{"domain", trade.choice("hidden_domain", "domain", "orders")}});
  const std::uint64_t invoice = post({{trade.flour, "5"}, {trade.service, "1"}});
  // A quantity of -2 on a credit note becomes a move of 2 in the opposite direction, from shipping
  // back to storage.
  post({{trade.flour, "-2"}}, "credit_note");
  auto moves = trade.rows("stock_move");
  // One for the 5 flour and one for the credit note; the service line makes none.
  ASSERT_EQ(moves.size(), 2u);
  const Table t = trade.table("stock_move").table;
  EXPECT_EQ(cell(t, moves[0], "from"), ref(trade.storage));
  EXPECT_EQ(cell(t, moves[0], "to"), ref(trade.shipping));
  EXPECT_EQ(decimal(cell(t, moves[0], "quantity")), "5");
  EXPECT_EQ(cell(t, moves[0], "date"), day("2026-03-04"));
  EXPECT_EQ(trade.choice_of("stock_move", moves[0].id, "state"), "done");
  EXPECT_EQ(cell(t, moves[1], "from"), ref(trade.shipping));
  EXPECT_EQ(decimal(cell(t, moves[1], "quantity")), "2");
  // -5 + 2. Nothing was in storage, and the posting is not refused for that: the stock simply goes
  // below zero. The 5 posted while orders were visible are not in it.
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "-3");
  // The goods have left, but a move made by posting does not raise the delivered quantity of the
  // invoice line.
  EXPECT_EQ(trade.text_of("sales_line", trade.rows_where("sales_line", "document", ref(invoice))[0].id, "delivered"), "0");

  // Without an active shipping location nothing moves.
  ASSERT_TRUE(trade.change("location", trade.shipping, {{"active", Value::Boolean{false}}}));
  // The posting itself still succeeds, as the helper expects; only the move is left out, so the
  // count stays at two.
  post({{trade.flour, "1"}});
  EXPECT_EQ(trade.rows("stock_move").size(), 2u);
}

}  // namespace
}  // namespace tarnivel
