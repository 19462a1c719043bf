/*
 * Checks what planning derives and refuses when shifts, attendance and unavailability are stored:
 * a shift's day and hours, worked time and overtime, and clashes in an employee's time. Each test
 * writes rows through the books of its fixture, then compares the derived cells as words or the
 * refusal as an exact body. Rows pile up within a test, so the order of inserts matters: a new
 * shift is judged against the shifts and unavailability stored before it.
 */
#include "logic/staff/planning_records.h"

#include <gtest/gtest.h>

#include "logic/staff/planning_fixture.h"

namespace tarnivel::planning_records_test {
namespace {

using namespace planning_test;

class PlanningRecords : public ::testing::Test {
 protected:
  Planning books;

  static std::string refusal(std::string_view column, std::string_view why, std::string_view type) {
    return invalid_body(column, why, type);
  }
  // Sets the step but no last day: the tests rely on a period from January or February still
  // repeating in March.
  Value weekly() {
    RecurrenceData recurrence;
    recurrence.every = 1;
    recurrence.unit = TimeUnit::Week;
    return Value::Recurrence{recurrence};
  }
  Value daily() {
    RecurrenceData recurrence;
    recurrence.every = 1;
    recurrence.unit = TimeUnit::Day;
    return Value::Recurrence{recurrence};
  }
};

// Hours are end minus start minus break, cut to whole seconds and held at zero. In the first case
// 08:00 to 16:30 is 30600 s, less a break of 1800 s, which leaves 28800 s; in the second a break
// of 7200 s outweighs 3600 s and gives 0 s. A null break takes nothing off.
TEST_F(PlanningRecords, ShiftsDeriveTheirDayAndHours) {
  struct Case {
    const char* name;
    Value start, end, pause;
    const char* hours;
    const char* date;
  } cases[] = {
      {"a day with a break", at("2026-03-02", 8), at("2026-03-02", 16, 30), Value::Duration{1800}, "28800s", "2026-03-02"},
      {"a break longer than the shift", at("2026-03-03", 8), at("2026-03-03", 9), Value::Duration{7200}, "0s", "2026-03-03"},
      {"a fraction of a second dropped", at("2026-03-04", 8), Value::Timestamp{local("2026-03-04", 8) + 59'900'000},
       Value(), "59s", "2026-03-04"},
      {"a night shift counts for its first day", at("2026-03-05", 22), at("2026-03-06", 6), Value(), "28800s", "2026-03-05"},
      {"an empty shift", at("2026-03-07", 8), at("2026-03-07", 8), Value(), "0s", "2026-03-07"},
  };
  for (const Case& c : cases) {
    // The cases share one employee, so they must not overlap: the night shift ends at 06:00 on 6
    // March and the next case starts on 7 March.
    auto [answer, id] = books.shift(books.anna, c.start, c.end, {{"break", c.pause}});
    ASSERT_TRUE(answer) << c.name << ": " << body(answer.error());
    EXPECT_EQ(cell_words(books.cell_of("shift", id, "hours")), c.hours) << c.name;
    EXPECT_EQ(cell_words(books.cell_of("shift", id, "date")), c.date) << c.name;
  }

  // The day is kept when the shift moves; the hours follow.
  const std::uint64_t moved = books.shift(books.bert, at("2026-03-02", 8), at("2026-03-02", 12)).second;
  // Both times go in one change. The hours fall from 14400 s to 7200 s, while the date still reads
  // 2 March, so it need not be the day of the start.
  ASSERT_TRUE(books.change("shift", moved, {{"start", at("2026-03-03", 8)}, {"end", at("2026-03-03", 10)}}));
  EXPECT_EQ(books.cell_of("shift", moved, "date"), day("2026-03-02"));
  EXPECT_EQ(books.cell_of("shift", moved, "hours"), Value::Duration{7200});

  auto backwards = books.shift(books.bert, at("2026-03-10", 12), at("2026-03-10", 8)).first;
  ASSERT_FALSE(backwards);
  EXPECT_EQ(body(backwards.error()), refusal("end", "the shift ends before it starts", "Timestamp"));
  // A shift without times is left alone.
  auto untimed = books.add("shift", {{"employee", ref(books.bert)}});
  ASSERT_TRUE(untimed.first);
  EXPECT_TRUE(books.cell_of("shift", untimed.second, "hours").is_null());
}

// A shift takes in its start but not its end: after 08:00 to 12:00 the next may begin at 12:00,
// while one from 11:59 shares a minute and is refused.
TEST_F(PlanningRecords, AnEmployeeWorksOneShiftAtATime) {
  const std::string twice = refusal("employee", "the employee has another shift at this time", "Reference");
  ASSERT_TRUE(books.shift(books.anna, at("2026-03-02", 8), at("2026-03-02", 12)).first);
  EXPECT_TRUE(books.shift(books.anna, at("2026-03-02", 12), at("2026-03-02", 16)).first);
  auto overlapping = books.shift(books.anna, at("2026-03-02", 11, 59), at("2026-03-02", 13)).first;
  ASSERT_FALSE(overlapping);
  EXPECT_EQ(body(overlapping.error()), twice);
  // Another employee, or a cancelled shift, is no conflict either way.
  EXPECT_TRUE(books.shift(books.bert, at("2026-03-02", 8), at("2026-03-02", 12)).first);
  const Value cancelled = books.choice("shift", "state", "cancelled");
  EXPECT_TRUE(books.shift(books.anna, at("2026-03-02", 9), at("2026-03-02", 10), {{"state", cancelled}}).first);
  EXPECT_TRUE(books.shift(books.bert, at("2026-03-02", 9), at("2026-03-02", 10), {{"state", cancelled}}).first);
}

TEST_F(PlanningRecords, UnavailabilityRefusesShiftsItCovers) {
  const std::string unavailable = refusal("employee", "the employee is unavailable at this time", "Reference");
  // Weekly from Monday 2 February 21:00 to 23:00; Monday 2 March 22:00 falls in it.
  books.insert("unavailability", {{"employee", ref(books.anna)}, {"from", at("2026-02-02", 21)},
                                  {"to", at("2026-02-02", 23)}, {"recurrence", weekly()}});
  // 2 March is four weeks after 2 February, so the period returns and shares 22:00 to 23:00 with
  // this shift. One shared hour refuses the whole shift.
  auto night = books.shift(books.anna, at("2026-03-02", 22), at("2026-03-03", 6)).first;
  ASSERT_FALSE(night);
  EXPECT_EQ(body(night.error()), unavailable);
  EXPECT_TRUE(books.shift(books.anna, at("2026-03-03", 22), at("2026-03-04", 6)).first);  // Tuesday

  // Daily from 23:00 to 02:00: the evening before reaches into a shift from 01:00.
  books.insert("unavailability", {{"employee", ref(books.bert)}, {"from", at("2026-01-01", 23)},
                                  {"to", at("2026-01-02", 2)}, {"recurrence", daily()}});
  // The repetition that covers this shift began on 9 March at 23:00. Trying only periods that
  // start on the shift's own day would miss it. The next shift starts at 02:00, just as that
  // repetition ends, and is accepted.
  EXPECT_FALSE(books.shift(books.bert, at("2026-03-10", 1), at("2026-03-10", 5)).first);
  EXPECT_TRUE(books.shift(books.bert, at("2026-03-10", 2), at("2026-03-10", 22)).first);

  // Once, and without an end: the one covers, the other never does.
  const std::uint64_t carla = books.insert("relation", {{"name", text("Carla")}});
  books.insert("unavailability", {{"employee", ref(carla)}, {"from", at("2026-04-01", 12)}, {"to", at("2026-04-01", 14)}});
  books.insert("unavailability", {{"employee", ref(carla)}, {"from", at("2026-04-02", 0)}});
  EXPECT_FALSE(books.shift(carla, at("2026-04-01", 13), at("2026-04-01", 17)).first);
  EXPECT_TRUE(books.shift(carla, at("2026-04-01", 14), at("2026-04-01", 18)).first);
  EXPECT_TRUE(books.shift(carla, at("2026-04-02", 8), at("2026-04-02", 12)).first);

  // Recurrences are tried day by day over the shift: a shift of more than ten years is
  // refused rather than bought with that many days of work inside the commit.
  auto decade = books.shift(carla, at("2030-01-01", 8), at("2040-01-10", 8)).first;
  // 1 January 2030 and 10 January 2040 lie 3661 days apart, past the bound of 3660. Neither of
  // Carla's records repeats, so the bound holds even without a recurrence to try, and the refusal
  // names the end instead of the employee.
  ASSERT_FALSE(decade);
  EXPECT_EQ(body(decade.error()), refusal("end", "more than 3660 days", "Timestamp"));
}

// Overtime is the worked time beyond the linked shift's hours, never below zero. 08:00 to 16:30 is
// 30600 s against 28800 s, so 1800 s wait for approval; until 15:30 it is 27000 s, which gives 0 s
// and nothing to approve. Without a shift the overtime stays null, written as "-", rather than
// zero.
TEST_F(PlanningRecords, AttendanceDerivesWorkedTimeAndOvertime) {
  const std::uint64_t shift = books.shift(books.anna, at("2026-03-02", 8), at("2026-03-02", 16)).second;  // 28800 s
  struct Case {
    const char* name;
    Value check_out;
    Value shift;
    const char* worked;
    const char* overtime;
    const char* state;
  } cases[] = {
      {"out at check-in", at("2026-03-02", 8), Value(), "0s", "-", "none"},
      {"beyond the shift", at("2026-03-02", 16, 30), ref(shift), "30600s", "1800s", "to_approve"},
      {"within the shift", at("2026-03-02", 15, 30), ref(shift), "27000s", "0s", "none"},
  };
  // The three records share an employee and a check-in time. They are accepted side by side
  // because each has a check-out: closed records may overlap, unlike shifts.
  for (const Case& c : cases) {
    auto [answer, id] = books.add("attendance", {{"employee", ref(books.anna)}, {"check_in", at("2026-03-02", 8)},
                                                 {"check_out", c.check_out}, {"shift", c.shift}});
    ASSERT_TRUE(answer) << c.name << ": " << body(answer.error());
    EXPECT_EQ(cell_words(books.cell_of("attendance", id, "worked")), c.worked) << c.name;
    EXPECT_EQ(cell_words(books.cell_of("attendance", id, "overtime")), c.overtime) << c.name;
    EXPECT_EQ(books.choice_of("attendance", id, "overtime_state"), c.state) << c.name;
  }

  auto backwards = books.add("attendance", {{"employee", ref(books.anna)}, {"check_in", at("2026-03-03", 9)},
                                            {"check_out", at("2026-03-03", 8)}}).first;
  ASSERT_FALSE(backwards);
  EXPECT_EQ(body(backwards.error()), refusal("check_out", "the check-out is before the check-in", "Timestamp"));

  // One open record per employee.
  ASSERT_TRUE(books.add("attendance", {{"employee", ref(books.anna)}, {"check_in", at("2026-03-04", 9)}}).first);
  auto again = books.add("attendance", {{"employee", ref(books.anna)}, {"check_in", at("2026-03-04", 10)}}).first;
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), refusal("check_in", "the employee is checked in already", "Timestamp"));
  EXPECT_TRUE(books.add("attendance", {{"employee", ref(books.bert)}, {"check_in", at("2026-03-04", 10)}}).first);
}

}  // namespace
}  // namespace tarnivel
