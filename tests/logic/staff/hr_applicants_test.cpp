/*
 * Runs the hire and erase_applicants actions against in-memory personnel books and reads the
 * tables back afterwards. Each test starts from one open vacancy with a department and a job
 * title, because hiring copies both to the new relation. The applicant helper commits rows
 * directly at a chosen stage, so a test can begin at the offer or at refused without walking the
 * earlier stages. Hiring goes through the action runner, which checks the stage, while erasing is
 * called with a day of the test's choosing.
 */
#include "logic/staff/hr_applicants.h"

#include <gtest/gtest.h>

#include "logic/staff/hr_fixture.h"

namespace tarnivel::hr_applicants_test {
namespace {

using namespace hr_test;

// The members are initialised in the order they are declared: the vacancy refers to the ids of the
// department and the job title, and all three need the books, so this order has to stay.
class HrApplicants : public ::testing::Test {
 protected:
  Personnel books;
  std::uint64_t kitchen = books.insert("department", {{"name", text("Keuken")}});
  std::uint64_t cook = books.insert("job_title", {{"name", text("Kok")}});
  // The state is given because the column defaults to draft; the hiring test wants to see it go
  // from open to filled.
  std::uint64_t vacancy = books.insert("vacancy", {{"title", text("Kok")}, {"department", ref(kitchen)},
                                                   {"job_title", ref(cook)},
                                                   {"state", books.choice("vacancy", "state", "open")}});

  std::uint64_t applicant(std::string_view stage, Cells cells = {}) {
    std::vector<std::pair<std::string_view, Value>> all{{"vacancy", ref(vacancy)}, {"name", text("Fatima El Amrani")},
                                                        {"stage", books.choice("applicant", "stage", stage)}};
    // Extra cells follow the three fixed ones, so a test adds columns such as erase_after or
    // employee and leaves vacancy, name and stage to the helper.
    for (const auto& c : cells) all.push_back(c);
    FoundTable t = books.table("applicant");
    auto w = books.write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, all));
    // The expectation sits inside the helper, so a refused commit is reported here and not as a
    // puzzling failure further on.
    EXPECT_TRUE(books.commit_answer(std::move(w)));
    return id;
  }
};

TEST_F(HrApplicants, HiringMakesTheEmployee) {
  const std::uint64_t id = applicant("offer");
  ASSERT_TRUE(books.run("hire", id));
  EXPECT_EQ(books.choice_of("applicant", id, "stage"), "hired");
  const Value employee = books.cell_of("applicant", id, "employee");
  ASSERT_TRUE(employee.is<Value::Reference>());
  const std::uint64_t relation = employee.get<Value::Reference>().id;
  // The kind column defaults to client and is_person to false, so these values can only come from
  // the action.
  EXPECT_EQ(books.choice_of("relation", relation, "kind"), "employee");
  EXPECT_EQ(books.cell_of("relation", relation, "name"), text("Fatima El Amrani"));
  EXPECT_EQ(books.cell_of("relation", relation, "is_person"), yes());
  EXPECT_EQ(books.cell_of("relation", relation, "started"), Value::Date{books.today()});
  EXPECT_EQ(books.cell_of("relation", relation, "department"), ref(kitchen));
  EXPECT_EQ(books.cell_of("relation", relation, "job_title"), ref(cook));
  const std::uint64_t onboarding = books.only("onboarding", "employee", employee);
  ASSERT_NE(onboarding, 0u);
  // The column's default is offboarding, so this shows that hiring sets the kind itself.
  EXPECT_EQ(books.choice_of("onboarding", onboarding, "kind"), "onboarding");
  EXPECT_EQ(books.cell_of("onboarding", onboarding, "start"), Value::Date{books.today()});
  EXPECT_EQ(books.choice_of("vacancy", vacancy, "state"), "filled");

  // Not at the offer: the runner refuses before anything is made.
  const std::uint64_t early = applicant("interview");
  auto refused = books.run("hire", early);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  // The one relation is that of the first hire; the refused one added none.
  EXPECT_EQ(books.rows("relation").size(), 1u);
}

TEST_F(HrApplicants, HiringFromAStartDateOrAKnownRelation) {
  const std::uint64_t id = applicant("offer");
  // A start in the parameters takes the place of today, both for the relation's start and for the
  // onboarding.
  ASSERT_TRUE(books.run("hire", id, R"({"start": "2026-09-01"})"));
  const Value employee = books.cell_of("applicant", id, "employee");
  EXPECT_EQ(books.cell_of("relation", employee.get<Value::Reference>().id, "started"), day("2026-09-01"));
  EXPECT_EQ(books.cell_of("onboarding", books.only("onboarding", "employee", employee), "start"), day("2026-09-01"));

  const std::uint64_t known = books.insert("relation", {{"name", text("Oud-collega")}});
  const std::uint64_t returning = applicant("offer", {{"employee", ref(known)}});
  // The first hire filled the vacancy. It is opened again so that the last check on the state
  // proves something about the second hire.
  ASSERT_TRUE(books.change("vacancy", vacancy, {{"state", books.choice("vacancy", "state", "open")}}));
  ASSERT_TRUE(books.run("hire", returning));
  // One relation from the first hire and the known one make two: an applicant already linked to a
  // relation gets no new one.
  EXPECT_EQ(books.rows("relation").size(), 2u);
  // Hiring leaves the start of an existing relation empty, though it does make an onboarding for
  // it.
  EXPECT_TRUE(books.cell_of("relation", known, "started").is_null());
  EXPECT_NE(books.only("onboarding", "employee", ref(known)), 0u);
  EXPECT_EQ(books.choice_of("vacancy", vacancy, "state"), "filled");

  const std::uint64_t wrong = applicant("offer");
  auto refused = books.run("hire", wrong, R"({"start": "1 september"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("start"));
  // The action's refusal also holds back the runner's move to hired, so the applicant can be hired
  // again with a proper date.
  EXPECT_EQ(books.choice_of("applicant", wrong, "stage"), "offer");
}

TEST_F(HrApplicants, ErasingApplicantsPastTheirDate) {
  // The date equals the day of the run, 2026-03-29, and counts as reached; the applicant dated
  // 2026-03-30 below is one day short.
  const std::uint64_t due = applicant("refused", {{"erase_after", day("2026-03-29")}});
  // A past date alone is not enough: at the stages new and offer the applicant stays, at refused
  // and hired the file goes.
  const std::uint64_t by_hand = applicant("new", {{"erase_after", day("2026-01-01")}});
  const std::uint64_t tomorrow = applicant("withdrawn", {{"erase_after", day("2026-03-30")}});
  const std::uint64_t kept = applicant("interview");
  // Hangs under the applicant that is due, to show that the child rows are erased along with it.
  const std::uint64_t talk = books.insert("interview", {{"applicant", ref(due)}, {"notes", text("sterk")}});

  const std::uint64_t hired = applicant("hired", {{"erase_after", day("2026-03-01")}});
  const std::uint64_t offered = applicant("offer", {{"erase_after", day("2026-03-01")}});

  ASSERT_TRUE(books.call_on(erase_applicants, "2026-03-29", std::nullopt));
  for (std::uint64_t gone : {due, hired}) EXPECT_TRUE(books.cell_of("applicant", gone, "name").is_null()) << gone;
  EXPECT_TRUE(books.cell_of("interview", talk, "notes").is_null());
  // Still in the process, the applicants with a past date are kept, CV and all.
  for (std::uint64_t still : {tomorrow, kept, by_hand, offered})
    EXPECT_EQ(books.cell_of("applicant", still, "name"), text("Fatima El Amrani")) << still;

  // A second run finds nothing more to erase.
  ASSERT_TRUE(books.call_on(erase_applicants, "2026-03-29", std::nullopt));
  EXPECT_EQ(books.cell_of("applicant", tomorrow, "name"), text("Fatima El Amrani"));
}

}  // namespace
}  // namespace tarnivel
