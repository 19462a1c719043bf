/*
 * Checks the rules that fill in dates when personnel rows are committed: the reintegration steps
 * of an absence case, the recovery and end of an absence, the opening of a vacancy and the erase
 * date of an applicant. No action is called here; the tests insert and change rows and then read
 * what the commit added. What a rule does depends on the state before the change as well as after
 * it, so many checks build on the row as the previous step left it. Dates that follow the clock
 * are compared through today_plus, the others are fixed.
 */
#include "logic/staff/hr_records.h"

#include <gtest/gtest.h>

#include "logic/staff/hr_fixture.h"

namespace tarnivel::hr_records_test {
namespace {

using namespace hr_test;

class HrRecords : public ::testing::Test {
 protected:
  Personnel books;
  std::uint64_t employee = books.insert("relation", {{"name", text("Els Visser")}});

  // "step due" of each step of the case, in id order.
  std::vector<std::string> steps_of(std::uint64_t absence_case) {
    // Reads the whole table and keeps the rows of this case. An empty date shows as "-", so
    // "problem_analysis 2026-02-16 -" is a step that is not done yet, and "?" would show a step
    // without a known choice.
    FoundTable steps = books.table("reintegration_step");
    std::vector<std::string> out;
    for (const Row& row : books.rows("reintegration_step")) {
      if (cell(steps.table, row, "case") != ref(absence_case)) continue;
      out.push_back(std::string(enum_choice_of(steps.table, row.values, "step").value_or("?")) + " " +
                    cell_words(cell(steps.table, row, "due")) + " " + cell_words(cell(steps.table, row, "done_on")));
    }
    return out;
  }
  // Counts from the books' own day, the same one the rules are expected to fill in.
  Value today_plus(std::int64_t days) { return Value::Date{add_to_date(books.today(), days, TimeUnit::Day)}; }
};

TEST_F(HrRecords, ANewCaseGetsItsReintegrationDeadlines) {
  // The deadlines lie whole weeks after the start: 2026-01-05 plus 6 weeks is 2026-02-16, plus 8
  // is 2026-03-02, plus 42 is 2026-10-26, plus 52 is 2027-01-04, plus 93 is 2027-10-18 and plus
  // 104 is 2028-01-03.
  const std::uint64_t id = books.insert("absence_case", {{"employee", ref(employee)}, {"started", day("2026-01-05")}});
  const std::vector<std::string> expected{
      "problem_analysis 2026-02-16 -", "plan_of_action 2026-03-02 -",        "week_42_report 2026-10-26 -",
      "first_year_evaluation 2027-01-04 -", "wia_application 2027-10-18 -", "end_wage_continuation 2028-01-03 -"};
  EXPECT_EQ(steps_of(id), expected);

  // Deadlines are set once: a later start moves none, deleted steps stay deleted.
  ASSERT_TRUE(books.change("absence_case", id, {{"started", day("2026-02-01")}}));
  EXPECT_EQ(steps_of(id), expected);
  for (const Row& row : books.rows("reintegration_step")) ASSERT_TRUE(books.remove("reintegration_step", row.id));
  // Partial recovery is a change of state that neither brings the deleted steps back nor fills in
  // a recovery date.
  ASSERT_TRUE(books.change("absence_case", id, {{"state", books.choice("absence_case", "state", "partly_recovered")}}));
  EXPECT_TRUE(steps_of(id).empty());
  EXPECT_TRUE(books.cell_of("absence_case", id, "recovered_on").is_null());

  // A case inserted and deleted in one transaction leaves nothing behind.
  FoundTable cases = books.table("absence_case");
  auto w = books.write();
  const std::uint64_t fleeting =
      add_row(w, cases.number, make_row(cases.table, {{"employee", ref(employee)}, {"started", day("2026-01-05")}}));
  // The row is read back through the same open transaction, since nothing has been committed yet,
  // and its tx goes along with the removal.
  remove_row(w, cases.number, fleeting, w.get_row(cases.number, fleeting)->tx);
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  // The steps of the first case were all deleted above, so a single row here could only belong to
  // the case that came and went.
  EXPECT_EQ(books.rows("reintegration_step").size(), 0u);
}

TEST_F(HrRecords, RecoveryEndsTheAbsence) {
  // Inserted recovered: steps, today's recovery and the absence's end, in one commit.
  const std::uint64_t absence = books.insert("absence", {{"relation", ref(employee)}, {"from", day("2026-01-05")}});
  const std::uint64_t recovered =
      books.insert("absence_case", {{"employee", ref(employee)}, {"absence", ref(absence)}, {"started", day("2026-01-05")},
                                    {"state", books.choice("absence_case", "state", "recovered")}});
  // Inserting a case as recovered skips nothing: it gets the same six steps as an open one.
  EXPECT_EQ(steps_of(recovered).size(), 6u);
  EXPECT_EQ(books.cell_of("absence_case", recovered, "recovered_on"), today_plus(0));
  EXPECT_EQ(books.cell_of("absence", absence, "to"), today_plus(0));

  // A recovery date given by hand is kept and ends the absence that day; an absence
  // that has its end keeps it.
  const std::uint64_t open_absence = books.insert("absence", {{"relation", ref(employee)}, {"from", day("2026-02-01")}});
  const std::uint64_t ended_absence = books.insert("absence", {{"relation", ref(employee)}, {"from", day("2026-02-01")},
                                                               {"to", day("2026-02-03")}});
  // Both cases recover on 2026-02-10. The open absence takes that day as its end, the other keeps
  // 2026-02-03.
  for (const auto& [absence_id, end] : {std::pair{open_absence, "2026-02-10"}, std::pair{ended_absence, "2026-02-03"}}) {
    const std::uint64_t id = books.insert("absence_case", {{"employee", ref(employee)}, {"absence", ref(absence_id)},
                                                           {"started", day("2026-02-01")}});
    // State and date go in one change, so the rule finds a date already there and does not put
    // today in its place.
    ASSERT_TRUE(books.change("absence_case", id, {{"state", books.choice("absence_case", "state", "recovered")},
                                                  {"recovered_on", day("2026-02-10")}}));
    EXPECT_EQ(books.cell_of("absence_case", id, "recovered_on"), day("2026-02-10"));
    EXPECT_EQ(books.cell_of("absence", absence_id, "to"), day(end));
  }

  // A cleared recovery date of a recovered case comes back as today.
  ASSERT_TRUE(books.change("absence_case", recovered, {{"recovered_on", Value()}}));
  EXPECT_EQ(books.cell_of("absence_case", recovered, "recovered_on"), today_plus(0));
}

TEST_F(HrRecords, ApplicantsAndVacanciesGetTheirDates) {
  // Without a state the vacancy is a draft, and a draft has no opening date.
  const std::uint64_t draft = books.insert("vacancy", {{"title", text("Kok")}});
  EXPECT_TRUE(books.cell_of("vacancy", draft, "opened").is_null());
  const std::uint64_t open = books.insert("vacancy", {{"title", text("Ober")},
                                                      {"state", books.choice("vacancy", "state", "open")}});
  EXPECT_EQ(books.cell_of("vacancy", open, "opened"), today_plus(0));
  // The date is moved away from today first; otherwise a reopening that wrote today again would go
  // unnoticed.
  ASSERT_TRUE(books.change("vacancy", open, {{"opened", day("2025-05-05")}}));
  ASSERT_TRUE(books.change("vacancy", open, {{"state", books.choice("vacancy", "state", "closed")}}));
  ASSERT_TRUE(books.change("vacancy", open, {{"state", books.choice("vacancy", "state", "open")}}));
  EXPECT_EQ(books.cell_of("vacancy", open, "opened"), day("2025-05-05"));
  // The state does not change here: an open vacancy whose date is emptied gets today's date at
  // once.
  ASSERT_TRUE(books.change("vacancy", open, {{"opened", Value()}}));
  EXPECT_EQ(books.cell_of("vacancy", open, "opened"), today_plus(0));

  const std::uint64_t applicant = books.insert("applicant", {{"vacancy", ref(open)}, {"name", text("Piet")}});
  EXPECT_TRUE(books.cell_of("applicant", applicant, "erase_after").is_null());
  ASSERT_TRUE(books.change("applicant", applicant, {{"stage", books.choice("applicant", "stage", "withdrawn")}}));
  // Leaving the process sets the erase date four weeks ahead, 28 days from today.
  EXPECT_EQ(books.cell_of("applicant", applicant, "erase_after"), today_plus(28));
  ASSERT_TRUE(books.change("applicant", applicant, {{"erase_after", day("2026-01-01")}}));
  EXPECT_EQ(books.cell_of("applicant", applicant, "erase_after"), day("2026-01-01")) << "a date set by hand stays";
  // From one closing stage to another with the date emptied in the same change, the 28 days are
  // filled in again.
  ASSERT_TRUE(books.change("applicant", applicant, {{"stage", books.choice("applicant", "stage", "refused")},
                                                    {"erase_after", Value()}}));
  EXPECT_EQ(books.cell_of("applicant", applicant, "erase_after"), today_plus(28));

  // Taken back into the process, from refused or withdrawn, the applicant loses the
  // date that would erase the file; a move within the process keeps a date set by hand.
  struct Step {
    const char* stage;
    // Written in the same change as the stage, so the first step shows that even a date given
    // along with the return is dropped.
    Value erase_after;
    // An empty value means that the erase date has to be gone after the change.
    Value expected;
  } steps[] = {
      {"interview", day("2026-01-01"), Value()},
      {"offer", day("2026-02-01"), day("2026-02-01")},
      {"withdrawn", Value(), today_plus(28)},
      {"screening", Value(), Value()},
  };
  // The steps run on one applicant and their order matters: refused to interview clears the date,
  // interview to offer keeps it, offer to withdrawn sets 28 days, and withdrawn to screening
  // clears it again.
  for (const Step& step : steps) {
    ASSERT_TRUE(books.change("applicant", applicant, {{"stage", books.choice("applicant", "stage", step.stage)},
                                                      {"erase_after", step.erase_after}}));
    EXPECT_EQ(books.cell_of("applicant", applicant, "erase_after"), step.expected) << step.stage;
  }
}

}  // namespace
}  // namespace tarnivel
