/*
 * Checks the absence rate and the list of reintegration steps that are due, both run with a fixed
 * date for today so that the expected figures do not change with the clock. The helpers add
 * contracts and absences for two employees, and rate turns the report into one text per row. The
 * absence rate divides weighted sick days by contract days within the period; the other report
 * picks unfinished steps by due date and counts how many days late they are.
 */
#include "logic/staff/hr_absence_reports.h"

#include <gtest/gtest.h>

#include "logic/staff/hr_fixture.h"

namespace tarnivel::hr_absence_reports_test {
namespace {

using namespace hr_test;

class HrAbsenceReports : public ::testing::Test {
 protected:
  Personnel books;
  std::uint64_t anna = books.insert("relation", {{"name", text("Anna")}});
  std::uint64_t bert = books.insert("relation", {{"name", text("Bert")}});

  void contract(std::uint64_t employee, std::string_view from, std::optional<std::string_view> to = std::nullopt) {
    books.insert("contract", {{"relation", ref(employee)},
                              {"valid", Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt}}});
  }
  // The percentage is a fraction, 1 for fully absent and 0.5 for half. Without an end date the
  // absence is still open.
  void absence(std::uint64_t employee, std::string_view from, std::optional<std::string_view> to,
               std::string_view percent = "1", std::string_view kind = "sick") {
    books.insert("absence", {{"relation", ref(employee)}, {"kind", books.choice("absence", "kind", kind)},
                             {"from", day(from)}, {"to", to ? day(*to) : Value()}, {"percentage", percentage(percent)}});
  }
  std::vector<std::string> rate(std::string_view today, std::string_view params) {
    auto result = books.report_on(absence_rate, today, params);
    EXPECT_TRUE(result) << (result ? "" : body(result.error()));
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
};

// Anna is sick from 10 to 14 January, both days included: 5 of 31 days. Bert's contract covers 12
// days of the month, and he has 5 x 0.5 + 7 = 9.5 sick days. The rate is cut off after six
// decimals, not rounded: 9.5 / 12 gives 0.791666. The last row divides the summed days, 14.5 / 43,
// and is not an average of the two rates.
TEST_F(HrAbsenceReports, AbsenceRateWeighsSickDaysByTheirPercentage) {
  const std::string january = R"({"from": "2026-01-01", "to": "2026-01-31"})";
  contract(anna, "2025-06-01");
  absence(anna, "2026-01-10", "2026-01-14");
  EXPECT_EQ(rate("2026-05-06", january),
            (std::vector<std::string>{ref_text(anna) + " | 31 | 5 | 0.16129", "- | 31 | 5 | 0.16129"}));

  // Half-time sick; a still open sickness from the 25th counts 7 days; care counts nothing.
  contract(bert, "2026-01-20", "2026-02-10");
  absence(bert, "2026-01-20", "2026-01-24", "0.5");
  absence(bert, "2026-01-25", std::nullopt);
  absence(bert, "2026-01-20", "2026-01-31", "1", "care");
  EXPECT_EQ(rate("2026-05-06", january),
            (std::vector<std::string>{ref_text(anna) + " | 31 | 5 | 0.16129", ref_text(bert) + " | 12 | 9.5 | 0.791666",
                                      "- | 43 | 14.5 | 0.337209"}));
}

// Anna's contract ended before the period, so her sick days do not count and she gets no row. The
// total row stays, with a dash for the rate because there are no days to divide by.
TEST_F(HrAbsenceReports, AbsenceRateOnlyCountsContractDays) {
  contract(anna, "2025-01-01", "2025-12-31");
  absence(anna, "2026-01-05", "2026-01-06");
  EXPECT_EQ(rate("2026-05-06", R"({"from": "2026-01-01", "to": "2026-01-31"})"),
            (std::vector<std::string>{"- | 0 | 0 | -"}));
  // Without arguments: 1 January of today's year up to today.
  contract(bert, "2020-01-01");
  // From 1 January up to and including 6 May is 31 + 28 + 31 + 30 + 6 = 126 days.
  EXPECT_EQ(rate("2026-05-06", "{}"), (std::vector<std::string>{ref_text(bert) + " | 126 | 0 | 0", "- | 126 | 0 | 0"}));

  auto wrong = books.report_on(absence_rate, "2026-05-06", R"({"to": 5})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().column(), std::optional<std::string>("to"));
}

TEST_F(HrAbsenceReports, ReintegrationStepsDue) {
  const std::uint64_t open = books.insert("absence_case", {{"employee", ref(anna)}, {"started", day("2026-01-05")}});
  const std::uint64_t partly = books.insert("absence_case", {{"employee", ref(bert)}, {"started", day("2026-01-05")},
                                                             {"state", books.choice("absence_case", "state", "partly_recovered")}});
  const std::uint64_t closed = books.insert("absence_case", {{"employee", ref(bert)}, {"started", day("2025-06-01")},
                                                             {"state", books.choice("absence_case", "state", "closed")}});
  // The first step of the open case is done.
  FoundTable steps = books.table("reintegration_step");
  // The test inserted no steps for this case: they came with the case itself, so the first one has
  // to be looked up before it can be marked as done.
  for (const Row& row : books.rows("reintegration_step"))
    if (cell(steps.table, row, "case") == ref(open) && is_choice(steps.table, row.values, "step", "problem_analysis")) {
      ASSERT_TRUE(books.change("reintegration_step", row.id, {{"done_on", day("2026-02-10")}}));
    }
  // Overdue and not done, but its case is closed, so it must appear in neither list.
  books.insert("reintegration_step", {{"case", ref(closed)}, {"step", books.choice("reintegration_step", "step", "other")},
                                      {"due", day("2026-01-01")}});

  // On 10 March until 1 March: the partly recovered case's first step, 22 days late.
  auto until_march = books.report_on(reintegration_due, "2026-03-10", R"({"until": "2026-03-01"})");
  ASSERT_TRUE(until_march);
  // The step was due on 16 February, six weeks after the start on 5 January; from then to 10 March
  // is 12 + 10 = 22 days. Anna's first step is done, and the second steps are due on 2 March,
  // after the limit.
  EXPECT_EQ(row_texts(*until_march),
            (std::vector<std::string>{ref_text(bert) + " | " + ref_text(partly) + " | choice0 | 2026-02-16 | 22"}));
  ASSERT_EQ(until_march->columns[2].choices.size(), 8u);

  // Until the end of March, by due date and then step id; a step not yet due is 0 days late.
  auto until_april = books.report_on(reintegration_due, "2026-03-01", R"({"until": "2026-03-31"})");
  ASSERT_TRUE(until_april);
  // The lateness now counts to 1 March, so the same step is 13 days late. Two steps share the due
  // date of 2 March, and the lower step id, from the case inserted first, comes first.
  EXPECT_EQ(row_texts(*until_april),
            (std::vector<std::string>{ref_text(bert) + " | " + ref_text(partly) + " | choice0 | 2026-02-16 | 13",
                                      ref_text(anna) + " | " + ref_text(open) + " | choice1 | 2026-03-02 | 0",
                                      ref_text(bert) + " | " + ref_text(partly) + " | choice1 | 2026-03-02 | 0"}));
}

}  // namespace
}  // namespace tarnivel
