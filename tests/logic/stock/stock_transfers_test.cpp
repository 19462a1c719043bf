/*
 * Exercises the reserve, validate_transfer and cancel_transfer commands on a stock transfer and
 * reads back what they did to the transfer, its moves, the stock levels and any backorder. The
 * Transfers fixture extends Trade with two products and a make method that stores a transfer in a
 * chosen state together with its moves. Each test then runs commands on that transfer by id, and
 * moves are addressed by their position in the list given to make.
 */
#include "logic/stock/stock_transfers.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_transfers_test {
namespace {

using namespace stock_test;

struct Transfers : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t sugar = product("Suiker");

  // A transfer in the state with one move per (product, quantity, done quantity, state).
  struct Line {
    std::uint64_t product;
    std::string_view quantity;
    // Null and zero differ here: null means no quantity was noted and validation takes the planned
    // one, while zero means nothing was moved.
    Value done;
    std::string_view state = "draft";
  };
  // Writes the states straight into the rows instead of running commands, so a test can start from
  // a mix of open and closed moves. The moves go in through one add_all call, and the ids come
  // back in the order of the lines.
  std::pair<std::uint64_t, std::vector<std::uint64_t>> make(std::string_view state, std::vector<Line> lines,
                                                            Value relation = Value()) {
    const std::uint64_t transfer = insert("stock_transfer", {{"kind", choice("stock_transfer", "kind", "delivery")},
                                                             {"state", choice("stock_transfer", "state", state)},
                                                             {"date", day("2026-03-01")},
                                                             {"relation", std::move(relation)}});
    std::vector<std::vector<std::pair<std::string_view, Value>>> moves;
    for (const Line& line : lines) {
      auto cells = move_cells("delivery", line.state, line.product, line.quantity, storage, shipping, "2026-03-01");
      cells.emplace_back("transfer", ref(transfer));
      cells.emplace_back("done_quantity", line.done);
      cells.emplace_back("description", text("regel"));
      moves.push_back(cells);
    }
    auto added = add_all("stock_move", moves);
    if (!added.answer) ADD_FAILURE() << body(added.answer.error());
    return {transfer, added.ids};
  }
  std::string state_of(std::uint64_t move) { return choice_of("stock_move", move, "state"); }
  std::vector<std::uint64_t> backorders_of(std::uint64_t transfer) {
    std::vector<std::uint64_t> ids;
    for (const Row& row : rows_where("stock_transfer", "backorder_of", ref(transfer))) ids.push_back(row.id);
    return ids;
  }
};

TEST(StockTransfers, ATransferWithoutOpenMoves) {
  Transfers trade;
  auto [transfer, moves] = trade.make("waiting", {{trade.flour, "1", Value(), "done"}});
  // With no open move left, reserving has nothing to wait for, so the transfer goes to ready and
  // the done move is untouched.
  ASSERT_TRUE(trade.run("reserve", transfer));
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer, "state"), "ready");
  EXPECT_EQ(trade.state_of(moves[0]), "done");

  // Validating needs at least one open move. The refusal changes nothing, and the transfer can
  // still be cancelled afterwards.
  auto refused = trade.run("validate_transfer", transfer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"state","params":{},"column":null,"state":"empty"})");
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer, "state"), "ready");

  ASSERT_TRUE(trade.run("cancel_transfer", transfer));
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer, "state"), "cancelled");
}

TEST(StockTransfers, ReserveAndCancelTouchOnlyOpenMoves) {
  Transfers trade;
  auto [transfer, moves] = trade.make("waiting", {{trade.flour, "3", Value()},
                                                  {trade.flour, "2", Value(), "cancelled"},
                                                  {trade.sugar, "1", Value(), "done"}});
  ASSERT_TRUE(trade.run("reserve", transfer));
  EXPECT_EQ(trade.state_of(moves[0]), "reserved");
  EXPECT_EQ(trade.state_of(moves[1]), "cancelled");
  EXPECT_EQ(trade.state_of(moves[2]), "done");
  // The cancelled line of 2 reserves nothing, or this would be 5.
  EXPECT_EQ(trade.reserved(trade.flour, trade.storage), "3");

  ASSERT_TRUE(trade.run("cancel_transfer", transfer));
  EXPECT_EQ(trade.state_of(moves[0]), "cancelled");
  EXPECT_EQ(trade.state_of(moves[2]), "done");
  EXPECT_EQ(trade.reserved(trade.flour, trade.storage), "0");
}

TEST(StockTransfers, ValidationClosesEveryOpenMoveAndContinuesTheRestOnABackorder) {
  Transfers trade;
  auto [transfer, moves] = trade.make("ready", {{trade.flour, "5", Value(), "reserved"},  // full
                                                {trade.sugar, "4", qty("0")},             // nothing moved
                                                {trade.flour, "2", qty("3")},             // more than planned
                                                {trade.sugar, "10", qty("6")},            // short
                                                {trade.flour, "1", Value(), "done"}});
  ASSERT_TRUE(trade.run("validate_transfer", transfer));
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer, "state"), "done");
  EXPECT_TRUE(trade.cell_of("stock_transfer", transfer, "done_on").is<Value::Timestamp>());

  struct Expected {
    std::string state, done;
  };
  // Null done on 5 planned becomes 5, zero cancels the move, 3 on 2 planned is kept as 3, and 6 of
  // 10 closes the move at 6. The last move was stored as done without a done quantity and reads
  // its planned 1.
  const Expected expected[] = {{"done", "5"}, {"cancelled", "0"}, {"done", "3"}, {"done", "6"}, {"done", "1"}};
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(trade.state_of(moves[i]), expected[i].state) << i;
    EXPECT_EQ(trade.text_of("stock_move", moves[i], "done_quantity"), expected[i].done) << i;
  }
  EXPECT_NE(trade.cell_of("stock_move", moves[0], "date"), day("2026-03-01"));  // dated the day of validation
  EXPECT_EQ(trade.cell_of("stock_move", moves[1], "date"), day("2026-03-01"));  // a cancelled move keeps its date
  // No stock was received first, so the levels go below zero: flour 5 + 3 + 1 = 9 out, sugar 6
  // out.
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "-9");
  EXPECT_EQ(trade.on_hand(trade.sugar, trade.storage), "-6");
  EXPECT_EQ(trade.reserved(trade.flour, trade.storage), "0");

  auto backorders = trade.backorders_of(transfer);
  ASSERT_EQ(backorders.size(), 1u);
  const std::uint64_t backorder = backorders[0];
  EXPECT_EQ(trade.choice_of("stock_transfer", backorder, "state"), "waiting");
  EXPECT_EQ(trade.choice_of("stock_transfer", backorder, "kind"), "delivery");
  EXPECT_EQ(serial(trade.cell_of("stock_transfer", backorder, "number")), "LEV2026-0002");
  EXPECT_TRUE(trade.cell_of("stock_transfer", backorder, "done_on").is_null());

  auto rest = trade.rows_where("stock_move", "transfer", ref(backorder));
  ASSERT_EQ(rest.size(), 2u);
  const Table t = trade.table("stock_move").table;
  EXPECT_EQ(cell(t, rest[0], "product"), ref(trade.sugar));
  // The two rests are both 4 by different routes: the sugar that did not move at all, and 10 - 6
  // of the short line. The flour moved over plan leaves no rest.
  EXPECT_EQ(decimal(cell(t, rest[0], "quantity")), "4");
  EXPECT_EQ(decimal(cell(t, rest[1], "quantity")), "4");
  for (const Row& row : rest) {
    EXPECT_EQ(trade.state_of(row.id), "draft");
    // The rest starts uncounted, so validating the backorder without noting a quantity takes the
    // full 4.
    EXPECT_TRUE(cell(t, row, "done_quantity").is_null());
    EXPECT_EQ(cell(t, row, "date"), day("2026-03-01"));
    EXPECT_EQ(cell(t, row, "description"), text("regel"));
    EXPECT_EQ(cell(t, row, "to"), ref(trade.shipping));
  }

  // A backorder validated short makes a backorder of its own.
  ASSERT_TRUE(trade.change("stock_move", rest[0].id, {{"done_quantity", qty("1")}}));
  // 1 of 4 leaves a rest of 3 on the first line; the second has no done quantity and closes in
  // full, so the new backorder holds one move.
  ASSERT_TRUE(trade.run("validate_transfer", backorder));
  auto further = trade.backorders_of(backorder);
  ASSERT_EQ(further.size(), 1u);
  EXPECT_EQ(trade.rows_where("stock_move", "transfer", ref(further[0])).size(), 1u);
}

TEST(StockTransfers, NoBackorderForARelationThatWantsNone) {
  Transfers trade;
  struct Case {
    std::string_view condition;
    std::size_t backorders;
  };
  // The same two short lines go through both conditions, so the relation's condition alone decides
  // whether the rests of 3 and 5 get a backorder.
  for (const Case& c : {Case{"no_backorders", 0}, Case{"full_order", 1}}) {
    const std::uint64_t relation =
        trade.insert("relation", {{"name", text("Klant")},
                                  {"delivery_condition", trade.choice("relation", "delivery_condition", c.condition)}});
    auto [transfer, moves] = trade.make("waiting", {{trade.flour, "5", qty("2")}, {trade.sugar, "5", qty("0")}}, ref(relation));
    ASSERT_TRUE(trade.run("validate_transfer", transfer));
    EXPECT_EQ(trade.backorders_of(transfer).size(), c.backorders) << c.condition;
    EXPECT_EQ(trade.state_of(moves[1]), "cancelled");
  }
}

TEST(StockTransfers, RefusalsOfTheCommitComeBackAndKeepNothing) {
  Transfers trade;
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  // A draft move may lack its lot; the refusal comes when validation makes the move done.
  auto [transfer, moves] = trade.make("ready", {{cheese, "1", Value()}});
  auto refused = trade.run("validate_transfer", transfer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(why_of(refused.error()), "this product is tracked by lot: name the lot");
  // The commit is refused as a whole: neither the transfer nor its move keeps a change made by the
  // validation.
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer, "state"), "ready");
  EXPECT_EQ(trade.state_of(moves[0]), "draft");
}

}  // namespace
}  // namespace tarnivel
