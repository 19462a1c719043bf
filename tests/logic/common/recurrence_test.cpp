/*
 * Pins down, with tables of dates, how repeating schedules step through the calendar. Dates are
 * written as text, turned into day numbers and compared in one loop per table, which prints the
 * name of a failing case. The two main questions treat short months differently: for a schedule
 * from 31 January, next_occurrence answers 30 April, while recurs_on says that 30 April is no day
 * of it. The last test goes the other way and works out a schedule's start from its earlier days,
 * which are offered newest first for as long as the search asks for more.
 */
#include "logic/common/recurrence.h"

#include <gtest/gtest.h>

#include <vector>

#include "types/time.h"

namespace tarnivel::recurrence_test {
namespace {

// The text must be a valid date, as the parsed result is used without a test.
std::int32_t day(const char* text) { return *parse_date(text); }

// Weekdays are bits counted from Monday, so Thursday is bit 3 and Sunday bit 6. The value 0x80
// used below is bit 7, one past Sunday, and selects no day.
constexpr std::uint8_t kMonday = 1 << 0;
constexpr std::uint8_t kThursday = 1 << 3;

// Without weekdays a weekly schedule follows the weekday of its start, and without until it has no
// end.
RecurrenceData every(std::uint16_t n, TimeUnit unit, std::uint8_t weekdays = 0,
                     std::optional<std::int32_t> until = std::nullopt) {
  return RecurrenceData{n, unit, weekdays, until};
}

// The answer lies strictly after the given day, unless the start itself is later and is then the
// answer. Its first member tells whether that day is still within until; the day is filled in
// either way.
TEST(NextOccurrence, Cases) {
  struct Case {
    const char* name;
    RecurrenceData recurrence;
    const char* start;
    const char* after;
    Occurrence expected;
  };
  // Steps are counted from the start and not from the previous answer. Every 3 months from 30
  // November gives 28 February, then 30 May and not 28 May. Every 3 days from 1 January gives 4, 7
  // and 10 January; asked for a day after the 10th, the answer is the 13th.
  const Case cases[] = {
      {"fortnightly Monday and Thursday: the Thursday of the start week",
       every(2, TimeUnit::Week, kMonday | kThursday), "2026-03-02", "2026-03-02", {true, day("2026-03-05")}},
      {"after that Thursday: the Monday two weeks after the start",
       every(2, TimeUnit::Week, kMonday | kThursday), "2026-03-02", "2026-03-05", {true, day("2026-03-16")}},
      {"monthly clamps each month from the start's day", every(1, TimeUnit::Month), "2026-01-31",
       "2026-03-01", {true, day("2026-03-31")}},
      {"monthly from the 31st in a month of 30 days", every(1, TimeUnit::Month), "2026-01-31", "2026-04-01",
       {true, day("2026-04-30")}},
      {"monthly from the 31st after a clamped month", every(1, TimeUnit::Month), "2026-01-31", "2026-04-30",
       {true, day("2026-05-31")}},
      {"every 3 months from the 30th", every(3, TimeUnit::Month), "2025-11-30", "2026-03-01",
       {true, day("2026-05-30")}},
      {"yearly from 29 February, past a clamped year", every(1, TimeUnit::Year), "2024-02-29", "2027-03-01",
       {true, day("2028-02-29")}},
      {"a start after the day is the answer itself", every(1, TimeUnit::Month), "2026-05-10", "2026-01-01",
       {true, day("2026-05-10")}},
      {"every 0 is every 1", every(0, TimeUnit::Day), "2026-01-01", "2026-01-01", {true, day("2026-01-02")}},
      {"daily every 3 jumps to the first step past", every(3, TimeUnit::Day), "2026-01-01", "2026-01-10",
       {true, day("2026-01-13")}},
      {"weekly without weekdays steps whole weeks", every(1, TimeUnit::Week), "2026-03-05", "2026-03-05",
       {true, day("2026-03-12")}},
      {"yearly from 29 February", every(1, TimeUnit::Year), "2024-02-29", "2025-01-01",
       {true, day("2025-02-28")}},
      {"an occurrence after until is given, not within", every(1, TimeUnit::Month, 0, day("2026-02-15")),
       "2026-01-20", "2026-01-20", {false, day("2026-02-20")}},
      {"until itself is within", every(1, TimeUnit::Day, 0, day("2026-01-02")), "2026-01-01", "2026-01-01",
       {true, day("2026-01-02")}},
      {"weekdays never before the start", every(1, TimeUnit::Week, kMonday), "2026-03-05", "2026-02-20",
       {true, day("2026-03-09")}},
      {"weekdays from a start months later", every(1, TimeUnit::Week, kMonday), "2026-09-03", "2026-01-01",
       {true, day("2026-09-07")}},
      {"weekdays past Sunday are no choice: whole weeks", every(1, TimeUnit::Week, 0x80), "2026-03-05",
       "2026-03-05", {true, day("2026-03-12")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_occurrence(c.recurrence, day(c.start), day(c.after)), c.expected) << c.name;
  }
}

// The start lies 40 days before the largest day number, so a second monthly step would already
// pass it, while the day asked for is later than last - 1. What counts is that the call returns at
// all; the expectation merely bounds the day.
TEST(NextOccurrence, TheEndOfTheDayRangeDoesNotLoop) {
  const std::int32_t last = std::numeric_limits<std::int32_t>::max();
  Occurrence next = next_occurrence(every(1, TimeUnit::Month), last - 40, last - 1);
  EXPECT_LE(next.day, last);
}

TEST(RecursOn, Cases) {
  struct Case {
    const char* name;
    RecurrenceData recurrence;
    const char* start;
    const char* day;
    bool expected;
  };
  // On and off weeks run from Monday to Sunday, counted from the week that holds the start. With a
  // start on Thursday 5 March, the week of 2 March is on, so 9 and 12 March are off and 16 and 19
  // March are on again. Counting 14 days from the start would wrongly put Monday 9 March in an on
  // week.
  const RecurrenceData fortnightly = every(2, TimeUnit::Week, kMonday | kThursday);
  const Case cases[] = {
      // Fortnightly on Monday and Thursday, starting on Thursday 2026-03-05.
      {"the start Thursday", fortnightly, "2026-03-05", "2026-03-05", true},
      {"the Monday of the start week lies before the start", fortnightly, "2026-03-05", "2026-03-02", false},
      {"the Monday a week later is an off week", fortnightly, "2026-03-05", "2026-03-09", false},
      {"the Thursday a week later is an off week", fortnightly, "2026-03-05", "2026-03-12", false},
      {"the Monday two weeks later", fortnightly, "2026-03-05", "2026-03-16", true},
      {"the Thursday two weeks later", fortnightly, "2026-03-05", "2026-03-19", true},
      {"a Tuesday", fortnightly, "2026-03-05", "2026-03-17", false},
      {"no weekdays: the start's weekday", every(1, TimeUnit::Week), "2026-03-05", "2026-03-12", true},
      {"no weekdays: not another day", every(1, TimeUnit::Week), "2026-03-05", "2026-03-13", false},
      {"monthly from 31 January: not in February", every(1, TimeUnit::Month), "2026-01-31", "2026-02-28", false},
      {"monthly from 31 January: 31 March", every(1, TimeUnit::Month), "2026-01-31", "2026-03-31", true},
      {"monthly from 31 January: not in April", every(1, TimeUnit::Month), "2026-01-31", "2026-04-30", false},
      {"every 2 months: not the next", every(2, TimeUnit::Month), "2026-01-15", "2026-02-15", false},
      {"every 2 months: the one after", every(2, TimeUnit::Month), "2026-01-15", "2026-03-15", true},
      {"yearly from 29 February: a leap year", every(1, TimeUnit::Year), "2024-02-29", "2028-02-29", true},
      {"yearly from 29 February: not 28 February", every(1, TimeUnit::Year), "2024-02-29", "2025-02-28", false},
      {"every 0 days is every day", every(0, TimeUnit::Day), "2026-01-01", "2026-01-05", true},
      {"every 3 days", every(3, TimeUnit::Day), "2026-01-01", "2026-01-05", false},
      {"until itself occurs", every(1, TimeUnit::Day, 0, day("2026-01-05")), "2026-01-01", "2026-01-05", true},
      {"after until never", every(1, TimeUnit::Day, 0, day("2026-01-05")), "2026-01-01", "2026-01-06", false},
      {"before 1970 too", every(1, TimeUnit::Week), "1969-12-25", "1970-01-01", true},
  };
  for (const Case& c : cases) EXPECT_EQ(recurs_on(c.recurrence, day(c.start), day(c.day)), c.expected) << c.name;
}

// A month schedule's start, found from its days newest first: the search stops at the
// first day no step can have clamped, or at a day off the schedule.
TEST(MonthScheduleStart, WalksBackToADayNoStepClamped) {
  struct Case {
    const char* name;
    const char* due;
    // The length of one step; a yearly schedule is given as 12.
    std::uint16_t months;
    std::vector<const char*> earlier;  // newest first
    const char* start;
    // Checked as well as the start, because a search that read the whole history would find some
    // of the same answers.
    std::size_t taken;  // days offered before the search ended
  };
  // 28 February may be a shortened 29th, 30th or 31st, so repeats of it settle nothing and the
  // search goes on until 31 January, the fourth day offered. 15 January cannot lead to 28
  // February, so it ends the search and the due day stays the start. 29 February 2024 is a month's
  // last day too, so one more day is taken: 28 February 2023, which a year on gives the 28th and
  // not the 29th.
  const Case cases[] = {
      {"a day no step clamps needs no history", "2026-03-15", 1, {"2026-02-15"}, "2026-03-15", 0},
      {"the 31st behind many repeats of the due day", "2026-02-28", 1,
       {"2026-02-28", "2026-02-28", "2026-02-28", "2026-01-31", "2025-12-31"}, "2026-01-31", 4},
      {"a day off the schedule ends the search", "2026-02-28", 1, {"2026-01-15", "2025-12-31"}, "2026-02-28", 1},
      {"29 February behind two clamped years, then a 28 February off its schedule", "2027-02-28", 12,
       {"2026-02-28", "2025-02-28", "2024-02-29", "2023-02-28", "2022-02-28"}, "2024-02-29", 4},
      {"the history runs out on a clamped day", "2026-04-30", 1, {"2026-04-30"}, "2026-04-30", 1},
  };
  for (const Case& c : cases) {
    // The search begins with the due day as its answer. It is asked before each offer, so a due
    // day such as 15 March, which no short month can have caused, takes nothing from the history.
    MonthScheduleStart search(day(c.due), c.months);
    std::size_t taken = 0;
    for (const char* earlier : c.earlier) {
      if (!search.wants_more()) break;
      search.offer(day(earlier));
      ++taken;
    }
    // The start may also be asked for when the history ran out first; it is then the oldest day
    // that fitted.
    EXPECT_EQ(search.start(), day(c.start)) << c.name;
    EXPECT_EQ(taken, c.taken) << c.name;
  }
  // From the anchor: each month on that day, or its last day when shorter.
  EXPECT_EQ(add_months_on_anchor(day("2026-02-28"), 1, 31), day("2026-03-31"));
  EXPECT_EQ(add_months_on_anchor(day("2026-03-31"), 1, 31), day("2026-04-30"));
  EXPECT_EQ(add_months_on_anchor(day("2026-01-31"), 1, 30), day("2026-02-28"));
  // The anchor gives back the day that a short month took away: twelve months from 28 February
  // 2027 on anchor 29 is 29 February 2028. Stepping from the 28th alone would stay on the 28th.
  EXPECT_EQ(add_months_on_anchor(day("2027-02-28"), 12, 29), day("2028-02-29"));
  // A day lies on its anchor when it is that day of the month, or the month's last day if the
  // month is too short. So 28 February fits 31, but 28 March does not, since March has a 31st.
  EXPECT_TRUE(lies_on_anchor(day("2026-02-28"), 31));
  EXPECT_FALSE(lies_on_anchor(day("2026-03-28"), 31));
  EXPECT_FALSE(lies_on_anchor(day("2026-02-28"), 15));
}

}  // namespace
}  // namespace tarnivel
