/*
 * Tests the two actions on an R&D credit application, submitting and granting. Submitting works
 * out the expected reduction from the application's cells and the rate row of its year, then
 * stores it with the day and the state; granting records its own day and may replace the
 * reduction. Some tests call the handlers directly with a chosen day, others go through the runner
 * by action name, which uses the books' today. The fixture inserts the rate rows first, since the
 * reduction is derived from them.
 */
#include "logic/assets/rd_credit_applications.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::rd_credit_applications_test {
namespace {

using namespace fixed_asset_test;

class RdCreditApplications : public ::testing::Test {
 protected:
  RdBooks books;

  void SetUp() override {
    // 2024: the usual brackets; 2025: a small first bracket; 2026: none at all.
    for (const auto& [year, bracket] : {std::pair{2024, "350000.00"}, std::pair{2025, "50000.00"}, std::pair{2026, ""}})
      books.insert("rd_rate", {{"year", Value::Integer{year}},
                               {"hourly_wage", amount("25.00")},
                               {"forfait_hours", hours(1800)},
                               {"forfait", amount("10.00")},
                               {"forfait_above", amount("4.00")},
                               {"bracket", *bracket ? amount(bracket) : Value()},
                               {"rate", percentage("0.32")},
                               {"starter_rate", percentage("0.40")},
                               {"above_rate", percentage("0.16")},
                               {"self_employed_hours", hours(500)},
                               {"self_employed_deduction", amount("13000.00")},
                               {"starter_deduction", amount("6500.00")}});
  }
  Value choice(std::string_view column, std::string_view name) { return books.choice("rd_application", column, name); }
  // Gives an empty string on success and the error's body otherwise, so one comparison covers both
  // and a failure prints its reason.
  std::string submit(std::uint64_t application) {
    auto done = books.call(submit_rd_application, application, "{}", day_number("2024-02-01"));
    return done ? "" : body(done.error());
  }
  std::string reduction_of(std::uint64_t application) {
    return words(books.cell_of("rd_application", application, "reduction"));
  }
};

TEST_F(RdCreditApplications, TheExpectedReductionFollowsTheYearsParameters) {
  const Value yes_value = Value::Boolean{true};
  const Value actual = choice("costs", "actual");
  const Value self_employed = choice("applicant", "self_employed");
  // The reduction is the text expected in the cell, with "-" for an empty one; "too large" is a
  // marker that sends the case to the refusal check instead.
  struct Case {
    const char* what;
    std::int64_t year;
    std::vector<std::pair<std::string_view, Value>> cells;
    const char* reduction;
  };
  // Wages plus costs form the base. 1000 hours at 30.00 plus 1000 x 10.00 is 40000.00, and 32% of
  // it 12800.00. With 2000 hours the flat costs are 1800 x 10.00 + 200 x 4.00, so the base is
  // 78800.00. In 2025 the first 50000.00 earns 32%, or 40% for a starter, and the other 28800.00
  // earns 16%: 16000.00 + 4608.00. An empty bracket puts the whole base at 16%. Actual costs
  // replace the flat amount, and a self-employed applicant gets a fixed deduction from 500 hours
  // on.
  const std::vector<Case> cases = {
      {"within the flat hours", 2024, {{"hours", hours(1000)}, {"hourly_wage", amount("30.00")}}, "12800.00"},
      {"beyond the flat hours", 2024, {{"hours", hours(2000)}, {"hourly_wage", amount("30.00")}}, "25216.00"},
      {"above the bracket", 2025, {{"hours", hours(2000)}, {"hourly_wage", amount("30.00")}}, "20608.00"},
      {"a starter above the bracket",
       2025,
       {{"hours", hours(2000)}, {"hourly_wage", amount("30.00")}, {"starter", yes_value}},
       "24608.00"},
      {"no bracket", 2026, {{"hours", hours(2000)}, {"hourly_wage", amount("30.00")}}, "12608.00"},
      {"the year's hourly wage", 2024, {{"hours", hours(1000)}}, "11200.00"},
      {"actual costs",
       2024,
       {{"hours", hours(1000)},
        {"hourly_wage", amount("30.00")},
        {"costs", actual},
        {"costs_amount", amount("5000.00")}},
       "11200.00"},
      {"self-employed", 2024, {{"hours", hours(500)}, {"applicant", self_employed}}, "13000.00"},
      {"self-employed starter",
       2024,
       {{"hours", hours(500)}, {"applicant", self_employed}, {"starter", yes_value}},
       "19500.00"},
      {"self-employed, too few hours", 2024, {{"hours", hours(499)}, {"applicant", self_employed}}, "0.00"},
      {"no parameters for the year", 2023, {{"hours", hours(1000)}}, "-"},
      {"wages beyond the range",
       2024,
       {{"hours", hours(1'000'000'000)}, {"hourly_wage", amount("999999999999999999999999999999.00")}},
       "too large"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string_view, Value>> cells{{"year", Value::Integer{c.year}},
                                                          {"period", validity("2024-01-01")}};
    cells.insert(cells.end(), c.cells.begin(), c.cells.end());
    const std::uint64_t application = books.insert_cells("rd_application", cells);
    // A billion hours at this wage exceeds what a 128-bit amount of cents can hold, and the
    // refusal names the reduction, the column that was to hold the result.
    if (std::string_view(c.reduction) == "too large") {
      EXPECT_EQ(submit(application), R"({"code":"invalid","params":{"why":"too large"},"column":"reduction"})");
      continue;
    }
    // A year without a rate row arrives here too: the application is still submitted, only its
    // reduction stays empty.
    ASSERT_EQ(submit(application), "") << c.what;
    EXPECT_EQ(reduction_of(application), c.reduction) << c.what;
    EXPECT_EQ(books.cell_of("rd_application", application, "submitted"), day("2024-02-01")) << c.what;
  }
}

TEST_F(RdCreditApplications, PlannedHoursMayComeFromTheAllocations) {
  // No hours are given on the application itself, so the 600 + 400 of its allocations count, with
  // the same result as 1000 planned hours.
  const std::uint64_t application = books.application(2024, {{"hourly_wage", amount("30.00")}});
  for (std::int64_t count : {600, 400})
    books.insert("rd_allocation", {{"application", ref(application)},
                                   {"rd_project", ref(books.project("P" + std::to_string(count)))},
                                   {"hours", hours(count)}});
  ASSERT_EQ(submit(application), "");
  EXPECT_EQ(reduction_of(application), "12800.00");
}

TEST_F(RdCreditApplications, SubmittingAndGrantingThroughTheRunner) {
  const std::uint64_t application = books.application(2024, {{"hours", hours(1000)}, {"hourly_wage", amount("30.00")}});
  auto submitted = books.run("submit_rd_application", application);
  ASSERT_TRUE(submitted) << body(submitted.error());
  EXPECT_EQ(books.choice_of("rd_application", application, "state"), "submitted");
  EXPECT_EQ(books.cell_of("rd_application", application, "submitted"), Value::Date{books.today()});
  EXPECT_EQ(reduction_of(application), "12800.00");

  // A second submission keeps the first day and the reduction.
  ASSERT_TRUE(books.change("rd_application", application, {{"hours", hours(2000)}}));
  // Worked out anew, 2000 hours would give 25216.00, and this call passes 2024-02-01 as its day;
  // neither may reach the row.
  ASSERT_EQ(submit(application), "");
  EXPECT_EQ(books.cell_of("rd_application", application, "submitted"), Value::Date{books.today()});
  EXPECT_EQ(reduction_of(application), "12800.00");

  // The grant keeps the reduction unless one is given.
  auto granted = books.run("grant_rd_application", application);
  ASSERT_TRUE(granted) << body(granted.error());
  EXPECT_EQ(books.choice_of("rd_application", application, "state"), "granted");
  EXPECT_EQ(books.cell_of("rd_application", application, "granted_on"), Value::Date{books.today()});
  EXPECT_EQ(reduction_of(application), "12800.00");
  // A given zero is a real value and replaces the reduction, unlike an absent parameter. Granting
  // again also moves the day, where submitting again does not.
  ASSERT_TRUE(books.call(grant_rd_application, application, R"({"reduction": "0.00"})", day_number("2024-05-01")));
  EXPECT_EQ(reduction_of(application), "0.00");
  EXPECT_EQ(books.cell_of("rd_application", application, "granted_on"), day("2024-05-01"));

  // An unreadable amount is refused before anything is written, so the grant day stays at the
  // first of May and not the first of June.
  auto malformed = books.call(grant_rd_application, application, R"({"reduction": "lots"})", day_number("2024-06-01"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().column(), std::optional<std::string>("reduction"));
  EXPECT_EQ(books.cell_of("rd_application", application, "granted_on"), day("2024-05-01"));

  // Both handlers answer alike when no row is named and when the named row does not exist.
  for (ActionHandler handler : {submit_rd_application, grant_rd_application}) {
    for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(999)}) {
      auto refused = books.call(handler, row);
      ASSERT_FALSE(refused);
      EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
    }
  }
}

}  // namespace
}  // namespace tarnivel
