/*
 * Checks what writing a stock move does to the stock levels. Done moves shift what is on hand,
 * reserved moves hold a quantity at the location they leave, and drafts do neither. Booking
 * happens within the write of the move row, so the tests insert, change or remove moves and then
 * read the levels. Those reads give empty text when no level row exists and "0" when one exists at
 * zero, a difference several tests depend on. Further tests cover lots and serial numbers, the
 * booking order within one write, and the lookup of a transfer's open moves.
 */
#include "logic/stock/stock_booking.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_booking_test {
namespace {

using namespace stock_test;

TEST(StockBooking, DoneMovesChangeTheLevelsOfStockLocationsOnly) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  trade.done_move("receipt", flour, "5", trade.receiving, trade.storage);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "5");
  // Empty text rather than "0": the receiving side holds no stock, so no level row is made for it.
  EXPECT_EQ(trade.on_hand(flour, trade.receiving), "");

  trade.done_move("delivery", flour, "7", trade.storage, trade.shipping);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "-2");  // short stock is not refused

  // Transit does hold stock, so both ends change: storage goes from -2 to -6 and transit from
  // nothing to 4.
  trade.done_move("transfer", flour, "4", trade.storage, trade.transit);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "-6");
  EXPECT_EQ(trade.on_hand(flour, trade.transit), "4");

  // Neither end holds stock, so the count of level rows stays at two, storage and transit.
  trade.done_move("transfer", flour, "3", trade.receiving, trade.shipping);
  EXPECT_EQ(trade.rows("stock_level").size(), 2u);

  // A draft or cancelled move changes nothing.
  auto draft = trade.add_move(trade.move_cells("receipt", "draft", flour, "9", trade.receiving, trade.storage));
  ASSERT_TRUE(draft.answer);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "-6");
}

// Of 5 planned only 2 were done, so 2 is booked. The second receipt leaves the done quantity
// empty; it is filled in with the planned 5, and the level becomes 2 + 5 = 7.
TEST(StockBooking, TheDoneQuantityIsBookedAndAnEmptyOneBecomesThePlannedQuantity) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  auto cells = trade.move_cells("receipt", "done", flour, "5", trade.receiving, trade.storage);
  cells.emplace_back("done_quantity", qty("2"));
  auto partial = trade.add_move(cells);
  ASSERT_TRUE(partial.answer);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "2");
  const std::uint64_t full = trade.done_move("receipt", flour, "5", trade.receiving, trade.storage);
  EXPECT_EQ(trade.text_of("stock_move", full, "done_quantity"), "5");
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "7");
}

TEST(StockBooking, ADoneMoveIsFinal) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  const std::uint64_t move = trade.done_move("receipt", flour, "5", trade.receiving, trade.storage);
  // Written again with the same values: nothing happens.
  ASSERT_TRUE(trade.rewrite("stock_move", move));
  // Booking the rewrite again would have given 10.
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "5");

  // Read after the harmless rewrite, so that a difference at the end can only come from the
  // refused attempts.
  const std::uint64_t tx = trade.row("stock_move", move)->tx;
  // Even the description is refused, not just the columns that affect stock. The error names no
  // column because the state of the whole row is the reason.
  for (auto [column, value] : std::initializer_list<std::pair<std::string_view, Value>>{
           {"quantity", qty("6")}, {"date", day("2026-03-03")}, {"description", text("late")},
           {"state", trade.choice("stock_move", "state", "cancelled")}}) {
    auto changed = trade.change("stock_move", move, {{column, value}});
    ASSERT_FALSE(changed) << column;
    EXPECT_EQ(body(changed.error()), R"({"code":"state","params":{},"column":null,"state":"done"})") << column;
  }
  auto removed = trade.remove("stock_move", move);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, "state");
  EXPECT_EQ(trade.row("stock_move", move)->tx, tx);
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "5");
}

// Follows one move from draft through reserved to done, then releases reservations by cancelling
// and deleting, and ends at the limit of the quantity range.
TEST(StockBooking, ReservedMovesHoldTheirQuantityInTheFromLevel) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  const std::uint64_t move =
      trade.add_move(trade.move_cells("delivery", "draft", flour, "4", trade.storage, trade.shipping)).ids[0];
  EXPECT_EQ(trade.reserved(flour, trade.storage), "");

  ASSERT_TRUE(trade.change("stock_move", move, {{"state", trade.choice("stock_move", "state", "reserved")}}));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "4");
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "0");  // the level was made for the reservation

  // Changing a reserved move replaces what it held: the level goes from 4 to 6, not to 10.
  ASSERT_TRUE(trade.change("stock_move", move, {{"quantity", qty("6")}}));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "6");

  // Only 5 of the 6 reserved are delivered, yet the whole 6 is released. What is on hand falls by
  // the done quantity, from 0 to -5.
  ASSERT_TRUE(trade.change("stock_move", move, {{"state", trade.choice("stock_move", "state", "done")},
                                                {"done_quantity", qty("5")}}));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "0");
  EXPECT_EQ(trade.on_hand(flour, trade.storage), "-5");

  // A cancelled or deleted reservation gives its quantity back; one out of a location
  // that holds no stock keeps none.
  const std::uint64_t cancelled =
      trade.add_move(trade.move_cells("delivery", "reserved", flour, "2", trade.storage, trade.shipping)).ids[0];
  const std::uint64_t deleted =
      trade.add_move(trade.move_cells("delivery", "reserved", flour, "3", trade.storage, trade.shipping)).ids[0];
  // Leaves from receiving, which holds no stock, so its 8 is held nowhere: storage shows 2 + 3 =
  // 5, and no level row appears for receiving.
  trade.add_move(trade.move_cells("receipt", "reserved", flour, "8", trade.receiving, trade.storage));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "5");
  ASSERT_TRUE(trade.change("stock_move", cancelled, {{"state", trade.choice("stock_move", "state", "cancelled")}}));
  ASSERT_TRUE(trade.remove("stock_move", deleted));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "0");
  EXPECT_FALSE(trade.level_row(flour, trade.receiving));

  // Reservations that together leave the range are refused as too large on the move's
  // quantity, and the level keeps what it held.
  const std::uint64_t far =
      trade.add_move(trade.move_cells("delivery", "reserved", flour, "9000000000000000000000000000", trade.storage,
                                      trade.shipping))
          .ids[0];
  // One reservation of this size fits, but the second would double the total past what a quantity
  // can hold. The refusal must leave the first one intact, which the check on the level below
  // confirms.
  auto beyond = trade.add_move(
      trade.move_cells("delivery", "reserved", flour, "9000000000000000000000000000", trade.storage, trade.shipping));
  ASSERT_FALSE(beyond.answer);
  EXPECT_EQ(body(beyond.answer.error()), logic_test::too_large_text("quantity", "Quantity"));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "9000000000000000000000000000");
  // Removing the first reservation brings the level back to exactly 0, so nothing of the refused
  // one was left in it.
  ASSERT_TRUE(trade.remove("stock_move", far));
  EXPECT_EQ(trade.reserved(flour, trade.storage), "0");
}

// A product tracked by lot or serial needs a lot on the move, and a serial number additionally
// limits the quantity to one. Both kinds of number are rows of the lot table.
TEST(StockBooking, LotsAndSerialNumbers) {
  Trade trade;
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  const std::uint64_t drill = trade.product("Boor", "fifo", Value(), "serial");
  const std::uint64_t lot = trade.insert("lot", {{"product", ref(cheese)}, {"number", code("L1")}});
  const std::uint64_t serial = trade.insert("lot", {{"product", ref(drill)}, {"number", code("SN1")}});

  auto without_lot = trade.add_move(trade.move_cells("receipt", "done", cheese, "5", trade.receiving, trade.storage));
  ASSERT_FALSE(without_lot.answer);
  EXPECT_EQ(body(without_lot.answer.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"this product is tracked by lot: name the lot"},"column":"lot"})");
  auto serial_without = trade.add_move(trade.move_cells("receipt", "done", drill, "1", trade.receiving, trade.storage));
  ASSERT_FALSE(serial_without.answer);
  EXPECT_EQ(why_of(serial_without.answer.error()), "this product is tracked by serial: name the lot");

  // The lot is named this time, so the quantity of 2 is the only thing wrong, and the error is
  // placed on that column instead of on the lot.
  auto cells = trade.move_cells("receipt", "done", drill, "2", trade.receiving, trade.storage);
  cells.emplace_back("lot", ref(serial));
  auto two = trade.add_move(cells);
  ASSERT_FALSE(two.answer);
  EXPECT_EQ(why_of(two.answer.error()), "a serial number is one piece");
  EXPECT_EQ(two.answer.error().column(), "quantity");

  cells = trade.move_cells("receipt", "done", drill, "1", trade.receiving, trade.storage);
  cells.emplace_back("lot", ref(serial));
  ASSERT_TRUE(trade.add_move(cells).answer);
  const std::uint64_t second_store = trade.location("STORE2", "internal");
  // The piece received above moves on to the second store, leaving a level of 0 behind and 1 at
  // the new place.
  cells = trade.move_cells("transfer", "done", drill, "1", trade.storage, second_store);
  cells.emplace_back("lot", ref(serial));
  ASSERT_TRUE(trade.add_move(cells).answer);
  EXPECT_EQ(trade.on_hand(drill, trade.storage, ref(serial)), "0");
  EXPECT_EQ(trade.on_hand(drill, second_store, ref(serial)), "1");

  cells = trade.move_cells("receipt", "done", cheese, "5", trade.receiving, trade.storage);
  cells.emplace_back("lot", ref(lot));
  ASSERT_TRUE(trade.add_move(cells).answer);
  EXPECT_EQ(trade.on_hand(cheese, trade.storage, ref(lot)), "5");
  // The level belongs to the lot. Asking without a lot finds no row; it does not add up the lots.
  EXPECT_EQ(trade.on_hand(cheese, trade.storage), "");
}

// A blocked lot may not leave for shipping or production, but it can still be scrapped, put in
// transit or written off as a difference.
TEST(StockBooking, ABlockedLotLeavesForNoProductionOrShipping) {
  Trade trade;
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  const std::uint64_t lot = trade.insert("lot", {{"product", ref(cheese)}, {"number", code("L1")}, {"blocked", yes()}});
  struct Case {
    std::uint64_t to;
    bool refused;
  };
  for (const Case& c : {Case{trade.shipping, true}, Case{trade.production, true}, Case{trade.scrap_location, false},
                        Case{trade.transit, false}, Case{trade.differences, false}}) {
    // The kind stays "transfer" for each destination, so the outcome depends on the location the
    // move goes to and not on its kind.
    auto cells = trade.move_cells("transfer", "done", cheese, "1", trade.storage, c.to);
    cells.emplace_back("lot", ref(lot));
    auto added = trade.add_move(cells);
    EXPECT_EQ(!added.answer, c.refused) << c.to;
    if (!added.answer) {
      EXPECT_EQ(why_of(added.answer.error()), "this lot is blocked");
    }
  }
}

// The moves are given as production, delivery, consumption, consumption. The layers must come out
// as both consumptions, then the delivery, then the production, whatever the order of insertion.
TEST(StockBooking, ConsumptionIsBookedFirstAndProductionLast) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel", "fifo", price("1"));
  // Added in a single write, since the order under test is the one among moves booked together.
  auto added = trade.add_all(
      "stock_move", {trade.move_cells("production", "done", flour, "1", trade.production, trade.storage),
                     trade.move_cells("delivery", "done", flour, "1", trade.storage, trade.shipping),
                     trade.move_cells("consumption", "done", flour, "1", trade.storage, trade.production),
                     trade.move_cells("consumption", "done", flour, "1", trade.storage, trade.production)});
  ASSERT_TRUE(added.answer) << body(added.answer.error());
  FoundTable layers = trade.table("valuation_layer");
  std::vector<std::uint64_t> order;
  // Each valuation layer names the move it came from, so the stored order of the layers shows the
  // order of booking. The two consumptions keep the order in which they were given.
  for (const Row& layer : trade.rows("valuation_layer"))
    order.push_back(cell(layers.table, layer, "move").get<Value::Reference>().id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{added.ids[2], added.ids[3], added.ids[1], added.ids[0]}));
}

// Open means draft or reserved. One move is made in each of four states, in the order done, draft,
// cancelled, reserved, so the second and fourth ids are expected.
TEST(StockBooking, OpenMovesOfATransfer) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  const std::uint64_t transfer = trade.insert("stock_transfer", {{"date", day("2026-03-01")}});
  std::vector<std::vector<std::pair<std::string_view, Value>>> moves;
  for (std::string_view state : {"done", "draft", "cancelled", "reserved"}) {
    auto cells = trade.move_cells("transfer", state, flour, "1", trade.storage, trade.transit);
    cells.emplace_back("transfer", ref(transfer));
    moves.push_back(cells);
  }
  auto added = trade.add_all("stock_move", moves);
  ASSERT_TRUE(added.answer);
  auto w = trade.write();
  EXPECT_EQ(open_transfer_moves(w, transfer), (std::vector<std::uint64_t>{added.ids[1], added.ids[3]}));
  // No move refers to this id, and the answer is an empty list.
  EXPECT_TRUE(open_transfer_moves(w, transfer + 1).empty());
}

}  // namespace
}  // namespace tarnivel
