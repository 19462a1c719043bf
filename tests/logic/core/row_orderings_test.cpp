/*
 * Sorts small lists whose ids are out of order and checks the ids that come out. The row sorts
 * differ in two things: where a missing value goes, and whether ties fall back on the id or keep
 * the given order. A hidden column counts as absent in each of them. The last test covers the
 * sorts for entries that already carry their own keys.
 */
#include "logic/core/row_orderings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnivel::row_orderings_test {
namespace {

// The bool of each pair is the hidden flag. The column type keeps its default, as the tests vary
// only the cells.
Table table_with(std::vector<std::pair<std::string, bool>> columns) {
  Table table;
  table.name = "line";
  for (auto& [name, hidden] : columns) {
    Column column;
    column.name = name;
    column.hidden = hidden;
    table.columns.push_back(std::move(column));
  }
  return table;
}

// Rows of one cell each, ids as given.
std::vector<Row> rows_of(std::initializer_list<std::pair<std::uint64_t, Value>> cells) {
  std::vector<Row> rows;
  // The last field is 1 in each row, so it cannot influence the order.
  for (const auto& [id, value] : cells) rows.push_back(Row{{value}, id, 1});
  return rows;
}

std::vector<std::uint64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<std::uint64_t> ids;
  for (const Row& row : rows) ids.push_back(row.id);
  return ids;
}

using Ids = std::vector<std::uint64_t>;

TEST(RowOrderings, ByPositionOrZeroThenId) {
  const Table table = table_with({{"position", false}});
  // Text is not read as a number: were "7" taken as 7, row 2 would come last instead of among the
  // zeros.
  auto rows = rows_of({{5, Value::Integer{2}}, {4, Value{}}, {3, Value::Integer{-1}}, {2, Value::Text{"7"}},
                       {1, Value::Integer{0}}, {6, Value::Integer{2}}});
  sort_rows_by_position(rows, table);
  // -1; then 0, unset and text together by id; then the 2s by id.
  EXPECT_EQ(ids_of(rows), (Ids{3, 1, 2, 4, 5, 6}));

  // Without a visible position every row is 0: by id.
  for (const Table& without : {table_with({{"other", false}}), table_with({{"position", true}})}) {
    // Sorting by these values would give 3, 2, 1, the reverse of the order by id.
    auto again = rows_of({{3, Value::Integer{1}}, {1, Value::Integer{9}}, {2, Value::Integer{5}}});
    sort_rows_by_position(again, without);
    EXPECT_EQ(ids_of(again), (Ids{1, 2, 3}));
  }
}

TEST(RowOrderings, ByOptionalPositionKeepsTiesInTheirOrder) {
  const Table table = table_with({{"position", false}});
  // Ids 5 and 1 share position 2 and must stay in that order, so the sort has to be stable and may
  // not fall back on the id. Unset goes before -1 here, where the sort above treats it as 0.
  auto rows = rows_of({{5, Value::Integer{2}}, {4, Value{}}, {3, Value::Integer{-1}}, {9, Value::Text{"x"}},
                       {1, Value::Integer{2}}, {2, Value{}}});
  sort_rows_by_optional_position(rows, table);
  // Unset ones first, in the given order; equal positions keep theirs too.
  EXPECT_EQ(ids_of(rows), (Ids{4, 9, 2, 3, 5, 1}));

  auto untouched = rows_of({{3, Value::Integer{1}}, {1, Value::Integer{9}}, {2, Value::Integer{5}}});
  // The given order 3, 1, 2 is neither that of the values nor that of the ids, so any sorting at
  // all would show.
  sort_rows_by_optional_position(untouched, table_with({{"position", true}}));
  EXPECT_EQ(ids_of(untouched), (Ids{3, 1, 2}));
}

TEST(RowOrderings, ByDateMissingFirstThenId) {
  const Table table = table_with({{"date", false}});
  // Only a Date cell counts as a date. Timestamp 0 and the text are missing values, so rows 2, 3
  // and 6 lead by id, even before the negative date; rows 4 and 7 share date 20 and also go by id.
  auto rows = rows_of({{7, Value::Date{20}}, {6, Value::Text{"2026-01-01"}}, {5, Value::Date{-3}},
                       {4, Value::Date{20}}, {3, Value{}}, {2, Value::Timestamp{0}}});
  sort_rows_by_named_column(rows, table);
  EXPECT_EQ(ids_of(rows), (Ids{2, 3, 6, 5, 4, 7}));

  auto hidden = rows_of({{2, Value::Date{1}}, {1, Value::Date{5}}});
  sort_rows_by_named_column(hidden, table_with({{"date", true}}));
  EXPECT_EQ(ids_of(hidden), (Ids{1, 2}));

  // A short row reads as missing.
  std::vector<Row> short_rows = {Row{{Value::Date{1}}, 2, 1}, Row{{}, 3, 1}};
  // Row 3 has no cell for the date, so it goes before row 2 despite its higher id.
  sort_rows_by_named_column(short_rows, table);
  EXPECT_EQ(ids_of(short_rows), (Ids{3, 2}));
}

TEST(RowOrderings, PreparedEntries) {
  // Each entry holds a date, an id and its line. Entries without a date lead, id 3 before 9; the
  // two of date 20 follow their ids, so "c" precedes "b".
  std::vector<DatedEntry<std::string>> entries = {
      {20, 2, "b"}, {std::nullopt, 9, "none"}, {10, 5, "a"}, {20, 1, "c"}, {std::nullopt, 3, "none too"}};
  sort_dated_entries(entries);
  std::vector<std::string> lines;
  for (const auto& entry : entries) lines.push_back(entry.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"none too", "none", "a", "c", "b"}));

  // The largest 64-bit value puts lines that have no place on the route after all others. Among
  // equal places the second field decides: 4 before 8 at place 2, and 0 before 1 off the route.
  constexpr std::int64_t kOffRoute = 9223372036854775807;
  std::vector<LoadingLine<int>> loading = {{kOffRoute, 1, 1}, {2, 8, 2}, {1, 9, 3}, {2, 4, 4}, {kOffRoute, 0, 5}};
  sort_loading_lines(loading);
  std::vector<int> order;
  for (const auto& line : loading) order.push_back(line.line);
  EXPECT_EQ(order, (std::vector<int>{3, 4, 2, 5, 1}));
}

}  // namespace
}  // namespace tarnivel
