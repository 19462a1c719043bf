/*
 * Runs two planning reports over rows the tests write: planned against contract time per employee
 * of a roster, and a register of worked time, rest and week totals per attendance record. The
 * fixture's helpers store contracts and attendance, run a report on a chosen day and turn its rows
 * into text. Whole lists are mostly compared, so the order and number of rows count as much as
 * their values.
 */
#include "logic/staff/planning_reports.h"

#include <gtest/gtest.h>

#include "logic/staff/planning_fixture.h"

namespace tarnivel::planning_reports_test {
namespace {

using namespace planning_test;

class PlanningReports : public ::testing::Test {
 protected:
  Planning books;

  void contract(std::uint64_t employee, std::string_view from, std::optional<std::string_view> to, std::int64_t seconds) {
    books.insert("contract", {{"relation", ref(employee)},
                              {"valid", Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt}},
                              {"hours_per_week", Value::Duration{seconds}}});
  }
  // ASSERT cannot be used in a function that returns a value, so a refused report is noted and
  // gives an empty list, on which the caller's comparison fails too.
  std::vector<std::string> planned(std::uint64_t roster) {
    auto result = books.report_on(planned_versus_contract, "2026-03-01", R"({"roster": )" + std::to_string(roster) + "}");
    EXPECT_TRUE(result) << (result ? "" : body(result.error()));
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
  void attended(std::uint64_t employee, Value in, Value out) {
    books.insert("attendance", {{"employee", ref(employee)}, {"check_in", std::move(in)}, {"check_out", std::move(out)}});
  }
  std::vector<std::string> register_of(std::string_view today, std::string_view params) {
    auto result = books.report_on(working_time_register, today, params);
    EXPECT_TRUE(result) << (result ? "" : body(result.error()));
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
};

// A contract that still holds on the roster's first day counts for the full length: Carla's ends
// on 2 March and gives all 36000 s, while Bert's ended on 1 March and gives 0 s. His cancelled
// shift is left out of the 14400 s.
TEST_F(PlanningReports, PlannedAgainstContractHours) {
  const std::uint64_t week = books.insert("roster", {{"from", day("2026-03-02")}, {"to", day("2026-03-08")}});
  const std::uint64_t ten_days = books.insert("roster", {{"from", day("2026-03-09")}, {"to", day("2026-03-18")}});
  const std::uint64_t carla = books.insert("relation", {{"name", text("Carla")}});
  contract(books.anna, "2025-01-01", std::nullopt, 136800);  // 38 hours
  contract(books.bert, "2025-01-01", "2026-03-01", 72000);   // ended the day before
  contract(carla, "2025-01-01", "2026-03-02", 36000);        // ends on the first day
  books.shift(books.anna, at("2026-03-02", 8), at("2026-03-02", 16), {{"roster", ref(week)}});
  books.shift(books.bert, at("2026-03-03", 8), at("2026-03-03", 12), {{"roster", ref(week)}});
  books.shift(books.bert, at("2026-03-04", 8), at("2026-03-04", 12),
              {{"roster", ref(week)}, {"state", books.choice("shift", "state", "cancelled")}});

  EXPECT_EQ(planned(week), (std::vector<std::string>{ref_text(books.anna) + " | 28800s | 136800s | -108000s",
                                                     ref_text(books.bert) + " | 14400s | 0s | 14400s",
                                                     ref_text(carla) + " | 0s | 36000s | -36000s"}));
  // Contract time scales by days over seven: 136800 s x 10 / 7 is 195428.57, cut to 195428 s. The
  // other two have neither a shift in this roster nor a contract on these days, so they get no
  // row.
  EXPECT_EQ(planned(ten_days), (std::vector<std::string>{ref_text(books.anna) + " | 0s | 195428s | -195428s"}));

  auto missing = books.report_on(planned_versus_contract, "2026-03-01", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(body(missing.error()), R"({"code":"required","params":{},"column":"roster"})");
  auto gone = books.report_on(planned_versus_contract, "2026-03-01", R"({"roster": 99})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, 404);
}

// After the times a row holds worked time, rest since the last check-out, the week's total so far,
// and flags for over 12 hours worked, under 11 hours of rest and over 60 hours in the week. A
// limit met exactly raises no flag. On 5 March the open record is passed over, so rest runs from 3
// March 18:00:01 to 05:00, which is 125999 s.
TEST_F(PlanningReports, WorkingTimeRegister) {
  // Week of Monday 2 March, Anna: a 12-hour Monday, Tuesday after exactly 11 hours of
  // rest, an open record that leaves the rest of the next one alone.
  attended(books.anna, at("2026-02-27", 9), at("2026-02-27", 17));   // before the period
  // The rest before this record, 223200 s or 62 hours, reaches back to the check-out of 27
  // February, though that record gets no row.
  attended(books.anna, at("2026-03-02", 7), at("2026-03-02", 19));
  attended(books.anna, at("2026-03-03", 6), at("2026-03-03", 18, 0, 1));
  attended(books.anna, at("2026-03-04", 6), Value());                 // still open
  attended(books.anna, at("2026-03-05", 5), at("2026-03-05", 17));
  // Sunday 22:00 belongs to the week of its check-in.
  attended(books.bert, at("2026-03-08", 22), at("2026-03-09", 6));
  attended(books.bert, at("2026-03-09", 8), at("2026-03-09", 12));

  const std::string anna = ref_text(books.anna), bert = ref_text(books.bert);
  auto t = [](std::string_view date, int hour, int minute = 0, int second = 0) {
    return cell_words(at(date, hour, minute, second));
  };
  EXPECT_EQ(register_of("2026-03-10", R"({"from": "2026-03-02", "to": "2026-03-09"})"),
            (std::vector<std::string>{
                anna + " | " + t("2026-03-02", 7) + " | " + t("2026-03-02", 19) + " | 43200s | 223200s | 43200s | no | no | no",
                anna + " | " + t("2026-03-03", 6) + " | " + t("2026-03-03", 18, 0, 1) +
                    " | 43201s | 39600s | 86401s | yes | no | no",
                anna + " | " + t("2026-03-04", 6) + " | - | 0s | 43199s | 86401s | no | no | no",
                anna + " | " + t("2026-03-05", 5) + " | " + t("2026-03-05", 17) + " | 43200s | 125999s | 129601s | no | no | no",
                bert + " | " + t("2026-03-08", 22) + " | " + t("2026-03-09", 6) + " | 28800s | - | 28800s | no | no | no",
                bert + " | " + t("2026-03-09", 8) + " | " + t("2026-03-09", 12) + " | 14400s | 7200s | 14400s | no | yes | no",
            }));

  // Without arguments: the 28 days that end today.
  EXPECT_EQ(register_of("2026-03-30", "{}").size(), 5u);
  // On 30 March the period goes back to 3 March, which drops the record of 2 March. On 5 April it
  // goes back to 9 March: the night from 8 March ends that day but is listed by its check-in, so
  // one record remains.
  EXPECT_EQ(register_of("2026-04-05", "{}").size(), 1u);
}

TEST_F(PlanningReports, SixtyHoursAWeek) {
  // Five records of 12 hours make exactly 60: not over. The sixth is.
  for (int d = 2; d <= 7; ++d) {
    const std::string date = "2026-03-0" + std::to_string(d);
    attended(books.anna, at(date, 6), at(date, 18));
  }
  // The period shows 6 and 7 March, but the week's total starts on Monday 2 March: 216000 s at the
  // fifth record, 259200 s at the sixth. Counted from the period's first day it would reach 86400
  // s and raise no flag.
  const auto rows = register_of("2026-03-10", R"({"from": "2026-03-06", "to": "2026-03-07"})");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("216000s | no | no | no"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("259200s | no | no | yes"), std::string::npos) << rows[1];
}

}  // namespace
}  // namespace tarnivel
