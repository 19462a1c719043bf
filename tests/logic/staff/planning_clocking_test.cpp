/*
 * Tests copying a roster to the next period and clocking in and out, by running the actions and
 * reading the shifts and attendance records back. Copies are compared as lines of text per shift,
 * with instants worked out in Amsterdam time. The clock tests work with the real time, so they
 * place their rows around the present moment and check bounds or the kind of value, not an exact
 * time. Several checks take the last row of a table as the newest one, so the order in which rows
 * are made matters.
 */
#include "logic/staff/planning_clocking.h"

#include <gtest/gtest.h>

#include "logic/core/lookups.h"
#include "logic/staff/planning_fixture.h"

namespace tarnivel::planning_clocking_test {
namespace {

using namespace planning_test;

// A day of exactly 24 hours in microseconds: 86400 seconds times 1,000,000. A local day on which
// the clocks change is shorter or longer than this.
constexpr std::int64_t kDay = 86'400'000'000;

class PlanningClocking : public ::testing::Test {
 protected:
  Planning books;

  std::uint64_t roster(std::string_view from, std::string_view to) {
    // The state is left at its default, published, so that the draft state of a copy can be told
    // apart from it.
    return books.insert("roster", {{"from", day(from)}, {"to", day(to)}});
  }
  std::uint64_t shift(std::uint64_t roster_id, std::uint64_t employee, Value start, Value end, std::string_view state) {
    auto [answer, id] = books.shift(employee, std::move(start), std::move(end),
                                    {{"roster", ref(roster_id)}, {"state", books.choice("shift", "state", state)}});
    // The id comes back even when the commit is refused, so the answer is checked before a test
    // goes on with it.
    EXPECT_TRUE(answer) << body(answer.error());
    return id;
  }
  // "employee start end state date" of each shift of the roster, in id order.
  std::vector<std::string> shifts_of(std::uint64_t roster_id) {
    FoundTable t = books.table("shift");
    std::vector<std::string> out;
    for (const Row& row : books.rows("shift")) {
      if (cell(t.table, row, "roster") != ref(roster_id)) continue;
      out.push_back(cell_words(cell(t.table, row, "employee")) + " " + cell_words(cell(t.table, row, "start")) + " " +
                    cell_words(cell(t.table, row, "end")) + " " +
                    std::string(enum_choice_of(t.table, row.values, "state").value_or("?")) + " " +
                    cell_words(cell(t.table, row, "date")));
    }
    return out;
  }
  std::uint64_t copy_of(std::uint64_t roster_id) {
    auto copied = books.run("copy_roster", roster_id);
    EXPECT_TRUE(copied) << (copied ? "" : body(copied.error()));
    // The action's answer is not used for the id; the copy is the roster added last.
    return books.rows("roster").back().id;
  }
};

TEST_F(PlanningClocking, CopyingARosterToTheNextPeriod) {
  // Seven days, from the 16th up to and including the 22nd, so the copy runs from the 23rd to the
  // 29th and each shift moves 7 days.
  const std::uint64_t week = roster("2026-03-16", "2026-03-22");
  shift(week, books.anna, at("2026-03-16", 8), at("2026-03-16", 16), "planned");
  // Taken and swap requested both turn into planned in the copy, while the cancelled shift below
  // is left out: five shifts give four.
  shift(week, books.bert, at("2026-03-17", 8), at("2026-03-17", 12), "taken");
  shift(week, books.anna, at("2026-03-18", 8), at("2026-03-18", 12), "cancelled");
  // Across the change to summer time: the copy keeps its length, an hour later on the clock.
  shift(week, books.bert, at("2026-03-22", 8), at("2026-03-22", 10), "swap_requested");
  // A shift without start counts from the instant 0 in the overlap checks: it has an
  // employee of its own here.
  const std::uint64_t carla = books.insert("relation", {{"name", text("Carla")}});
  // Goes through add, because the shift helper fills in a start each time.
  const std::uint64_t untimed = books.add("shift", {{"roster", ref(week)}, {"employee", ref(carla)},
                                                    {"end", at("2026-03-20", 12)}}).second;
  ASSERT_NE(untimed, 0u);

  const std::uint64_t copy = copy_of(week);
  EXPECT_EQ(books.cell_of("roster", copy, "from"), day("2026-03-23"));
  EXPECT_EQ(books.cell_of("roster", copy, "to"), day("2026-03-29"));
  EXPECT_EQ(books.choice_of("roster", copy, "state"), "draft");
  const std::string anna = ref_text(books.anna), bert = ref_text(books.bert);
  // The third line is written as the old instant plus seven days, and not with at, because the
  // clocks go forward on 2026-03-29: 8:00 to 10:00 becomes 9:00 to 11:00. The shift without a
  // start keeps it empty, gets no date, and only its end moves.
  EXPECT_EQ(shifts_of(copy), (std::vector<std::string>{
                                 anna + " " + cell_words(at("2026-03-23", 8)) + " " + cell_words(at("2026-03-23", 16)) +
                                     " planned 2026-03-23",
                                 bert + " " + cell_words(at("2026-03-24", 8)) + " " + cell_words(at("2026-03-24", 12)) +
                                     " planned 2026-03-24",
                                 bert + " " + cell_words(Value::Timestamp{local("2026-03-22", 8) + 7 * kDay}) + " " +
                                     cell_words(Value::Timestamp{local("2026-03-22", 10) + 7 * kDay}) + " planned 2026-03-29",
                                 ref_text(carla) + " - " + cell_words(at("2026-03-27", 12)) + " planned -"}));
  // The untimed shift was copied last, and without a start there are no hours to work out.
  EXPECT_EQ(cell_words(books.cell_of("shift", books.rows("shift").back().id, "hours")), "-");
  EXPECT_EQ(local_parts_of(local("2026-03-22", 8) + 7 * kDay, amsterdam()).hour, 9);

  // A one-day roster goes to the next day.
  const std::uint64_t single = roster("2026-05-01", "2026-05-01");
  shift(single, books.anna, at("2026-05-01", 8), at("2026-05-01", 9), "planned");
  const std::uint64_t next = copy_of(single);
  EXPECT_EQ(books.cell_of("roster", next, "from"), day("2026-05-02"));
  EXPECT_EQ(books.cell_of("roster", next, "to"), day("2026-05-02"));
  // The roster's length sets the distance: one day long, it moves one day and not a week.
  EXPECT_EQ(books.cell_of("shift", books.rows("shift").back().id, "start"),
            Value::Timestamp{local("2026-05-01", 8) + kDay});
}

TEST_F(PlanningClocking, ACopyThatCollidesIsRefusedWhole) {
  const std::uint64_t week = roster("2026-03-02", "2026-03-08");
  shift(week, books.anna, at("2026-03-02", 8), at("2026-03-02", 16), "planned");
  // The copied shift would run on 9 March from 8 to 16, right across this hour of the same
  // employee.
  books.shift(books.anna, at("2026-03-09", 12), at("2026-03-09", 13));  // already planned next week
  auto answer = books.run("copy_roster", week);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().column(), std::optional<std::string>("employee"));
  // The new roster is made together with its shifts, so one colliding shift takes the roster back
  // as well.
  EXPECT_EQ(books.rows("roster").size(), 1u);
}

TEST_F(PlanningClocking, CheckingOutOnce) {
  // Checked in eight hours ago: checking out is now, and never before the check-in.
  const Value before = now_value();
  const std::uint64_t open = books.insert(
      "attendance", {{"employee", ref(books.anna)},
                     {"check_in", Value::Timestamp{before.get<Value::Timestamp>().micros - 8 * 3'600'000'000}}});
  ASSERT_TRUE(books.run("check_out", open));
  const Value checked_out = books.cell_of("attendance", open, "check_out");
  const auto* out = checked_out.get_if<Value::Timestamp>();
  ASSERT_NE(out, nullptr);
  EXPECT_GE(out->micros, before.get<Value::Timestamp>().micros);
  // Only the kind of value is checked, since the exact duration depends on how long the test
  // takes.
  EXPECT_TRUE(books.cell_of("attendance", open, "worked").is<Value::Duration>());

  // The first check-out stands; a second one is refused with the state the record is in.
  auto again = books.run("check_out", open);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("checked_out"));
}

TEST_F(PlanningClocking, TheClockChecksInAndOut) {
  const std::int64_t now = now_value().get<Value::Timestamp>().micros;
  // From an hour ago until an hour from now, so the shift is running whenever the test is.
  const std::uint64_t running = books.shift(books.anna, Value::Timestamp{now - 3'600'000'000},
                                            Value::Timestamp{now + 3'600'000'000}).second;
  const std::string params = R"({"employee": )" + std::to_string(books.anna) + "}";
  ASSERT_TRUE(books.run("clock", std::nullopt, params));
  const std::uint64_t record = books.only("attendance", "employee", ref(books.anna));
  ASSERT_NE(record, 0u);
  // The default is manual, so app shows that the record came from the clock.
  EXPECT_EQ(books.choice_of("attendance", record, "mode"), "app");
  EXPECT_EQ(books.cell_of("attendance", record, "shift"), ref(running));
  EXPECT_TRUE(books.cell_of("attendance", record, "check_out").is_null());

  // The same call does the opposite when a record is still open: the second closes it, and the
  // third starts a new record and leaves the closed one alone.
  ASSERT_TRUE(books.run("clock", std::nullopt, params));
  EXPECT_TRUE(books.cell_of("attendance", record, "check_out").is<Value::Timestamp>());
  ASSERT_TRUE(books.run("clock", std::nullopt, params));
  EXPECT_EQ(books.rows("attendance").size(), 2u);
  EXPECT_TRUE(books.cell_of("attendance", books.rows("attendance").back().id, "check_out").is_null());

  // Bert has no shift now.
  ASSERT_TRUE(books.run("clock", std::nullopt, R"({"employee": )" + std::to_string(books.bert) + "}"));
  // Checking in works without a running shift; the record then has no link to one.
  EXPECT_TRUE(books.cell_of("attendance", books.only("attendance", "employee", ref(books.bert)), "shift").is_null());

  auto missing = books.run("clock", std::nullopt, "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(body(missing.error()), R"({"code":"required","params":{},"column":"employee"})");
  auto wrong = books.run("clock", std::nullopt, R"({"employee": "Anna"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(body(wrong.error()), R"({"code":"invalid","params":{"why":"an id"},"column":"employee"})");
}

}  // namespace
}  // namespace tarnivel
