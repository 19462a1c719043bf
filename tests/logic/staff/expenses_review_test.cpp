/*
 * Follows an expense report through submit, refuse and approve, and checks what each action tests,
 * fills in or keeps. Submitting compares the lines with the limits of their category and fills in
 * an approver from the settings; refusing stores a reason; approving stamps the time. Most tests
 * move the report with the actions themselves, because each action accepts only certain states,
 * and read the state and the cells back after each step.
 */
#include "logic/staff/expenses_review.h"

#include <gtest/gtest.h>

#include "logic/staff/expenses_fixture.h"
#include "logic/core/lookups.h"

namespace tarnivel::expenses_review_test {
namespace {

using namespace expenses_test;

class ExpensesReview : public ::testing::Test {
 protected:
  Claims books;
  // Two limits apart from each other, so that each can be broken alone: 30.00 needs a receipt but
  // is below the maximum, and 50.01 with a receipt breaks only the maximum. Initialized after
  // books, which it inserts into.
  std::uint64_t limited = books.insert("expense_category", {{"code", code("MAX")},
                                                            {"account", ref(books.expense)},
                                                            {"maximum", amount("50.00")},
                                                            {"receipt_required_over", amount("25.00")}});
  static constexpr const char* kReceipt = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

  std::string state_of(std::uint64_t report) { return books.choice_of("expense_report", report, "state"); }
  // Builds the expected error as text, so the order of the keys matters. The id is that of the
  // expense line, not of the report; without a reason params is an empty object.
  std::string line_error(std::string_view code, std::string_view column, std::uint64_t line, std::string_view why = "") {
    const std::string params = why.empty() ? "{}" : R"({"why":")" + std::string(why) + R"("})";
    return R"({"code":")" + std::string(code) + R"(","params":)" + params + R"(,"column":")" + std::string(column) +
           R"(","id":)" + std::to_string(line) + "}";
  }
};

// Both limits are strict: 50.00 and 25.00 themselves pass. A report without lines is refused as a
// whole, with an error that names no line.
TEST_F(ExpensesReview, SubmittingChecksTheLinesAgainstTheirCategories) {
  const std::uint64_t empty = books.claim("2026-03-02");
  auto nothing = books.run("submit_expenses", empty);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(body(nothing.error()), R"({"code":"required","params":{},"column":"expense"})");
  EXPECT_EQ(state_of(empty), "draft");

  struct Case {
    const char* name;
    const char* amount;
    bool receipt;
    const char* code;  // "" when the report is submitted
    const char* column;
    const char* why;
  } cases[] = {
      {"at the maximum, with a receipt", "50.00", true, "", "", ""},
      {"above the maximum", "50.01", true, "invalid", "amount", "above its category's maximum"},
      {"above the threshold without receipt", "30.00", false, "required", "receipt", ""},
      {"at the threshold without receipt", "25.00", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const std::uint64_t report = books.claim("2026-03-02");
    const std::uint64_t line =
        c.receipt ? books.line(report, limited, c.amount, {{"receipt", Value::Checked{kReceipt}}})
                  : books.line(report, limited, c.amount);
    // A line of an unlimited category before it never blocks.
    books.line(report, books.general, "999.00", {{"date", day("2026-03-01")}});
    auto answer = books.run("submit_expenses", report);
    // The first character is tested because code is a C string, and comparing it with "" would
    // compare pointers.
    if (*c.code == '\0') {
      // gtest evaluates the message only when the check fails, so error() is not called on a
      // successful answer.
      EXPECT_TRUE(answer) << c.name << ": " << body(answer.error());
      EXPECT_EQ(state_of(report), "submitted") << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(body(answer.error()), line_error(c.code, c.column, line, c.why)) << c.name;
      EXPECT_EQ(state_of(report), "draft") << c.name;
    }
  }
}

TEST_F(ExpensesReview, TheApproverComesFromTheSettingsUnlessChosen) {
  const std::uint64_t boss = books.insert("relation", {{"name", text("Bas Bakker")}});
  const std::uint64_t chosen = books.insert("relation", {{"name", text("Cor Claassen")}});
  const std::uint64_t open = books.claim("2026-03-02");
  books.line(open, books.general, "10.00");
  const std::uint64_t picked = books.claim("2026-03-02", {{"approver", ref(chosen)}});
  books.line(picked, books.general, "10.00");

  // Without an approver in the settings none is filled in.
  ASSERT_TRUE(books.run("submit_expenses", open));
  EXPECT_TRUE(books.cell_of("expense_report", open, "approver").is_null());

  books.settings({{"expense_approver", ref(boss)}});
  // Back to draft so that the same report can be submitted again, now with an approver in the
  // settings.
  books.set_state("expense_report", open, "draft");
  ASSERT_TRUE(books.run("submit_expenses", open));
  EXPECT_EQ(books.cell_of("expense_report", open, "approver"), ref(boss));
  ASSERT_TRUE(books.run("submit_expenses", picked));
  // The settings name boss by now, but an approver already on the report is not overwritten.
  EXPECT_EQ(books.cell_of("expense_report", picked, "approver"), ref(chosen));
}

TEST_F(ExpensesReview, ApprovalStampsRefusalKeepsItsReason) {
  const std::uint64_t report = books.claim("2026-03-02");
  books.line(report, books.general, "10.00");
  ASSERT_TRUE(books.run("submit_expenses", report));
  ASSERT_TRUE(books.run("refuse_expenses", report, R"({"reason": "bon ontbreekt"})"));
  EXPECT_EQ(state_of(report), "refused");
  EXPECT_EQ(books.cell_of("expense_report", report, "refusal"), text("bon ontbreekt"));

  // Resubmitted and refused without a reason: the earlier reason stays.
  ASSERT_TRUE(books.run("submit_expenses", report));
  EXPECT_EQ(books.cell_of("expense_report", report, "refusal"), text("bon ontbreekt"));
  // A reason that is not text, here a number, counts as no reason and raises no error.
  ASSERT_TRUE(books.run("refuse_expenses", report, R"({"reason": 12})"));
  EXPECT_EQ(books.cell_of("expense_report", report, "refusal"), text("bon ontbreekt"));

  ASSERT_TRUE(books.run("submit_expenses", report));
  // Taken before the action, so the stamp can be checked without knowing the exact time; it may be
  // equal if both fall in the same microsecond.
  const Value before = now_value();
  ASSERT_TRUE(books.run("approve_expenses", report));
  EXPECT_EQ(state_of(report), "approved");
  const Value approved_on = books.cell_of("expense_report", report, "approved_on");
  const auto* stamped = approved_on.get_if<Value::Timestamp>();
  ASSERT_NE(stamped, nullptr);
  EXPECT_GE(stamped->micros, before.get_if<Value::Timestamp>()->micros);
  // Approval does not clear the reason of an earlier refusal.
  EXPECT_EQ(books.cell_of("expense_report", report, "refusal"), text("bon ontbreekt"));

  // The runner keeps the order: an approved report cannot be refused.
  auto late = books.run("refuse_expenses", report);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().status, 409);
}

}  // namespace
}  // namespace tarnivel
