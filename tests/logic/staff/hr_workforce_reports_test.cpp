/*
 * Compares the rows of the headcount and skills matrix reports with expected lines of text. The
 * helpers insert employees and contracts, run a report and turn each row into one line with its
 * cells parted by " | ", in which "-" is an empty cell. The order of the lines is part of what is
 * tested, so the ids handed out by the inserts matter.
 */
#include "logic/staff/hr_workforce_reports.h"

#include <gtest/gtest.h>

#include "logic/staff/hr_fixture.h"

namespace tarnivel::hr_workforce_reports_test {
namespace {

using namespace hr_test;

class HrWorkforceReports : public ::testing::Test {
 protected:
  Personnel books;
  std::uint64_t kitchen = books.insert("department", {{"name", text("Keuken")}});
  std::uint64_t hall = books.insert("department", {{"name", text("Zaal")}});

  // No department gives an empty reference, which the headcount shows as a row of its own.
  std::uint64_t employee(std::string_view name, std::optional<std::uint64_t> department) {
    return books.insert("relation", {{"name", text(name)}, {"department", department ? ref(*department) : Value()}});
  }
  // Without an end date the contract runs on. The hours are stored as seconds, so 32 hours become
  // 115200.
  void contract(std::uint64_t relation, std::string_view from, std::optional<std::string_view> to, std::int64_t hours) {
    books.insert("contract", {{"relation", ref(relation)},
                              {"valid", Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt}},
                              {"hours_per_week", Value::Duration{hours * 3600}}});
  }
  std::vector<std::string> headcount_on(std::string_view date) {
    // The day of the run is fixed at the end of the year; the date in the parameters decides which
    // contracts count.
    auto result = books.report_on(headcount, "2026-12-31", R"({"date": ")" + std::string(date) + R"("})");
    EXPECT_TRUE(result);
    // A failed report is noted above and gives an empty list, so the error is never read as a
    // result.
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
  std::vector<std::string> skills(std::string_view params) {
    auto result = books.report_on(skills_matrix, "2026-12-31", params);
    EXPECT_TRUE(result) << (result ? "" : body(result.error()));
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
};

TEST_F(HrWorkforceReports, HeadcountPerDepartment) {
  const std::uint64_t cook = employee("Kok", kitchen);
  contract(cook, "2026-01-01", "2026-06-30", 32);
  // Overlaps the first contract in June. The cook still counts as one head, with the hours added
  // up: 32 + 8 = 40 hours, or 144000 seconds.
  contract(cook, "2026-06-01", std::nullopt, 8);
  const std::uint64_t waiter = employee("Ober", hall);
  contract(waiter, "2026-07-01", std::nullopt, 20);  // starts the day after 30 June
  const std::uint64_t temp = employee("Invaller", std::nullopt);
  contract(temp, "2026-01-01", std::nullopt, 12);

  // The last day of a contract still counts, so the 32 hours are in on 30 June and out on 1 July,
  // when 8 hours or 28800 seconds remain.
  EXPECT_EQ(headcount_on("2026-06-30"),
            (std::vector<std::string>{"- | 1 | 43200s", ref_text(kitchen) + " | 1 | 144000s"}));
  EXPECT_EQ(headcount_on("2026-07-01"), (std::vector<std::string>{"- | 1 | 43200s", ref_text(kitchen) + " | 1 | 28800s",
                                                                  ref_text(hall) + " | 1 | 72000s"}));
  EXPECT_TRUE(headcount_on("2025-12-31").empty());
}

TEST_F(HrWorkforceReports, SkillsMatrixInEmployeeAndSkillOrder) {
  // Rows are made out of the order the matrix gives them.
  const std::uint64_t second = employee("Tweede", kitchen);
  const std::uint64_t first = employee("Eerste", hall);
  const std::uint64_t knife = books.insert("skill", {{"name", text("Messen")}});
  const std::uint64_t sauce = books.insert("skill", {{"name", text("Sauzen")}});
  const std::uint64_t wine = books.insert("skill", {{"name", text("Wijn")}});
  books.insert("employee_skill", {{"employee", ref(first)}, {"skill", ref(wine)}});
  books.insert("employee_skill", {{"employee", ref(second)}, {"skill", ref(sauce)},
                                  {"level", books.choice("employee_skill", "level", "expert")}});
  books.insert("employee_skill", {{"employee", ref(second)}, {"skill", ref(knife)}});
  // A skill without an employee stays in the full matrix, ahead of the others, but drops out once
  // a department is asked for.
  books.insert("employee_skill", {{"employee", Value()}, {"skill", ref(knife)}});

  const std::string row_knife = ref_text(second) + " | " + ref_text(knife) + " | - | -";
  // The level is shown by its position counted from zero: basic, good, expert makes expert
  // choice2.
  const std::string row_sauce = ref_text(second) + " | " + ref_text(sauce) + " | choice2 | -";
  const std::string row_wine = ref_text(first) + " | " + ref_text(wine) + " | - | -";
  // The matrix follows the ids, not the names. The expected order holds only if the employee named
  // second was inserted first, so that is made sure of here.
  ASSERT_LT(second, first);
  EXPECT_EQ(skills("{}"), (std::vector<std::string>{"- | " + ref_text(knife) + " | - | -", row_knife, row_sauce, row_wine}));
  EXPECT_EQ(skills(R"({"department": )" + std::to_string(kitchen) + "}"),
            (std::vector<std::string>{row_knife, row_sauce}));
  const std::uint64_t empty = books.insert("department", {{"name", text("Leeg")}});
  EXPECT_TRUE(skills(R"({"department": )" + std::to_string(empty) + "}").empty());

  // A name where an id belongs is refused with the column it came from, and is not taken as a
  // filter that matches nothing.
  auto wrong = books.report_on(skills_matrix, "2026-12-31", R"({"department": "keuken"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(body(wrong.error()), R"({"code":"invalid","params":{"why":"an id"},"column":"department"})");
}

}  // namespace
}  // namespace tarnivel
