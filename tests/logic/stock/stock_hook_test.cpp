/*
 * Checks what the stock module does at commit to rows written straight into the tables, without
 * running an action: transfers and counts get their number, and count lines their difference. Each
 * test writes rows in a new business, where every series starts at 0001, and reads the cells back
 * after the commit. Later steps build on the rows and numbers of earlier ones, so their order
 * matters.
 */
#include "logic/stock/stock_hook.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_hook_test {
namespace {

using namespace stock_test;

// Sets no number, which leaves the commit to give one. The business is passed in because the
// choice is looked up in its tables.
std::vector<std::pair<std::string_view, Value>> transfer(Trade& trade, std::string_view kind, std::string_view date) {
  return {{"kind", trade.choice("stock_transfer", "kind", kind)}, {"date", day(date)}};
}

TEST(StockHook, TransfersAreNumberedBySeriesOfTheirKindAndYear) {
  Trade trade;
  // Numbers follow the order of insertion, not the dates: 1 February gets 0001 and 5 January 0002.
  // The receipt of 2025 opens the series of its own year.
  auto first = trade.add_all("stock_transfer", {transfer(trade, "receipt", "2026-02-01"),
                                                transfer(trade, "receipt", "2026-01-05"),
                                                transfer(trade, "receipt", "2025-12-31"),
                                                transfer(trade, "internal", "2026-03-01"),
                                                transfer(trade, "return", "2026-03-01"),
                                                transfer(trade, "delivery", "2026-03-01")});
  ASSERT_TRUE(first.answer) << body(first.answer.error());
  std::vector<std::string> numbers;
  for (std::uint64_t id : first.ids) numbers.push_back(serial(trade.cell_of("stock_transfer", id, "number")));
  EXPECT_EQ(numbers, (std::vector<std::string>{"ONT2026-0001", "ONT2026-0002", "ONT2025-0001", "VPL2026-0001",
                                               "RET2026-0001", "LEV2026-0001"}));

  // The highest number of a series deleted: the next transfer gets it again.
  ASSERT_TRUE(trade.remove("stock_transfer", first.ids[1]));
  // With 0002 gone the highest left is 0001, so the next is 1 + 1 = 2.
  auto again = trade.add_all("stock_transfer", {transfer(trade, "receipt", "2026-06-01")});
  EXPECT_EQ(serial(trade.cell_of("stock_transfer", again.ids[0], "number")), "ONT2026-0002");

  // A number is kept when the kind or date changes; a cleared one is given anew from
  // the row as it stands.
  ASSERT_TRUE(trade.change("stock_transfer", first.ids[0], {{"kind", trade.choice("stock_transfer", "kind", "delivery")},
                                                            {"date", day("2027-01-01")}}));
  EXPECT_EQ(serial(trade.cell_of("stock_transfer", first.ids[0], "number")), "ONT2026-0001");
  ASSERT_TRUE(trade.change("stock_transfer", first.ids[0], {{"number", Value()}}));
  // The row is now a delivery of 2027, a series with no numbers yet.
  EXPECT_EQ(serial(trade.cell_of("stock_transfer", first.ids[0], "number")), "LEV2027-0001");

}

TEST(StockHook, CountsAreNumberedAndCountLinesKeepTheirDifference) {
  Trade trade;
  const std::uint64_t product = trade.product("Meel");
  const std::uint64_t count = trade.insert("stock_count", {{"location", ref(trade.storage)}, {"date", day("2026-04-30")}});
  EXPECT_EQ(serial(trade.cell_of("stock_count", count, "number")), "INV2026-0001");

  const std::uint64_t line = trade.insert("stock_count_line", {{"count", ref(count)}, {"product", ref(product)},
                                                               {"expected", qty("10")}});
  // Not counted is not the same as zero counted: the difference stays Null instead of becoming
  // -10.
  EXPECT_EQ(trade.text_of("stock_count_line", line, "difference"), "");
  struct Case {
    Value counted;
    std::string difference;
  };
  // Counted minus expected, on one and the same line: 7 - 10 = -3, then 12 - 10 = 2, then a real
  // zero. Clearing the count clears the difference again.
  for (const Case& c : {Case{qty("7"), "-3"}, Case{qty("12"), "2"}, Case{qty("10"), "0"}, Case{Value(), ""}}) {
    ASSERT_TRUE(trade.change("stock_count_line", line, {{"counted", c.counted}}));
    EXPECT_EQ(trade.text_of("stock_count_line", line, "difference"), c.difference) << decimal(c.counted);
  }
  // Both cells change at once and both new values count: 4 - 1.5 = 2.5, where the old expected 10
  // would give -6.
  ASSERT_TRUE(trade.change("stock_count_line", line, {{"counted", qty("4")}, {"expected", qty("1.5")}}));
  EXPECT_EQ(trade.text_of("stock_count_line", line, "difference"), "2.5");
}

}  // namespace
}  // namespace tarnivel
