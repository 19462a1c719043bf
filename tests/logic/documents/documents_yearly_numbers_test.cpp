/*
 * Numbers rows of a small ride table by the year in a date column and compares the resulting
 * texts. The add() helper stages rows in one write, has assign_yearly_numbers fill their numbers,
 * commits, and reads the numbers back in the order the rows were given. The number_latest() helper
 * commits a row that already carries a number, so that the next add() has a pattern to continue.
 * All calls within a test share one administration, so each expectation depends on the calls
 * before it and their order matters.
 */
#include "logic/documents/documents_yearly_numbers.h"

#include <gtest/gtest.h>

#include "logic/ledger/ledger_fixture.h"
#include "logic/core/small_administration.h"

namespace tarnivel::documents_yearly_numbers_test {
namespace {

using ledger_test::day;
using ledger_test::serial;
using logic_test::SmallAdministration;

// The ride table has one column for each kind of date the numbering is tried on, while plain has a
// date but no number column.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "ride": {"columns": {"number": {"type": "SerialNumber"}, "start": {"type": "Date"},
                       "at": {"type": "Timestamp"}, "valid": {"type": "Validity"}}},
  "plain": {"columns": {"start": {"type": "Date"}}}
})";

class YearlyNumbers : public ::testing::Test {
 protected:
  SmallAdministration admin{kTables};

  // Adds the rows in one transaction, numbers them by the column and commits; their
  // numbers.
  std::vector<std::string> add(std::vector<std::pair<std::string_view, Value>> rows, std::string_view column = "start",
                               std::string_view prefix = "RIT") {
    FoundTable t = admin.table("ride");
    auto w = admin.write();
    std::vector<std::uint64_t> ids;
    // Each pair makes a row of its own with a single cell, so a "number" pair adds a row that
    // comes with its number already set. The ids are kept to read the cells after the commit.
    for (auto& [name, value] : rows) ids.push_back(add_row(w, t.number, make_row(t.table, {{name, value}})));
    // The rows are still pending in w here, so they and their numbers are committed together.
    EXPECT_TRUE(assign_yearly_numbers(w, "ride", prefix, column));
    auto committed = commit(std::move(w));
    EXPECT_TRUE(committed);
    std::vector<std::string> numbers;
    for (std::uint64_t id : ids) numbers.push_back(serial(admin.cell_of("ride", id, "number")));
    return numbers;
  }
  void number_latest(Value::SerialNumber number) {
    FoundTable t = admin.table("ride");
    auto w = admin.write();
    add_row(w, t.number, make_row(t.table, {{"number", std::move(number)}}));
    ASSERT_TRUE(commit(std::move(w)));
  }
};

TEST_F(YearlyNumbers, ASeriesPerYear) {
  // The order of the rows decides, not their dates: the March row comes first and gets 0001, the
  // January row 0002.
  EXPECT_EQ(add({{"start", day("2026-03-01")}, {"start", day("2026-01-01")}}),
            (std::vector<std::string>{"RIT2026-0001", "RIT2026-0002"}));
  EXPECT_EQ(add({{"start", day("2027-01-01")}}), (std::vector<std::string>{"RIT2027-0001"}));
  // The latest row is in the 2027 series, yet this one goes on from 0002 in 2026: the count is
  // looked up per year.
  EXPECT_EQ(add({{"start", day("2026-12-31")}}), (std::vector<std::string>{"RIT2026-0003"}));
  // A year below 1000 is written with four digits, as a date writes it: a series without
  // them would be taken for one without a year, and every later year numbered in it.
  EXPECT_EQ(add({{"start", day("0026-03-01")}}), (std::vector<std::string>{"RIT0026-0001"}));
  EXPECT_EQ(add({{"start", day("2026-04-01")}}), (std::vector<std::string>{"RIT2026-0004"}));
  EXPECT_EQ(add({{"start", day("2027-04-01")}}), (std::vector<std::string>{"RIT2027-0002"}));
}

TEST_F(YearlyNumbers, TheDateColumnsKinds) {
  // A validity is numbered by the day it starts.
  EXPECT_EQ(add({{"valid", Value::Validity{*parse_date("2021-05-01"), std::nullopt}}}, "valid"),
            (std::vector<std::string>{"RIT2021-0001"}));
  // 2022-12-31 23:30 UTC is already 2023 in Amsterdam.
  EXPECT_EQ(add({{"at", Value::Timestamp{*parse_timestamp("2022-12-31T23:30:00Z")}}}, "at"),
            (std::vector<std::string>{"RIT2023-0001"}));
  const std::string this_year = std::to_string(civil_from_day(today_of(admin.read())).year);
  // A row without a date is numbered in the current year of the administration.
  EXPECT_EQ(add({{"start", Value()}}), (std::vector<std::string>{"RIT" + this_year + "-0001"}));
}

TEST_F(YearlyNumbers, TheLatestSeriesSetsThePattern) {
  // The latest number brings its own prefix and width, which replace RIT. In 2026 the count goes
  // on from 7 to 0008; for 2027 the year inside the prefix is exchanged and the count starts again
  // at 0001.
  number_latest({"X-2026-", 7, 4});
  EXPECT_EQ(add({{"start", day("2026-02-01")}, {"start", day("2027-02-01")}}),
            (std::vector<std::string>{"X-2026-0008", "X-2027-0001"}));
  // This prefix holds no year, so both years share one series: 9998 is followed by 9999 and then
  // 10000, which outgrows the four digits.
  number_latest({"ABC", 9998, 4});
  EXPECT_EQ(add({{"start", day("2030-02-01")}, {"start", day("2031-02-01")}}),
            (std::vector<std::string>{"ABC9999", "ABC10000"}));
  // Row 6 is the last one added: each number_latest made one row and each add two. Its stored
  // width has grown to 5 along with the number.
  EXPECT_EQ(admin.cell_of("ride", 6, "number"), Value(Value::SerialNumber{"ABC", 10000, 5}));
}

// Rows numbered in one transaction follow the latest numbered row before each of them,
// a number given by hand among them included; many rows number on without gaps.
TEST_F(YearlyNumbers, ManyRowsOfOneTransaction) {
  // The number given by hand sits on the second row, but the first row already counts on from it
  // and gets 006, the third 007. Its width of 3 carries over to 2027, which starts at 001.
  EXPECT_EQ(add({{"start", day("2026-02-01")}, {"number", Value::SerialNumber{"Q-2026-", 5, 3}},
                 {"start", day("2026-03-01")}, {"start", day("2027-01-01")}}),
            (std::vector<std::string>{"Q-2026-006", "Q-2026-005", "Q-2026-007", "Q-2027-001"}));
  // 2028 is a new year for the Q series, so the row at index 122 must hold 123 and the last one
  // 300.
  std::vector<std::pair<std::string_view, Value>> rows(300, {"start", day("2028-06-01")});
  const std::vector<std::string> numbers = add(rows);
  ASSERT_EQ(numbers.size(), 300u);
  EXPECT_EQ(numbers.front(), "Q-2028-001");
  EXPECT_EQ(numbers[122], "Q-2028-123");
  EXPECT_EQ(numbers.back(), "Q-2028-300");
}

TEST_F(YearlyNumbers, NothingWithoutANumberColumn) {
  FoundTable t = admin.table("plain");
  auto w = admin.write();
  add_row(w, t.number, make_row(t.table, {{"start", day("2026-01-01")}}));
  // Counted after the row is added, so that a write made by the numbering itself would show. A
  // table without the column and a table that does not exist both succeed and write nothing.
  const std::size_t pending = w.pending().size();
  EXPECT_TRUE(assign_yearly_numbers(w, "plain", "P", "start"));
  EXPECT_TRUE(assign_yearly_numbers(w, "nowhere", "P", "start"));
  EXPECT_EQ(w.pending().size(), pending);
}

}  // namespace
}  // namespace tarnivel
