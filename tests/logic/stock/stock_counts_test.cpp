/*
 * Runs stock counts from draft to processed and checks the lines, moves, levels and location date
 * they leave. A test puts goods in place with moves inserted as done, inserts a count and then
 * runs start_count before process_count; processing a draft is refused. Counted quantities are
 * written between the two actions, since starting is what fills in the expected ones. Moves are
 * read back by position, so the order in which they are booked matters to the checks.
 */
#include "logic/stock/stock_counts.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_counts_test {
namespace {

using namespace stock_test;

// The products are made after the Trade constructor has run, which they need: product() refers to
// the VAT code inserted there.
struct Counting : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t sugar = product("Suiker");
  std::uint64_t salt = product("Zout");

  // Leaves the state unset, so the count begins as a draft. Processing copies the fixed date to
  // the location's last_count, where the tests look for it.
  std::uint64_t count(std::uint64_t location_id) {
    return insert("stock_count", {{"location", ref(location_id)}, {"date", day("2026-04-30")}});
  }
  std::vector<Row> lines(std::uint64_t count_id) { return rows_where("stock_count_line", "count", ref(count_id)); }
  // Gives the first line of the product whatever its lot, and 0 when the count has none.
  std::uint64_t line_of(std::uint64_t count_id, std::uint64_t product_id) {
    for (const Row& row : lines(count_id))
      if (cell(table("stock_count_line").table, row, "product") == ref(product_id)) return row.id;
    return 0;
  }
  // Covers the whole business, not one count, so a test with two counts has to pick its moves by
  // position.
  std::vector<Row> adjustments() { return rows_where("stock_move", "kind", choice("stock_move", "kind", "adjustment")); }
};

TEST(StockCounts, StartingACountFillsItWithTheLevelsOfItsLocation) {
  Counting trade;
  trade.done_move("receipt", trade.flour, "10", trade.receiving, trade.storage);
  trade.done_move("receipt", trade.sugar, "3", trade.receiving, trade.storage);
  // Sugar goes in and out again: 3 - 3 leaves a level of zero, not a missing level, and the count
  // must still give it a line.
  trade.done_move("delivery", trade.sugar, "3", trade.storage, trade.shipping);
  trade.done_move("receipt", trade.salt, "4", trade.receiving, trade.transit);
  const std::uint64_t count = trade.count(trade.storage);
  // A line by hand for flour (refreshed) and one for salt, which has no level here (kept).
  const std::uint64_t by_hand = trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(trade.flour)},
                                                                  {"expected", qty("1")}});
  const std::uint64_t salt_line = trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(trade.salt)},
                                                                    {"expected", qty("2")}});

  ASSERT_TRUE(trade.run("start_count", count));
  EXPECT_EQ(trade.choice_of("stock_count", count, "state"), "counting");
  // Flour's own line is reused rather than doubled, salt's is kept and sugar's is added: three
  // lines.
  EXPECT_EQ(trade.lines(count).size(), 3u);
  EXPECT_EQ(trade.text_of("stock_count_line", by_hand, "expected"), "10");
  EXPECT_EQ(trade.text_of("stock_count_line", salt_line, "expected"), "2");
  EXPECT_EQ(trade.text_of("stock_count_line", trade.line_of(count, trade.sugar), "expected"), "0");

  // A location without levels gets no line.
  const std::uint64_t bare = trade.location("EMPTY", "internal");
  const std::uint64_t empty = trade.count(bare);
  ASSERT_TRUE(trade.run("start_count", empty));
  EXPECT_TRUE(trade.lines(empty).empty());
  ASSERT_TRUE(trade.run("process_count", empty));
  // The first count is still counting, so a move found here could only come from the empty one.
  EXPECT_TRUE(trade.adjustments().empty());
  EXPECT_EQ(trade.cell_of("location", bare, "last_count"), day("2026-04-30"));
}

TEST(StockCounts, ProcessingBooksTheDifferencesAgainstTheCountDifferencesLocation) {
  Counting trade;
  // A warehouse of its own without a count-differences location: one is made.
  const std::uint64_t depot = trade.insert("warehouse", {{"code", code("D")}, {"name", text("Depot")}});
  const std::uint64_t shelf = trade.location("SHELF", "internal", depot);
  for (std::uint64_t product : {trade.flour, trade.sugar, trade.salt})
    trade.done_move("receipt", product, "10", trade.receiving, shelf);
  const std::uint64_t count = trade.count(shelf);
  ASSERT_TRUE(trade.run("start_count", count));
  const std::uint64_t pepper = trade.product("Peper");
  const std::uint64_t pepper_line = trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(pepper)}});
  ASSERT_TRUE(trade.change("stock_count_line", trade.line_of(count, trade.flour), {{"counted", qty("12")}}));
  ASSERT_TRUE(trade.change("stock_count_line", trade.line_of(count, trade.sugar), {{"counted", qty("10")}}));
  ASSERT_TRUE(trade.change("stock_count_line", pepper_line, {{"counted", qty("3")}}));
  // Salt stays uncounted; flour moves after the count started.
  trade.done_move("delivery", trade.flour, "1", shelf, trade.shipping);

  ASSERT_TRUE(trade.run("process_count", count));
  EXPECT_EQ(trade.choice_of("stock_count", count, "state"), "processed");
  // The level held 10 - 1 = 9 when the count was processed, and a move of 3 brings it to the
  // counted 12.
  EXPECT_EQ(trade.on_hand(trade.flour, shelf), "12");
  EXPECT_EQ(trade.on_hand(trade.sugar, shelf), "10");
  // An uncounted line is skipped, not read as zero, which would have booked all 10 out.
  EXPECT_EQ(trade.on_hand(trade.salt, shelf), "10");
  EXPECT_EQ(trade.on_hand(pepper, shelf), "3");
  // The line compares with what was expected at the start, 12 - 10 = 2, while the booking closes
  // the gap with the level of the moment, 12 - 9 = 3.
  EXPECT_EQ(trade.text_of("stock_count_line", trade.line_of(count, trade.flour), "difference"), "2");
  EXPECT_EQ(trade.cell_of("location", shelf, "last_count"), day("2026-04-30"));

  auto moves = trade.adjustments();
  // Sugar was counted as it stood and salt not at all, so only flour and pepper are booked, in
  // that order.
  ASSERT_EQ(moves.size(), 2u);
  const Table t = trade.table("stock_move").table;
  const Value from = cell(t, moves[0], "from");
  EXPECT_EQ(cell(t, moves[0], "to"), ref(shelf));
  EXPECT_EQ(decimal(cell(t, moves[0], "quantity")), "3");  // flour: 12 counted, 9 on hand
  EXPECT_EQ(cell(t, moves[0], "source"), any(trade.table("stock_count").number, count));
  EXPECT_EQ(trade.choice_of("location", from.get<Value::Reference>().id, "usage"), "inventory");
  EXPECT_EQ(trade.cell_of("location", from.get<Value::Reference>().id, "warehouse"), ref(depot));
  EXPECT_EQ(trade.cell_of("location", from.get<Value::Reference>().id, "name"), text("Telverschillen"));
  EXPECT_EQ(decimal(cell(t, moves[1], "quantity")), "3");  // pepper: no level, all of it comes in

  // Counted below the books: out of the counted location.
  const std::uint64_t second = trade.count(shelf);
  ASSERT_TRUE(trade.run("start_count", second));
  // 6.5 against 10 on hand is 3.5 short, so the move runs the other way, from the shelf to the
  // differences.
  ASSERT_TRUE(trade.change("stock_count_line", trade.line_of(second, trade.salt), {{"counted", qty("6.5")}}));
  ASSERT_TRUE(trade.run("process_count", second));
  auto out = trade.adjustments().back();
  EXPECT_EQ(cell(t, out, "from"), ref(shelf));
  // The location made by the first count is used again, not made a second time.
  EXPECT_EQ(cell(t, out, "to"), from);
  EXPECT_EQ(trade.on_hand(trade.salt, shelf), "6.5");
}

TEST(StockCounts, ARefusalKeepsNothingOfTheAction) {
  Counting trade;
  const std::uint64_t count = trade.count(trade.storage);
  auto wrong_state = trade.run("process_count", count);
  ASSERT_FALSE(wrong_state);
  EXPECT_EQ(body(wrong_state.error()), R"({"code":"state","params":{},"column":null,"state":"draft"})");

  // A lot-tracked product counted without a lot: the booking refuses the adjustment.
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  // The storage location holds nothing yet, so starting adds no lines and the cheese line below is
  // the only one.
  ASSERT_TRUE(trade.run("start_count", count));
  trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(cheese)}, {"counted", qty("2")}});
  auto refused = trade.run("process_count", count);
  ASSERT_FALSE(refused);
  EXPECT_EQ(why_of(refused.error()), "this product is tracked by lot: name the lot");
  // The new state, the adjustment and the last count date stand or fall together: one refused move
  // leaves all three as they were.
  EXPECT_EQ(trade.choice_of("stock_count", count, "state"), "counting");
  EXPECT_TRUE(trade.adjustments().empty());
  EXPECT_TRUE(trade.cell_of("location", trade.storage, "last_count").is_null());
}

}  // namespace
}  // namespace tarnivel
