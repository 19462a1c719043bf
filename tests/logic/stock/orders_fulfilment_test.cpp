/*
 * Checks the actions that carry purchase orders and sales documents forward: send_order,
 * confirm_order, receive and deliver, followed by validate_transfer. Receive and deliver open a
 * stock transfer whose moves point back at the order lines through their source. For stocked
 * products the received or delivered quantity changes only when that transfer is validated, while
 * service lines are counted as soon as the action succeeds. The helpers store documents directly
 * in the state a test needs, so no earlier actions have to run.
 */
#include "logic/stock/orders_fulfilment.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_fulfilment_test {
namespace {

using namespace stock_test;

struct Fulfilment : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t sugar = product("Suiker");
  // The product that is not kept in stock: the tests expect its lines to be counted without any
  // stock move.
  std::uint64_t service = product("Advies", "fifo", Value(), "none", false);

  // Approval defaults to "not_needed", so only the test about approval has to think of it.
  std::uint64_t purchase_order(std::string_view state, std::string_view approval = "not_needed") {
    return insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day("2026-03-01")},
                                     {"state", choice("purchase_order", "state", state)},
                                     {"approval", choice("purchase_order", "approval", approval)}});
  }
  // The received quantity is written directly, which gives a partly received line without running
  // a transfer for the earlier part.
  std::uint64_t order_line(std::uint64_t order, std::uint64_t product_id, std::string_view quantity,
                           std::string_view received = "0", std::string_view unit_price = "10") {
    return insert("purchase_order_line", {{"order", ref(order)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                                          {"received", qty(received)}, {"price", price(unit_price)},
                                          {"vat_code", ref(v21)}});
  }
  // A null deliver_to is the default; the addressee, here the client, then receives the goods.
  std::uint64_t sales_document(std::string_view type, std::string_view state, Value deliver_to = Value()) {
    return insert("sales_document", {{"type", choice("sales_document", "type", type)},
                                     {"state", choice("sales_document", "state", state)}, {"client", ref(client)},
                                     {"addressee", ref(client)}, {"deliver_to", std::move(deliver_to)},
                                     {"date", day("2026-03-04")}});
  }
  std::uint64_t sales_line(std::uint64_t document, std::uint64_t product_id, std::string_view quantity,
                           std::string_view delivered = "0") {
    return insert("sales_line", {{"document", ref(document)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                                 {"delivered", qty(delivered)}});
  }
  // A source is a table number together with a row id, as purchase orders and sales documents both
  // open transfers. The id alone would not tell an order from a document with the same id.
  std::vector<Row> transfers_of(std::uint32_t table_number, std::uint64_t id) {
    return rows_where("stock_transfer", "source", any(table_number, id));
  }
};

// Only "awaiting" blocks an order; "approved" and "not_needed" both let it through. Each case gets
// its own draft order, and a refused one must still be a draft afterwards.
TEST(OrdersFulfilment, OrdersAwaitingApprovalAreNeitherSentNorConfirmed) {
  Fulfilment trade;
  struct Case {
    std::string_view action, approval;
    bool refused;
    std::string state;
  };
  for (const Case& c : {Case{"send_order", "awaiting", true, "draft"}, Case{"send_order", "approved", false, "sent"},
                        Case{"send_order", "not_needed", false, "sent"}, Case{"confirm_order", "awaiting", true, "draft"},
                        Case{"confirm_order", "approved", false, "confirmed"}}) {
    const std::uint64_t order = trade.purchase_order("draft", c.approval);
    auto answer = trade.run(c.action, order);
    EXPECT_EQ(!answer, c.refused) << c.action << " " << c.approval;
    if (!answer) {
      // The state named in the error is the approval the order waits for, not the order's own
      // state, which is draft.
      EXPECT_EQ(body(answer.error()), R"({"code":"state","params":{},"column":null,"state":"awaiting"})");
    }
    EXPECT_EQ(trade.choice_of("purchase_order", order, "state"), c.state) << c.action << " " << c.approval;
  }
}

// Stored quantities reach far: a line's quantity less what was received or delivered
// may leave the range, and is refused as too large on `quantity` with nothing moved.
TEST(OrdersFulfilment, AnOpenQuantityBeyondTheRangeIsTooLarge) {
  // Each value fits a quantity by itself, but the open quantity is far less far_back, twice as
  // large, and that no longer fits.
  const char* const far = "10000000000000000000000000000";
  const char* const far_back = "-10000000000000000000000000000";
  for (const char* action : {"receive", "deliver"}) {
    // A new database for each action, so that the check for an empty stock_transfer table concerns
    // this action alone.
    Fulfilment trade;
    std::uint64_t document = 0;
    // Wrapped in a string_view so that the texts are compared; two const char pointers would be
    // compared by address.
    if (action == std::string_view("receive")) {
      document = trade.purchase_order("confirmed");
      // The unit price is 1 instead of the default 10, which would make the line's amount ten
      // times the already extreme quantity.
      trade.order_line(document, trade.flour, far, far_back, "1");
    } else {
      document = trade.sales_document("order", "accepted");
      trade.sales_line(document, trade.flour, far, far_back);
    }
    auto refused = trade.run(action, document);
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(body(refused.error()), logic_test::too_large_text("quantity")) << action;
    EXPECT_TRUE(trade.rows("stock_transfer").empty()) << action;
  }
}

// Of the five lines, three have stock still to come: 10 of 10 flour, 3 of 3 sugar and 10 - 4 = 6
// flour. The sugar line that is complete gets no move, and neither does the service. The moves
// follow the order of the lines, which the indexes below rely on.
TEST(OrdersFulfilment, ReceiveOpensOneReceiptForTheStockLinesStillToReceive) {
  Fulfilment trade;
  const std::uint64_t order = trade.purchase_order("confirmed");
  const std::uint64_t open = trade.order_line(order, trade.flour, "10");
  trade.order_line(order, trade.sugar, "5", "5");
  const std::uint64_t advice = trade.order_line(order, trade.service, "1");
  const std::uint64_t thirds = trade.order_line(order, trade.sugar, "3", "0", "33.33");  // net 99.99
  const std::uint64_t partly = trade.order_line(order, trade.flour, "10", "4");

  ASSERT_TRUE(trade.run("receive", order));
  auto transfers = trade.transfers_of(trade.table("purchase_order").number, order);
  ASSERT_EQ(transfers.size(), 1u);
  const Table tt = trade.table("stock_transfer").table;
  EXPECT_EQ(trade.choice_of("stock_transfer", transfers[0].id, "kind"), "receipt");
  EXPECT_EQ(trade.choice_of("stock_transfer", transfers[0].id, "state"), "ready");
  EXPECT_EQ(cell(tt, transfers[0], "from"), ref(trade.receiving));
  EXPECT_EQ(cell(tt, transfers[0], "to"), ref(trade.storage));
  EXPECT_EQ(cell(tt, transfers[0], "relation"), ref(trade.supplier));
  EXPECT_EQ(serial(cell(tt, transfers[0], "number")).substr(0, 3), "ONT");

  auto moves = trade.rows_where("stock_move", "transfer", ref(transfers[0].id));
  ASSERT_EQ(moves.size(), 3u);
  const Table mt = trade.table("stock_move").table;
  const std::uint32_t lines = trade.table("purchase_order_line").number;
  EXPECT_EQ(cell(mt, moves[0], "source"), any(lines, open));
  EXPECT_EQ(decimal(cell(mt, moves[0], "quantity")), "10");
  EXPECT_EQ(decimal(cell(mt, moves[0], "unit_cost")), "10.00");
  EXPECT_EQ(trade.choice_of("stock_move", moves[0].id, "state"), "draft");
  EXPECT_EQ(cell(mt, moves[1], "source"), any(lines, thirds));
  // The cost per unit matches the line's price again: a net of 99.99 over 3 pieces is 33.33.
  EXPECT_EQ(decimal(cell(mt, moves[1], "unit_cost")), "33.33");
  EXPECT_EQ(cell(mt, moves[2], "source"), any(lines, partly));
  EXPECT_EQ(decimal(cell(mt, moves[2], "quantity")), "6");
  // The service is received as soon as the action runs, while the flour still reads 0 because its
  // transfer is only ready. That open stock also keeps the order at confirmed.
  EXPECT_EQ(trade.text_of("purchase_order_line", advice, "received"), "1");
  EXPECT_EQ(trade.text_of("purchase_order_line", open, "received"), "0");
  EXPECT_EQ(trade.choice_of("purchase_order", order, "state"), "confirmed");

  // Validated: the lines are received, and the order with them.
  ASSERT_TRUE(trade.run("validate_transfer", transfers[0].id));
  // Validation adds each move to its line: 0 + 10 here and 4 + 6 for the partly received one. With
  // no line left open the order becomes received.
  EXPECT_EQ(trade.text_of("purchase_order_line", open, "received"), "10");
  EXPECT_EQ(trade.text_of("purchase_order_line", partly, "received"), "10");
  EXPECT_EQ(trade.choice_of("purchase_order", order, "state"), "received");
  // 10 + 6. The 4 that the line started with were written to the row and never moved, so they are
  // not in the stock.
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "16");
}

// With nothing to put in stock there is no transfer to wait for, so the order is complete as soon
// as receive has run.
TEST(OrdersFulfilment, ReceivingAnOrderThatNeedsNoStock) {
  Fulfilment trade;
  const std::uint64_t services = trade.purchase_order("confirmed");
  const std::uint64_t line = trade.order_line(services, trade.service, "2");
  ASSERT_TRUE(trade.run("receive", services));
  EXPECT_EQ(trade.text_of("purchase_order_line", line, "received"), "2");
  EXPECT_EQ(trade.choice_of("purchase_order", services, "state"), "received");
  EXPECT_TRUE(trade.rows("stock_transfer").empty());

  // An order without lines has nothing outstanding and is therefore received as well.
  const std::uint64_t empty = trade.purchase_order("confirmed");
  ASSERT_TRUE(trade.run("receive", empty));
  EXPECT_EQ(trade.choice_of("purchase_order", empty, "state"), "received");

  // Twice before the first receipt is validated: two receipts of the same quantities.
  const std::uint64_t twice = trade.purchase_order("confirmed");
  trade.order_line(twice, trade.flour, "3");
  ASSERT_TRUE(trade.run("receive", twice));
  // The received quantity is still 0 until a receipt is validated, so the second run again finds 3
  // - 0 = 3 open.
  ASSERT_TRUE(trade.run("receive", twice));
  EXPECT_EQ(trade.transfers_of(trade.table("purchase_order").number, twice).size(), 2u);
}

// Flour has 4 - 1 = 3 left to deliver. Sugar was delivered beyond its quantity, 2 - 3 = -1, and
// gets no move; the service gets none either. The one transfer goes to deliver_to, which takes
// precedence over the addressee.
TEST(OrdersFulfilment, DeliverOpensOneReservedDeliveryForTheStockLines) {
  Fulfilment trade;
  const std::uint64_t other = trade.insert("relation", {{"name", text("Filiaal")}});
  const std::uint64_t order = trade.sales_document("order", "accepted", ref(other));
  const std::uint64_t flour_line = trade.sales_line(order, trade.flour, "4", "1");
  const std::uint64_t advice = trade.sales_line(order, trade.service, "1");
  trade.sales_line(order, trade.sugar, "2", "3");

  ASSERT_TRUE(trade.run("deliver", order));
  auto transfers = trade.transfers_of(trade.table("sales_document").number, order);
  ASSERT_EQ(transfers.size(), 1u);
  const Table tt = trade.table("stock_transfer").table;
  EXPECT_EQ(trade.choice_of("stock_transfer", transfers[0].id, "kind"), "delivery");
  EXPECT_EQ(cell(tt, transfers[0], "relation"), ref(other));
  EXPECT_EQ(cell(tt, transfers[0], "from"), ref(trade.storage));
  EXPECT_EQ(cell(tt, transfers[0], "to"), ref(trade.shipping));
  auto moves = trade.rows_where("stock_move", "transfer", ref(transfers[0].id));
  ASSERT_EQ(moves.size(), 1u);
  // Delivery moves start out reserved, where those of a receipt start as draft. The goods stay in
  // storage but are held for this order, as the reserved quantity shows.
  EXPECT_EQ(trade.choice_of("stock_move", moves[0].id, "state"), "reserved");
  EXPECT_EQ(decimal(cell(trade.table("stock_move").table, moves[0], "quantity")), "3");
  EXPECT_EQ(trade.reserved(trade.flour, trade.storage), "3");
  EXPECT_EQ(trade.text_of("sales_line", advice, "delivered"), "1");
  // Pending while the delivery is open, although a flour, the sugar and the service already count
  // as delivered.
  EXPECT_EQ(trade.choice_of("sales_document", order, "delivery_status"), "pending");

  ASSERT_TRUE(trade.run("validate_transfer", transfers[0].id));
  EXPECT_EQ(trade.text_of("sales_line", flour_line, "delivered"), "4");
  // Flour is now at 1 + 3 = 4, and sugar at 3 of 2 counts as complete too. Validation also
  // releases the reservation.
  EXPECT_EQ(trade.choice_of("sales_document", order, "delivery_status"), "full");
  EXPECT_EQ(trade.reserved(trade.flour, trade.storage), "0");

  // Nothing left to deliver: refused, and the services' delivered stays as it was.
  auto again = trade.run("deliver", order);
  ASSERT_FALSE(again);
  // "delivered" is the reason for the refusal: no line has stock left to send.
  EXPECT_EQ(body(again.error()), R"({"code":"state","params":{},"column":null,"state":"delivered"})");
  // Services alone give deliver nothing to move, so it refuses and does not count them. This
  // differs from receive, which completes an order of services only.
  const std::uint64_t services = trade.sales_document("invoice", "sent");
  const std::uint64_t only = trade.sales_line(services, trade.service, "2");
  ASSERT_FALSE(trade.run("deliver", services));
  EXPECT_EQ(trade.text_of("sales_line", only, "delivered"), "0");

  // Without `deliver_to` the addressee receives it; a quote cannot be delivered.
  const std::uint64_t invoice = trade.sales_document("invoice", "sent");
  trade.sales_line(invoice, trade.sugar, "1");
  ASSERT_TRUE(trade.run("deliver", invoice));
  EXPECT_EQ(cell(tt, trade.transfers_of(trade.table("sales_document").number, invoice)[0], "relation"), ref(trade.client));
  EXPECT_FALSE(trade.run("deliver", trade.sales_document("quote", "sent")));
}

}  // namespace
}  // namespace tarnivel
