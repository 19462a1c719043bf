/*
 * Tests period_of_date, which finds the fiscal year that holds a date or makes it together with
 * its twelve periods. Each test builds a Calendar, an engine with a small schema in a scratch
 * directory, may settle rows first, asks for dates through year_of and mostly reads the tables
 * back as text through lines. Each helper runs in a transaction of its own, so a later one sees
 * what an earlier one committed. An answer has three outcomes: an error text, success with a
 * fiscal year, and success without one.
 */
#include "logic/periods.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/commit.h"
#include "engine/engine.h"
#include "engine/transactions.h"
#include "logic/accessors.h"
#include "logic_fixture.h"
#include "release/release_document.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using logic_test::make_scratch_dir;
using logic_test::system_context;

// The server tables every release must have, with no columns.
const std::string kServerTables = R"("server": {"account": {"columns": {}}, "administration": {"columns": {}},
  "access": {"columns": {}}, "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
  "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},)";

// kServerTables ends in a comma, so another member has to follow it in the JSON. It must also stay
// defined above this constant, which is built from it at start-up.
const std::string kCalendar = R"({"version": "1.0",)" + kServerTables + R"(
  "tables": {
    "settings": {"single": true, "columns": {"fiscal_year_start": {"type": "Integer"}}},
    "fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}, "end": {"type": "Date"},
                                "closed": {"type": "Boolean", "default": false}},
                    "indexes": {"year": {"on": "year", "unique": true}}},
    "period": {"columns": {"period": {"type": "Period"}, "start": {"type": "Date"}, "end": {"type": "Date"},
                           "closed": {"type": "Boolean", "default": false}},
               "indexes": {"period": {"on": "period", "unique": true}}}
  }
})";

struct Calendar {
  // Failures throw, because gtest's ASSERT macros return from a void function and can't be used in
  // a constructor.
  explicit Calendar(std::string_view text = kCalendar) {
    auto release = read_release_document(text, "the calendar");
    if (!release) throw std::runtime_error(release.error());
    auto opened = open_engine(directory, "administration", ReleaseSchema{release->version, release->tables, {}});
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = *opened;
  }
  // The engine is let go before its directory is deleted. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Calendar() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  // period_of_date in a transaction of its own, committed when it succeeded.
  std::expected<std::optional<FiscalYear>, std::string> year_of(std::string_view date) {
    WriteTransaction w = begin_write(*engine, system_context());
    // The date must be well formed, since the parsed result is dereferenced unchecked.
    auto year = period_of_date(w, *parse_date(date));
    // Success without a year is committed as well. On an error w goes out of scope uncommitted, so
    // a refusal leaves no rows behind.
    if (year) {
      auto committed = commit(std::move(w));
      if (!committed) ADD_FAILURE() << engine_error_text(committed.error());
    }
    return year;
  }

  // Adds one row to a table that must exist. A failed ASSERT returns from settle alone; the test
  // that called it runs on.
  void settle(std::string_view table, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    WriteTransaction w = begin_write(*engine, system_context());
    auto found = w.table_by_name(table);
    add_row(w, found->number, make_row(found->table, cells));
    auto committed = commit(std::move(w));
    ASSERT_TRUE(committed) << engine_error_text(committed.error());
  }

  // Each row of the table as its cells joined by " ", in id order.
  std::vector<std::string> lines(std::string_view table) {
    ReadTransaction r = begin_read(*engine, system_context());
    auto found = r.table_by_name(table);
    std::vector<std::string> out;
    for (const Row& row : r.rows_of_table(found->number)) {
      std::string line;
      // One column list serves both tables: a column the table lacks adds nothing. A fiscal year
      // reads "2024 2024-01-01 2024-12-31", and a period has "2024-02" in the place of the year.
      for (std::string_view column : {"year", "period", "start", "end"}) {
        const Value& v = cell(found->table, row, column);
        if (const auto* p = v.get_if<Value::Period>()) line += format_period(p->year, p->number) + " ";
        if (const auto* d = v.get_if<Value::Date>()) line += format_date(d->day) + " ";
        if (const auto* i = v.get_if<Value::Integer>()) line += std::to_string(i->value) + " ";
      }
      // Drops the last separator. The check is needed because pop_back on an empty string is
      // undefined.
      if (!line.empty()) line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  std::string directory = make_scratch_dir();
  std::shared_ptr<Engine> engine;
};

// There is no settings row here, and the year then begins in January.
TEST(PeriodOfDate, CalendarYearWithTwelvePeriods) {
  Calendar calendar;
  auto year = calendar.year_of("2024-03-10");
  ASSERT_TRUE(year) << year.error();
  ASSERT_TRUE(*year);
  // One star goes through the expected, the other through the optional inside it.
  EXPECT_EQ(**year, (FiscalYear{*parse_date("2024-01-01"), 2024, *parse_date("2024-12-31")}));
  EXPECT_EQ(calendar.lines("fiscal_year"), std::vector<std::string>{"2024 2024-01-01 2024-12-31"});
  std::vector<std::string> periods = calendar.lines("period");
  ASSERT_EQ(periods.size(), 12u);
  EXPECT_EQ(periods[1], "2024-02 2024-02-01 2024-02-29");  // a leap year's February
  EXPECT_EQ(periods[11], "2024-12 2024-12-01 2024-12-31");

  // A later date in the same year finds it and makes nothing.
  auto again = calendar.year_of("2024-12-31");
  // 2024-12-31 is the end date itself, so the end counts as part of the year.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->year, 2024);
  EXPECT_EQ(calendar.lines("period").size(), 12u);
}

// A year is named after the calendar year it begins in: 2025-03-10 lies before July, so it belongs
// to 2024, which runs from 2024-07-01 to 2025-06-30.
TEST(PeriodOfDate, YearsBeginInTheSettingsMonth) {
  Calendar calendar;
  calendar.settle("settings", {{"fiscal_year_start", Value(Value::Integer{7})}});
  struct Case {
    const char* date;
    const char* year;
  };
  // Both dates go to the same calendar, so the second year is made directly after the first, which
  // does not count as an overlap.
  for (Case c : {Case{"2025-03-10", "2024 2024-07-01 2025-06-30"}, Case{"2025-07-01", "2025 2025-07-01 2026-06-30"}}) {
    auto year = calendar.year_of(c.date);
    ASSERT_TRUE(year && *year) << c.date;
  }
  EXPECT_EQ(calendar.lines("fiscal_year"),
            (std::vector<std::string>{"2024 2024-07-01 2025-06-30", "2025 2025-07-01 2026-06-30"}));
  std::vector<std::string> periods = calendar.lines("period");
  ASSERT_EQ(periods.size(), 24u);
  // A period counts the months of its fiscal year: July is the first.
  EXPECT_EQ(periods[0], "2024-01 2024-07-01 2024-07-31");
  // Index 7 is the eighth month from July, February 2025. The period keeps fiscal year 2024 in its
  // name though its dates lie in 2025.
  EXPECT_EQ(periods[7], "2024-08 2025-02-01 2025-02-28");
}

TEST(PeriodOfDate, Refusals) {
  {
    Calendar calendar;
    // The column is a plain Integer, so the 13 can be committed and the refusal comes from
    // period_of_date.
    calendar.settle("settings", {{"fiscal_year_start", Value(Value::Integer{13})}});
    auto year = calendar.year_of("2025-01-01");
    ASSERT_FALSE(year);
    EXPECT_EQ(year.error(), "the settings' fiscal_year_start is 13, not a month");
  }
  {
    // A year that somebody made by hand from March overlaps the calendar year of January.
    Calendar calendar;
    calendar.settle("fiscal_year", {{"year", Value(Value::Integer{2024})},
                                    {"start", Value(Value::Date{*parse_date("2024-03-01")})},
                                    {"end", Value(Value::Date{*parse_date("2025-02-28")})}});
    // This date is after the handmade year, so 2025-01-01 to 2025-12-31 would have to be opened,
    // and its January and February are already taken.
    auto year = calendar.year_of("2025-03-05");
    ASSERT_FALSE(year);
    EXPECT_EQ(year.error(), "the fiscal year 2025 this date would open meets the one from 2024-03-01 to 2025-02-28");
    EXPECT_TRUE(calendar.lines("period").empty());
    // A date inside it is simply held by it.
    auto held = calendar.year_of("2024-12-24");
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->year, 2024);
  }
}

// The schema has no settings, no period and no end column in fiscal_year. That is not an error:
// the answer is a success that holds no year.
TEST(PeriodOfDate, NothingWithoutTheTables) {
  Calendar calendar(R"({"version": "1.0",)" + kServerTables + R"(
    "tables": {"fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}}}}})");
  auto year = calendar.year_of("2025-01-01");
  ASSERT_TRUE(year);
  EXPECT_FALSE(*year);
}

}  // namespace
}  // namespace tarnivel
