/*
 * Checks the folds that reduce a list of row ids to one figure: a sum of amounts, a highest
 * position or a highest number in a series. Rows are inserted through Lines, then a read, the
 * table and the ids go to the fold, with a starting value where it takes one. That value is part
 * of the result, as an addend for the sum and as a floor for the highest. No test inserts a row
 * with id 99.
 */
#include "logic/common/row_folds.h"

#include <gtest/gtest.h>

#include <limits>

#include "logic/core/small_administration.h"

namespace tarnivel::row_folds_test {
namespace {

using logic_test::SmallAdministration;

constexpr std::string_view kTables = R"({
  "line": {"columns": {"amount": {"type": "Amount"}, "money": {"type": "Money"}, "position": {"type": "Integer"},
                       "number": {"type": "SerialNumber"}, "price": {"type": "Price"}}}
})";

struct Lines {
  SmallAdministration adm{kTables};
  FoundTable lines = adm.table("line");
  std::uint64_t add(std::initializer_list<std::pair<std::string_view, Value>> cells) {
    return adm.insert("line", cells);
  }
};

TEST(RowFolds, SumOfAmounts) {
  Lines l;
  std::uint64_t a = l.add({{"amount", Value::Amount{1250}}});
  std::uint64_t b = l.add({});                                 // a Null amount counts 0
  std::uint64_t c = l.add({{"amount", Value::Amount{-250}}});
  std::uint64_t gone = 99;
  auto read = l.adm.read();
  // The sum is 5 + 1250 + 0 - 250 = 1005. In ledger_line_amounts below, the same four ids give
  // three amounts: a Null cell keeps its place as 0, a missing row has none.
  const std::uint64_t ids[] = {a, b, gone, c};
  EXPECT_TRUE(sum_amount_by_ids(read, l.lines, ids, 5) == i128{1005});
  EXPECT_TRUE(sum_amount_by_ids(read, l.lines, {}, 7) == i128{7});
  // The decimal of a Money cell is its amount; another kind of column counts 0.
  FoundTable as_money = l.lines;
  // With the names moved in this copy, "amount" finds the Money cells: Null for a, 300 for m.
  as_money.table.columns.edit()[0].name = "old_amount";
  as_money.table.columns.edit()[1].name = "amount";
  std::uint64_t m = l.add({{"money", Value::Money{300, "EUR"}}});
  const std::uint64_t money_ids[] = {a, m};
  EXPECT_TRUE(sum_amount_by_ids(l.adm.read(), as_money, money_ids, 0) == i128{300});
  EXPECT_EQ(ledger_line_amounts(l.adm.read(), l.lines, ids), (std::vector<i128>{1250, 0, -250}));
}

// A sum that leaves the range is none, for the caller to refuse, rather than a wrapped
// figure; so is a start beyond what the rows can bring back.
TEST(RowFolds, ASumBeyondTheRangeIsNone) {
  Lines l;
  const i128 most = std::numeric_limits<i128>::max();
  // most is 2^127 - 1, so this is 2^126 and two of them are one more than fits. Starting from low,
  // the sum runs -2^127 + 1, -2^126 + 1, 1.
  const std::uint64_t high = l.add({{"amount", Value::Amount{most / 2 + 1}}});
  const std::uint64_t low = l.add({{"amount", Value::Amount{-most}}});
  auto read = l.adm.read();
  const std::uint64_t twice[] = {high, high};
  const std::uint64_t back[] = {low, high, high};
  const std::uint64_t below[] = {low, low};
  EXPECT_FALSE(sum_amount_by_ids(read, l.lines, twice, 0));
  EXPECT_TRUE(sum_amount_by_ids(read, l.lines, back, 0) == i128{1});  // within the range at every step
  EXPECT_FALSE(sum_amount_by_ids(read, l.lines, below, 0));
  const std::uint64_t once[] = {high};
  EXPECT_FALSE(sum_amount_by_ids(read, l.lines, once, most / 2 + 1));
}

TEST(RowFolds, HighestPosition) {
  Lines l;
  std::uint64_t a = l.add({{"position", Value::Integer{3}}});
  std::uint64_t b = l.add({{"position", Value::Integer{-8}}});
  std::uint64_t none = l.add({});
  auto read = l.adm.read();
  const std::uint64_t all[] = {a, b, none, 99};
  const std::uint64_t unpositioned[] = {none, 99};
  EXPECT_EQ(highest_position_of_ids(read, l.lines, all, 0), 3);
  EXPECT_EQ(highest_position_of_ids(read, l.lines, all, 10), 10);
  EXPECT_EQ(highest_position_of_ids(read, l.lines, unpositioned, 0), 0);
  const std::uint64_t negative[] = {b};
  // The floor is the start given and not 0, so -8 wins over -20.
  EXPECT_EQ(highest_position_of_ids(read, l.lines, negative, -20), -8);
}

TEST(RowFolds, HighestNumberOfASeries) {
  Lines l;
  std::uint64_t a = l.add({{"number", Value::SerialNumber{"F2026-", 12, 4}}});
  std::uint64_t b = l.add({{"number", Value::SerialNumber{"F2026-", 40, 4}}});
  // Only the case of the prefix differs; 90 would win below if prefixes were compared without
  // regard to case.
  std::uint64_t other = l.add({{"number", Value::SerialNumber{"f2026-", 90, 4}}});
  auto read = l.adm.read();
  const std::uint64_t ids[] = {a, other, b, 99};
  auto column = visible_column_position(l.lines.table, "number");
  EXPECT_EQ(highest_series_number(read, l.lines.number, ids, column, "F2026-", 0), 40u);
  EXPECT_EQ(highest_series_number(read, l.lines.number, ids, column, "F2026-", 50), 50u);
  EXPECT_EQ(highest_series_number(read, l.lines.number, ids, column, "F2025-", 0), 0u);
  EXPECT_EQ(highest_series_number(read, l.lines.number, ids, std::nullopt, "F2026-", 3), 3u);
}

}  // namespace
}  // namespace tarnivel
