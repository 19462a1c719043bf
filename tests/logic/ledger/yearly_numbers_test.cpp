/*
 * Checks how number_touched_rows fills a serial number column with a series per year, taking the
 * year from a date or timestamp column of the row. Rows are written in a transaction, the function
 * runs on that open transaction, and the number cells are read back, mostly after the commit.
 * Visits bundles the administration, the visit table and this order of steps. Numbers build up
 * within one administration, so the order of writes inside a test decides what is expected, while
 * each test makes its own administration and starts counting afresh.
 */
#include "logic/ledger/yearly_numbers.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::yearly_numbers_test {
namespace {

using logic_test::SmallAdministration;

constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "visit": {"columns": {"number": {"type": "SerialNumber"}, "code": {"type": "Text"}, "date": {"type": "Date"},
                        "at": {"type": "Timestamp"}, "hidden_number": {"type": "SerialNumber", "hidden": true}}}
})";

Value serial(std::string series, std::uint64_t number) { return Value::SerialNumber{std::move(series), number, 4}; }
// Dereferences the parse result unchecked, so the text has to be a valid date.
Value date(const char* text) { return Value::Date{*parse_date(text)}; }

struct Visits {
  SmallAdministration adm{kTables};
  // Looked up through adm, so it must stay declared after it: members are initialised in
  // declaration order.
  FoundTable visits = adm.table("visit");

  // Adds the rows in one transaction, numbers them by `date_column` and commits; their ids.
  std::vector<std::uint64_t> add(std::vector<std::vector<std::pair<std::string_view, Value>>> rows,
                                 std::string_view date_column = "date") {
    auto write = adm.write();
    std::vector<std::uint64_t> ids;
    for (const auto& cells : rows) ids.push_back(add_row(write, visits.number, make_row(visits.table, cells)));
    // Has to run before the commit, because it works on the rows this open transaction touched.
    number_touched_rows(write, "visit", "number", date_column);
    EXPECT_TRUE(commit(std::move(write)));
    return ids;
  }
  Value number_of(std::uint64_t id) { return adm.cell_of("visit", id, "number"); }
};

TEST(NumberTouchedRows, CountsPerYearOfTheRowsDate) {
  Visits v;
  v.add({{{"number", serial("2026-", 7)}, {"date", date("2026-01-10")}}});
  // The 2025 row opens its own series at 1, while the two 2026 rows continue from the committed 7
  // in the order they were added, giving 8 and 9.
  auto ids = v.add({{{"date", date("2025-06-01")}}, {{"date", date("2026-02-01")}}, {{"date", date("2026-02-02")}}});
  EXPECT_EQ(v.number_of(ids[0]), serial("2025-", 1));
  EXPECT_EQ(v.number_of(ids[1]), serial("2026-", 8));
  EXPECT_EQ(v.number_of(ids[2]), serial("2026-", 9));
}

TEST(NumberTouchedRows, GivenNumbersAreKeptAndCounted) {
  Visits v;
  auto ids = v.add({{{"date", date("2026-03-01")}},
                    {{"number", serial("2026-", 20)}, {"date", date("2026-03-01")}},
                    {{"number", Value::SerialNumber{"2026/", 50, 4}}, {"date", date("2026-03-01")}},
                    {{"number", serial("2025-", 60)}, {"date", date("2026-03-01")}}});
  // The first row is numbered after the given 20 of the same series; other series
  // neither count nor change.
  EXPECT_EQ(v.number_of(ids[0]), serial("2026-", 21));
  EXPECT_EQ(v.number_of(ids[1]), serial("2026-", 20));
  // This series differs from "2026-" by its last character alone, which is enough to keep its 50
  // out of the count.
  EXPECT_EQ(v.number_of(ids[2]), Value(Value::SerialNumber{"2026/", 50, 4}));
  // A given number stays even where its series disagrees with the year of the row's date.
  EXPECT_EQ(v.number_of(ids[3]), serial("2025-", 60));
}

TEST(NumberTouchedRows, ACellOfAnotherKindNeitherCountsNorChanges) {
  // A release whose number column is text: a text there is a number already given.
  SmallAdministration adm(R"({"visit": {"columns": {"number": {"type": "Text"}, "date": {"type": "Date"}}}})");
  FoundTable visits = adm.table("visit");
  auto write = adm.write();
  std::uint64_t text = add_row(write, visits.number,
                               make_row(visits.table, {{"number", Value::Text{"2026-0099"}},
                                                       {"date", date("2026-03-01")}}));
  // Becomes number 1 and not 100, since the text "2026-0099" is not read as a number of the
  // series.
  std::uint64_t fresh = add_row(write, visits.number, make_row(visits.table, {{"date", date("2026-03-01")}}));
  number_touched_rows(write, "visit", "number", "date");
  // The transaction is not committed in this test, so both cells are read through it, including
  // its own changes.
  EXPECT_EQ(cell(visits.table, *write.get_row(visits.number, text), "number"), Value(Value::Text{"2026-0099"}));
  EXPECT_EQ(cell(visits.table, *write.get_row(visits.number, fresh), "number"), serial("2026-", 1));
}

TEST(NumberTouchedRows, TheDateOfTheRow) {
  Visits v;
  // 2025-12-31 23:30 UTC is New Year's Day in Amsterdam.
  auto late = v.add({{{"at", Value::Timestamp{*parse_timestamp("2025-12-31T23:30:00Z")}}}}, "at");
  // The year comes from the local date; the UTC date would have given the first number of 2025.
  EXPECT_EQ(v.number_of(late[0]), serial("2026-", 1));
  // Without a date: this year where the administration is.
  auto undated = v.add({{{"code", Value::Text{"x"}}}});
  const auto year = civil_from_day(today_of(v.adm.read())).year;
  // The row above already took number 1 of 2026, so the undated row is second if the current year
  // is 2026 and first in its own series in any other year.
  EXPECT_EQ(v.number_of(undated[0]), serial(std::to_string(year) + "-", year == 2026 ? 2 : 1));
}

TEST(NumberTouchedRows, OnlyRowsTheTransactionTouched) {
  Visits v;
  // Written without a call to number_touched_rows, so it is stored with an empty number, which the
  // later transaction must leave alone.
  std::uint64_t old = v.adm.insert("visit", {{"date", date("2026-01-01")}});
  auto ids = v.add({{{"date", date("2026-01-02")}}});
  EXPECT_TRUE(v.number_of(old).is_null());
  EXPECT_EQ(v.number_of(ids[0]), serial("2026-", 1));

  // A changed row is touched too.
  auto write = v.adm.write();
  // Changing an unrelated column is enough to count as touched; the year still comes from the
  // stored date, and 2 follows the 1 already given.
  set_row_column(write, v.visits, old, "code", Value::Text{"changed"});
  number_touched_rows(write, "visit", "number", "date");
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_EQ(v.number_of(old), serial("2026-", 2));
}

TEST(NumberTouchedRows, NothingWithoutTheTableOrAVisibleColumn) {
  Visits v;
  v.adm.hide_column("visit", "hidden_number");
  auto write = v.adm.write();
  std::uint64_t id = add_row(write, v.visits.number, make_row(v.visits.table, {{"date", date("2026-01-02")}}));
  number_touched_rows(write, "nowhere", "number", "date");
  number_touched_rows(write, "visit", "hidden_number", "date");
  number_touched_rows(write, "visit", "missing", "date");
  ASSERT_TRUE(commit(std::move(write)));
  auto row = v.adm.read().get_row(v.visits.number, id);
  // Looks at every cell, so a number placed in the wrong column would be noticed as well as one in
  // the hidden column.
  for (const Value& cell : row->values) EXPECT_FALSE(cell.is<Value::SerialNumber>());
}

}  // namespace
}  // namespace tarnivel
