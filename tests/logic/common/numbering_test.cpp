/*
 * Checks the serial numbers given to rows, made of a prefix, a year and a counter that runs within
 * that series. A fixture inserts rows with or without a number, numbers some of them in one
 * transaction, commits, and reads the cells back. Both a table with a unique index on the number
 * and one without are used, as the result must not depend on how the highest number is found. The
 * last tests ask for the next number directly and turn numbers into text.
 */
#include "logic/common/numbering.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::numbering_test {
namespace {

using logic_test::SmallAdministration;

// `consignment` is numbered through its unique index `number`; `loan` has none.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "consignment": {"columns": {"number": {"type": "SerialNumber"}, "note": {"type": "Text"},
                              "secret": {"type": "SerialNumber", "hidden": true}},
                  "indexes": {"number": {"on": "number", "unique": true}}},
  "loan": {"columns": {"number": {"type": "SerialNumber"}}}
})";

// `series` includes the dash, so `CON2026-` and `CON2026` are different series. `width` is the
// least count of digits, filled up with zeros.
Value serial(std::string series, std::uint64_t number, std::uint8_t width = 4) {
  return Value::SerialNumber{std::move(series), number, width};
}
std::int32_t day(const char* text) { return *parse_date(text); }

struct Numbered {
  SmallAdministration adm{kTables};

  // Without a number the cell is null, which is what makes the row one to be numbered.
  std::uint64_t add(std::string_view table, Value number = {}) { return adm.insert(table, {{"number", number}}); }
  // Numbers the rows in one transaction, in the order given.
  void number(std::string_view table, std::vector<std::pair<std::uint64_t, std::optional<std::int32_t>>> rows,
              std::string_view prefix = "CON") {
    FoundTable found = adm.table(table);
    auto write = adm.write();
    // The order of the rows decides the numbers, since each call has to see the number the one
    // before it gave in this open transaction.
    for (const auto& [id, date] : rows) number_row(write, found, id, prefix, date);
    ASSERT_TRUE(commit(std::move(write)));
  }
  Value number_of(std::string_view table, std::uint64_t id) { return adm.cell_of(table, id, "number"); }
};

TEST(NumberRow, NextNumberOfThePrefixAndYear) {
  for (std::string_view table : {"consignment", "loan"}) {  // through the index and by a scan
    Numbered n;
    n.add(table, serial("CON2026-", 1));
    n.add(table, serial("CON2026-", 3));
    n.add(table, serial("con2026-", 9));          // differs in case only: not counted
    n.add(table, serial("CON2025-", 40));
    std::uint64_t first = n.add(table);
    std::uint64_t second = n.add(table);
    std::uint64_t next_year = n.add(table);
    // The counter goes on from the highest number, 3, and leaves the gap at 2 alone. The second
    // row gets 5 though 4 is not committed yet, and 2027 starts again at 1.
    n.number(table, {{first, day("2026-03-05")}, {second, day("2026-12-31")}, {next_year, day("2027-01-01")}});
    EXPECT_EQ(n.number_of(table, first), serial("CON2026-", 4)) << table;
    EXPECT_EQ(n.number_of(table, second), serial("CON2026-", 5)) << table;
    EXPECT_EQ(n.number_of(table, next_year), serial("CON2027-", 1)) << table;
  }
}

TEST(NumberRow, ANumberedRowKeepsItsNumber) {
  Numbered n;
  std::uint64_t other = n.add("consignment", serial("X-", 12));
  std::uint64_t text = n.adm.insert("consignment", {{"note", Value::Text{"x"}}});
  // No row was inserted under the id 999: numbering it does nothing, and the commit still
  // succeeds.
  n.number("consignment", {{other, day("2026-01-01")}, {999, day("2026-01-01")}});
  EXPECT_EQ(n.number_of("consignment", other), serial("X-", 12));
  // Numbering twice gives the number once.
  n.number("consignment", {{text, day("2026-01-01")}});
  // The later year makes no difference: the row has its number and keeps the one of 2026.
  n.number("consignment", {{text, day("2027-01-01")}});
  EXPECT_EQ(n.number_of("consignment", text), serial("CON2026-", 1));
}

TEST(NumberRow, WithoutADateTodayInTheAdministrationsZone) {
  Numbered n;
  // This zone is 14 hours ahead of UTC, so for much of the day its date differs from the UTC date,
  // and around New Year its year does too.
  n.adm.insert("settings", {{"time_zone", Value::TimeZone{"Pacific/Kiritimati"}}});
  std::uint64_t id = n.add("consignment");
  n.number("consignment", {{id, std::nullopt}}, "PB");
  const auto today = today_of(n.adm.read());
  EXPECT_EQ(today, local_date_of(system_now_micros(), *parse_time_zone("Pacific/Kiritimati")));
  EXPECT_EQ(n.number_of("consignment", id), serial("PB" + std::to_string(civil_from_day(today).year) + "-", 1));
}

TEST(NextSerialNumber, HighestNumberAndWidestWidth) {
  Numbered n;
  n.adm.hide_column("consignment", "secret");
  FoundTable table = n.adm.table("consignment");
  // Opens a new reader at each call, so rows added between the checks are seen.
  auto next = [&](std::string_view column, std::string_view series) {
    return next_serial_number(n.adm.read(), table, column, series);
  };
  EXPECT_EQ(next("number", "F2026"), serial("F2026-", 1));
  n.add("consignment", serial("F2026-", 9));
  n.add("consignment", serial("F2026-", 12, 6));
  n.add("consignment", serial("F2026", 80));  // no dash: another series
  n.add("consignment", serial("F2025-", 99, 8));
  // 12 is the highest of the series `F2026-` and 6 its widest width, giving 13 in six digits. The
  // 80 and the width 8 belong to other series.
  EXPECT_EQ(next("number", "F2026"), serial("F2026-", 13, 6));
  // An unknown and a hidden column both give a null value.
  EXPECT_EQ(next("nothing", "F2026"), Value{});
  EXPECT_EQ(next("secret", "F2026"), Value{});
}

TEST(SerialNumbers, Text) {
  // The width only fills up and does not cut: five digits stay whole at width 4.
  EXPECT_EQ(serial_number_text(serial("F2026-", 12345)), std::optional<std::string>("F2026-12345"));
  EXPECT_EQ(serial_number_text(serial("CON2026-", 7)), std::optional<std::string>("CON2026-0007"));
  EXPECT_EQ(serial_number_text(serial("", 7, 0)), std::optional<std::string>("7"));
  EXPECT_FALSE(serial_number_text(Value::Text{"F2026-0001"}));
}

}  // namespace
}  // namespace tarnivel
