// The driving-time check: daily, weekly and two-weekly limits, reduced rests, the window
// before the period, the order of the answer and sums beyond 64 bits. The release the
// product ships leaves this module's tables out, so these tests run on a fixture release
// of their own.
#include <gtest/gtest.h>

#include <limits>

#include "logic/transport/driving_time_breaches.h"
#include "logic/core/small_administration.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::driving_time_breaches_test {
namespace {

using namespace transport_test;

// Puts rows of driving and rest into a fixture table, runs the report as of a chosen day and
// compares the breaches, as text, with the expected ones. The drive helper adds the rows, breaches
// runs the report over them and line spells an expected row in the same form. All rows of a case
// must be in before the report runs, because a day, a week and a pair of weeks are judged on their
// sums. Durations are in seconds throughout.
constexpr std::int64_t kHour = 3600;

class DrivingTime : public ::testing::Test {
 protected:
  // Each call adds a row, also for a date the driver already has, so two calls on one date make
  // two rows of one day. Without a rest the cell is null, which is not a rest of zero.
  void drive(std::uint64_t who, std::string_view date, std::int64_t driving, std::optional<std::int64_t> rest = {}) {
    depot.insert("driving_time", {{"driver", ref(who)}, {"date", day(date)}, {"driving", seconds(driving)},
                                  {"rest", rest ? seconds(*rest) : Value{}}});
  }
  // A refused report is recorded as a failure and gives an empty list, so a test that expects no
  // rows cannot pass on an error. The default "{}" leaves the period to the report.
  std::vector<std::string> breaches(std::string_view today, std::string_view params = "{}") {
    auto result = depot.report_on(driving_time_breaches, today, params);
    if (!result) {
      ADD_FAILURE() << body(result.error());
      return {};
    }
    return row_texts(*result);
  }
  // Must follow the cell order and the " | " separator of row_texts; a duration ends in "s", as in
  // "34200s".
  std::string line(std::uint64_t who, std::string_view date, std::string_view article, std::string_view breach,
                   std::int64_t measured) {
    return ref_text(who) + " | " + std::string(date) + " | " + std::string(article) + " | " + std::string(breach) +
           " | " + std::to_string(measured) + "s";
  }

  // Must stay above anna and bert: members are initialised in the order they are declared, and
  // both are made through the depot.
  Depot depot;
  std::uint64_t anna = depot.relation("Anna");
  std::uint64_t bert = depot.relation("Bert");
};

// Each day is 9.5 hours, 34200 seconds: over nine but under ten. The first two long days pass, the
// third and fourth are listed, each with its own driving and not the week's total.
TEST_F(DrivingTime, TheThirdLongDayOfAWeekAndEveryOneAfterIt) {
  // Monday 2 March 2026 opens the week.
  for (const char* date : {"2026-03-02", "2026-03-04", "2026-03-06", "2026-03-07"}) drive(anna, date, 9 * kHour + 1800);
  EXPECT_EQ(breaches("2026-03-08"),
            (std::vector<std::string>{
                line(anna, "2026-03-06", "561/2006 art. 6 lid 1", "daily driving over 9 hours a third time in the week", 34200),
                line(anna, "2026-03-07", "561/2006 art. 6 lid 1", "daily driving over 9 hours a third time in the week", 34200)}));
}

TEST_F(DrivingTime, LimitsAreExactToTheSecond) {
  struct Case {
    const char* name;
    std::int64_t driving;
    std::optional<std::int64_t> rest;
    std::vector<std::string> breaches;  // of the one day, as article and text
  };
  // Each limit is tried on both sides: 36000 seconds is exactly ten hours and passes, 36001 does
  // not; 32400 is exactly nine hours of rest and passes, 32399 does not. The ten-hour day is over
  // nine hours too, but as the only one in its week it is no breach.
  const std::vector<Case> cases = {
      {"ten hours is no day over ten", 36000, std::nullopt, {}},
      {"a second more is", 36001, std::nullopt, {"561/2006 art. 6 lid 1|daily driving over 10 hours"}},
      {"a rest of nine hours is reduced, not short", 3600, 32400, {}},
      {"a second less is short", 3600, 32399, {"561/2006 art. 4 sub g, art. 8|daily rest under 9 hours"}},
      {"eleven hours is a regular rest", 3600, 39600, {}},
      {"without driving no rest is tested", 0, 60, {}},
  };
  // One driver a case: each driver's days are checked on their own.
  std::vector<std::uint64_t> drivers;
  for (const Case& c : cases) {
    drivers.push_back(depot.relation(c.name));
    drive(drivers.back(), "2026-03-03", c.driving, c.rest);
  }
  auto result = depot.report_on(driving_time_breaches, "2026-03-03");
  ASSERT_TRUE(result);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::vector<std::string> found;
    // The report covers all drivers at once, so the rows are sorted out by the driver in the first
    // cell; the third and fourth hold the article and the text.
    for (const auto& row : result->rows)
      if (row[0] == ref(drivers[k])) found.push_back(std::string(cell_text(row[2])) + "|" + std::string(cell_text(row[3])));
    EXPECT_EQ(found, cases[k].breaches) << cases[k].name;
  }
}

// Neither row breaks the driving limit alone: 18000 + 19800 = 37800 seconds, over 36000. The rest
// of eight hours would be short, but the ten hours of the other row count for the day, so no rest
// breach is expected.
TEST_F(DrivingTime, RowsOfOneDayAddUpAndTheirLongestRestCounts) {
  drive(anna, "2026-03-03", 5 * kHour, 8 * kHour);
  drive(anna, "2026-03-03", 5 * kHour + 1800, 10 * kHour);
  EXPECT_EQ(breaches("2026-03-03"),
            (std::vector<std::string>{line(anna, "2026-03-03", "561/2006 art. 6 lid 1", "daily driving over 10 hours", 37800)}));
}

// Ten hours lies between the nine and eleven hours of a reduced rest. Three of these are allowed
// in a week; the fourth is listed with the rest itself, 36000 seconds, as the measured value.
TEST_F(DrivingTime, TheFourthReducedRestOfAWeek) {
  for (const char* date : {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05"}) drive(anna, date, 8 * kHour, 10 * kHour);
  EXPECT_EQ(breaches("2026-03-08"),
            (std::vector<std::string>{
                line(anna, "2026-03-05", "561/2006 art. 8 lid 4", "a fourth reduced daily rest in the week", 36000)}));
}

TEST_F(DrivingTime, AWeekOverFiftySixHoursIsDatedItsSundayOrTheLastDay) {
  for (const char* date : {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07"})
    drive(anna, date, 9 * kHour + 1800);
  // 57 hours, five of them long days: three long-day breaches as well.
  const std::vector<std::string> to_sunday = breaches("2026-03-08");
  // The third to the sixth long day give four rows and the week gives the fifth, which stands last
  // because its date is the Sunday.
  ASSERT_EQ(to_sunday.size(), 5u);
  EXPECT_EQ(to_sunday.back(), line(anna, "2026-03-08", "561/2006 art. 6 lid 2", "weekly driving over 56 hours", 57 * kHour));
  // With the period ending on Saturday the week is cut short, so its breach takes that last day as
  // its date.
  const std::vector<std::string> to_saturday = breaches("2026-03-07");
  EXPECT_EQ(to_saturday.back(), line(anna, "2026-03-07", "561/2006 art. 6 lid 2", "weekly driving over 56 hours", 57 * kHour));
}

// No day breaks a limit of its own here and neither week passes 56 hours; only the sum of 50 + 45
// = 95 hours does. If the report read no further back than "from", it would see 45 hours and find
// nothing.
TEST_F(DrivingTime, TwoWeeksOverNinetyHoursCountTheWeekBeforeThePeriod) {
  // 50 hours in the week of 23 February (before the period), 45 in the week of 2 March.
  for (const char* date : {"2026-02-23", "2026-02-24", "2026-02-25", "2026-02-26", "2026-02-27"}) drive(anna, date, 10 * kHour);
  for (const char* date : {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06"}) drive(anna, date, 9 * kHour);
  EXPECT_EQ(breaches("2026-03-08", R"({"from": "2026-03-02"})"),
            (std::vector<std::string>{line(anna, "2026-03-08", "561/2006 art. 6 lid 3",
                                           "driving over 90 hours in two consecutive weeks", 95 * kHour)}));
}

// Seven days of 13 hours make 91. The nine rows are seven days over ten hours and the two weekly
// breaches, so a day over ten hours is not listed as a third long day as well. On the shared
// Sunday the day's row comes first, then the 56-hour limit, then the 90-hour one.
TEST_F(DrivingTime, OneWeekOverNinetyHoursBreaksBothWeeklyLimits) {
  for (const char* date : {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08"})
    drive(anna, date, 13 * kHour);
  const std::vector<std::string> found = breaches("2026-03-08", R"({"from": "2026-03-02", "to": "2026-03-08"})");
  ASSERT_EQ(found.size(), 9u);
  EXPECT_EQ(found[7], line(anna, "2026-03-08", "561/2006 art. 6 lid 2", "weekly driving over 56 hours", 91 * kHour));
  EXPECT_EQ(found[8], line(anna, "2026-03-08", "561/2006 art. 6 lid 3", "driving over 90 hours in two consecutive weeks", 91 * kHour));
}

TEST_F(DrivingTime, DaysBeforeThePeriodCountButAreNotListed) {
  // The default period is the 28 days ending today: 2026-03-05 back to 2026-02-06.
  drive(anna, "2026-02-04", 11 * kHour);             // before the period: no breach of its own
  // The long days before the period still count towards the third: with Monday and Friday,
  // Saturday makes three. The 11-hour Wednesday is not among them, or Friday would already be the
  // third and be listed.
  drive(anna, "2026-02-02", 9 * kHour + 1);          // Monday of that week
  drive(anna, "2026-02-06", 9 * kHour + 1);          // Friday, the first day of the period
  drive(anna, "2026-02-07", 9 * kHour + 1);          // the third long day of the week
  EXPECT_EQ(breaches("2026-03-05"),
            (std::vector<std::string>{
                line(anna, "2026-02-07", "561/2006 art. 6 lid 1", "daily driving over 9 hours a third time in the week", 32401)}));
}

// Rows go in out of order to show that the answer is sorted by date and then by driver. Within one
// driver's day the driving breach precedes the rest breach.
TEST_F(DrivingTime, BreachesOfOneDateStandByDriver) {
  drive(bert, "2026-03-03", 11 * kHour, 8 * kHour);
  drive(anna, "2026-03-03", 11 * kHour);
  drive(anna, "2026-03-02", 11 * kHour);
  EXPECT_EQ(breaches("2026-03-04"),
            (std::vector<std::string>{
                line(anna, "2026-03-02", "561/2006 art. 6 lid 1", "daily driving over 10 hours", 39600),
                line(anna, "2026-03-03", "561/2006 art. 6 lid 1", "daily driving over 10 hours", 39600),
                line(bert, "2026-03-03", "561/2006 art. 6 lid 1", "daily driving over 10 hours", 39600),
                line(bert, "2026-03-03", "561/2006 art. 4 sub g, art. 8", "daily rest under 9 hours", 28800)}));
}

// Durations are any 64-bit numbers of seconds: a day's, a week's or two weeks' driving
// beyond that range is refused as too large on the measured column.
TEST_F(DrivingTime, DrivingBeyondSixtyFourBitsIsTooLarge) {
  // Half the maximum rounds down to 2^62 - 1, so this is 2^62. One such value fits; two add up to
  // 2^63, one more than the type can hold.
  const std::int64_t over_half = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  struct Case {
    const char* what;
    std::vector<const char*> days;  // each driven over half the range
    const char* from;
    const char* to;
  };
  // Each case overflows at a different sum: the day, the week, then the pair of weeks, whose first
  // half lies before "from". The cases share one driver, so their dates are months apart to keep
  // earlier rows out of the later sums.
  const Case cases[] = {
      {"two rows of one day", {"2026-01-14", "2026-01-14"}, "2026-01-12", "2026-01-18"},
      {"two days of one week", {"2026-05-12", "2026-05-14"}, "2026-05-11", "2026-05-17"},
      {"two consecutive weeks", {"2026-09-09", "2026-09-16"}, "2026-09-14", "2026-09-20"},
  };
  for (const Case& c : cases) {
    for (const char* date : c.days) drive(anna, date, over_half);
    auto result = depot.report_on(driving_time_breaches, "2026-12-31",
                                  std::string(R"({"from": ")") + c.from + R"(", "to": ")" + c.to + R"("})");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(body(result.error()), R"({"code":"invalid","params":{"why":"too large"},"column":"measured"})") << c.what;
  }
}

TEST_F(DrivingTime, Refusals) {
  // Both dates are bad and only "to" is reported, so it is the first to be checked.
  auto bad_to = depot.report_on(driving_time_breaches, "2026-03-04", R"({"to": "4 March", "from": "nonsense"})");
  ASSERT_FALSE(bad_to);
  EXPECT_EQ(bad_to.error().column(), "to");
  auto bad_from = depot.report_on(driving_time_breaches, "2026-03-04", R"({"from": "2026-02-30"})");
  ASSERT_FALSE(bad_from);
  EXPECT_EQ(bad_from.error().column(), "from");

  // A driving_time table without its rest column is refused as missing. The depot's release has
  // that column, so the call is put together by hand on a smaller one.
  logic_test::SmallAdministration without_rest(R"({"driving_time": {"columns": {
      "driver": {"type": "Integer"}, "date": {"type": "Date"}, "driving": {"type": "Duration"}}}})");
  const boost::json::object none;
  const ReadTransaction read = without_rest.read();
  const ReportCall call{"en", read, without_rest.state, *without_rest.engine, "report", none, day_number("2026-03-04")};
  auto missing = driving_time_breaches(call);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

TEST_F(DrivingTime, RunsThroughTheReportRunner) {
  drive(anna, "2026-03-03", 11 * kHour);
  // Called by name, the report gives JSON: the driver is a bare id and the duration a plain number
  // of seconds, without the "s" of the text form.
  auto answer = depot.report("driving_time_breaches", R"({"from": "2026-03-01", "to": "2026-03-31"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize((*answer)["rows"]),
            "[[" + std::to_string(anna) + R"(,"2026-03-03","561/2006 art. 6 lid 1","daily driving over 10 hours",39600]])");
}

}  // namespace
}  // namespace tarnivel
