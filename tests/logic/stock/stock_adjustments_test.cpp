/*
 * Checks the actions that correct stock outside normal trade: adjusting a level to a count,
 * scrapping part of it, and blocking a lot. The first two run on the id of a stock level and book
 * a stock move, so the tests look at both the move written and the level it leaves behind. A count
 * line is also tried, because it computes the same kind of difference and must refuse the same
 * overflow. The fixture starts each test with 5 of flour in storage.
 */
#include "logic/stock/stock_adjustments.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_adjustments_test {
namespace {

using namespace stock_test;

struct Adjusting : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t level = 0;
  Adjusting() {
    // The receipt must come before the lookup: booking it is what makes the level row whose id the
    // tests pass to the actions.
    done_move("receipt", flour, "5", receiving, storage);
    level = level_row(flour, storage)->id;
  }
  std::vector<Row> moves_of(std::string_view kind) { return rows_where("stock_move", "kind", choice("stock_move", "kind", kind)); }
};

// Goes through the three outcomes in turn: no count is refused, a count equal to what is held
// books nothing, and a differing count books one move for the difference.
TEST(StockAdjustments, AdjustSetsTheLevelToWhatWasCounted) {
  Adjusting trade;
  auto uncounted = trade.run("adjust", trade.level);
  ASSERT_FALSE(uncounted);
  EXPECT_EQ(body(uncounted.error()), R"({"code":"required","params":{},"column":"counted"})");

  // Counted equals the 5 held, so no move is made, yet the count is still processed: `counted` is
  // emptied and `counted_on` gets a date.
  ASSERT_TRUE(trade.change("stock_level", trade.level, {{"counted", qty("5")}}));
  ASSERT_TRUE(trade.run("adjust", trade.level));
  EXPECT_TRUE(trade.moves_of("adjustment").empty());
  EXPECT_TRUE(trade.cell_of("stock_level", trade.level, "counted").is_null());
  EXPECT_TRUE(trade.cell_of("stock_level", trade.level, "counted_on").is<Value::Date>());

  // Zero is a real count, unlike an empty cell. The difference 0 - 5 = -5 becomes a move of 5 out
  // of storage into the differences location: the direction carries the sign and the quantity
  // stays positive.
  ASSERT_TRUE(trade.change("stock_level", trade.level, {{"counted", qty("0")}}));
  ASSERT_TRUE(trade.run("adjust", trade.level));
  auto moves = trade.moves_of("adjustment");
  ASSERT_EQ(moves.size(), 1u);
  const Table t = trade.table("stock_move").table;
  EXPECT_EQ(cell(t, moves[0], "from"), ref(trade.storage));
  EXPECT_EQ(cell(t, moves[0], "to"), ref(trade.differences));
  EXPECT_EQ(decimal(cell(t, moves[0], "quantity")), "5");
  // The move points back to the level it corrects through its table number and row id.
  EXPECT_EQ(cell(t, moves[0], "source"), any(trade.table("stock_level").number, trade.level));
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "0");
}

// Counted less held (or expected) may leave the range: the adjustment and the count line
// alike refuse it as too large on `counted`, and nothing is moved.
TEST(StockAdjustments, ADifferenceBeyondTheRangeIsTooLarge) {
  // The lowest value the type can hold, so subtracting any positive amount leaves the range: 5
  // held in the first case, 1 expected in the second.
  const Value least = Value::Quantity{std::numeric_limits<i128>::min()};
  struct Case {
    const char* what;
    // Gives the error back, or nothing when the write went through, so the loop can treat an
    // action and a plain change alike.
    std::function<std::optional<ApiError>(Adjusting&)> count;  // the refusal
    const char* refusal;
  };
  const Case cases[] = {
      {"adjusting a level",
       [&](Adjusting& trade) {
         // Storing the count is accepted because the value itself fits; only the subtraction made
         // by the action overflows.
         EXPECT_TRUE(trade.change("stock_level", trade.level, {{"counted", least}}));
         auto adjusted = trade.run("adjust", trade.level);
         return adjusted ? std::nullopt : std::optional<ApiError>(std::move(adjusted.error()));
       },
       R"({"code":"invalid","params":{"why":"too large"},"column":"counted"})"},
      {"a count line",
       [&](Adjusting& trade) {
         const std::uint64_t count = trade.insert("stock_count", {{"location", ref(trade.storage)}, {"date", day("2026-04-30")}});
         const std::uint64_t line = trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(trade.flour)},
                                                                      {"expected", qty("1")}});
         // Here the change itself is refused, with no action run, so the difference of a count
         // line is worked out as the line is written.
         auto changed = trade.change("stock_count_line", line, {{"counted", least}});
         return changed ? std::nullopt : std::optional<ApiError>(std::move(changed.error()));
       },
       R"({"code":"invalid","params":{"type":"Quantity","why":"too large"},"column":"counted"})"},
  };
  for (const Case& c : cases) {
    Adjusting trade;
    std::optional<ApiError> refused = c.count(trade);
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(body(*refused), c.refusal) << c.what;
    EXPECT_TRUE(trade.moves_of("adjustment").empty()) << c.what;
  }
}

// A missing, zero, negative or null quantity gets the same refusal as a required value, while text
// that is no number is invalid. The level stays at 5 through these refusals, which the later
// figure of -2 depends on.
TEST(StockAdjustments, ScrapWritesAQuantityOffToTheScrapLocation) {
  Adjusting trade;
  for (std::string_view params : {R"({})", R"({"quantity": "0"})", R"({"quantity": "-1"})", R"({"quantity": null})"}) {
    auto refused = trade.run("scrap", trade.level, params);
    ASSERT_FALSE(refused) << params;
    EXPECT_EQ(body(refused.error()), R"({"code":"required","params":{},"column":"quantity"})") << params;
  }
  auto malformed = trade.run("scrap", trade.level, R"({"quantity": "lots"})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, "invalid");
  EXPECT_EQ(malformed.error().column(), "quantity");

  // More than the level holds is not refused.
  ASSERT_TRUE(trade.run("scrap", trade.level, R"({"quantity": "7"})"));
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "-2");
  auto moves = trade.moves_of("scrap");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(cell(trade.table("stock_move").table, moves[0], "to"), ref(trade.scrap_location));
}

// The depot starts without a scrap location, so the action has to make one there rather than use
// the main warehouse's.
TEST(StockAdjustments, TheFirstScrapOfAWarehouseMakesItsScrapLocation) {
  Adjusting trade;
  const std::uint64_t depot = trade.insert("warehouse", {{"code", code("D")}, {"name", text("Depot")}});
  const std::uint64_t shelf = trade.location("SHELF", "internal", depot);
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  const std::uint64_t lot = trade.insert("lot", {{"product", ref(cheese)}, {"number", code("L7")}});
  auto cells = trade.move_cells("receipt", "done", cheese, "4", trade.receiving, shelf);
  cells.emplace_back("lot", ref(lot));
  ASSERT_TRUE(trade.add_move(cells).answer);
  // Must be set before the scrap, because the new location takes its name from the language of the
  // settings.
  ASSERT_TRUE(trade.change("settings", 1, {{"language", text("en")}}));

  // Levels are kept per lot, so the lookup names the lot to find the right row. Scrapping 1.5 of 4
  // leaves 2.5.
  ASSERT_TRUE(trade.run("scrap", trade.level_row(cheese, shelf, ref(lot))->id, R"({"quantity": "1.5"})"));
  auto moves = trade.moves_of("scrap");
  ASSERT_EQ(moves.size(), 1u);
  const Table t = trade.table("stock_move").table;
  EXPECT_EQ(cell(t, moves[0], "lot"), ref(lot));
  // The id of the new location is not returned by the action; the destination of the move is where
  // to find it.
  const std::uint64_t made = cell(t, moves[0], "to").get<Value::Reference>().id;
  EXPECT_EQ(trade.cell_of("location", made, "warehouse"), ref(depot));
  EXPECT_EQ(trade.cell_of("location", made, "name"), text("Scrap"));
  EXPECT_EQ(trade.choice_of("location", made, "usage"), "scrap");
  EXPECT_EQ(trade.on_hand(cheese, shelf, ref(lot)), "2.5");
}

TEST(StockAdjustments, ABlockedLotIsRefusedForShipping) {
  Adjusting trade;
  const std::uint64_t cheese = trade.product("Kaas", "fifo", Value(), "lot");
  const std::uint64_t lot = trade.insert("lot", {{"product", ref(cheese)}, {"number", code("L1")}});
  ASSERT_TRUE(trade.run("block_lot", lot));
  // The row's tx serves as the witness that the second block writes nothing: a rewrite would show
  // as a different value.
  const std::uint64_t tx = trade.row("lot", lot)->tx;
  ASSERT_TRUE(trade.run("block_lot", lot));  // blocked already: nothing written
  EXPECT_EQ(trade.row("lot", lot)->tx, tx);
  auto cells = trade.move_cells("delivery", "done", cheese, "1", trade.storage, trade.shipping);
  cells.emplace_back("lot", ref(lot));
  auto refused = trade.add_move(cells);
  // None of this lot was ever received, but short stock is no ground for refusal, so the block
  // alone stops the delivery.
  ASSERT_FALSE(refused.answer);
  EXPECT_EQ(why_of(refused.answer.error()), "this lot is blocked");
}

}  // namespace
}  // namespace tarnivel
