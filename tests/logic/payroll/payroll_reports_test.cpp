/*
 * Checks the four payroll reports against one small set of books with a single employee. The
 * fixture approves runs for March and January, adds hand-made payslips with small round amounts,
 * and leaves an April run merely calculated, so a test can tell which payslips a report counts and
 * how it orders them. The tests ask for a report by name with its arguments as JSON text and
 * compare the answer, mostly as serialized rows.
 */
#include "logic/payroll/payroll_reports.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_reports_test {
namespace {

using namespace payroll_test;

struct PayrollReports : ::testing::Test {
  PayrollReports() {
    employer.books();
    jan = employer.employee("Jan");
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    // Runs in id order: March, then January, then a correction of March.
    march = employer.approved_run(employer.period(2026, 3));
    employer.approved_run(employer.period(2026, 1));
    // Hangs an extra payslip on the period with the lowest id, which is March because it was made
    // first. Its 10.00 and 1.00 stand apart in the wage statement and disappear into the sums of
    // the wage cost.
    employer.counted_payslip(employer.rows("payroll_period").front().id, jan, {{"gross", amount("10.00")},
                                                                               {"employer_cost", amount("1.00")}});
    // December 2025 paid in 2026 counts for 2026; a calculated run counts nowhere.
    const std::uint64_t december = employer.insert("payroll_period", {{"period", month(2025, 12)},
                                                                      {"pay_date", day("2026-01-05")}});
    employer.counted_payslip(december, jan, {{"gross", amount("5.00")}});
    calculated = employer.new_run(employer.period(2026, 4));
    EXPECT_TRUE(employer.run("calculate_run", calculated));
  }
  // Records a failure and returns an empty object when the report is refused; the caller's
  // at("rows") then throws and ends that test.
  boost::json::object answer(std::string_view name, std::string_view params, std::string_view role = "bookkeeper") {
    auto result = employer.report(name, params, role);
    EXPECT_TRUE(result) << body(result.error());
    return result ? *result : boost::json::object();
  }
  static std::string rows_of(const boost::json::object& result) { return boost::json::serialize(result.at("rows")); }

  Employer employer;
  std::uint64_t jan = 0, march = 0, calculated = 0;
};

TEST_F(PayrollReports, WageStatementByPeriod) {
  const boost::json::object result = answer("wage_statement", R"({"employee": )" + std::to_string(jan) + R"(, "year": 2026})");
  EXPECT_EQ(boost::json::serialize(result.at("columns").at(0)),
            R"({"key":"period","type":"Period","label":"Period"})");
  // Sorted by period, not by the order of the runs. The hand-made payslips keep rows of their own,
  // so March appears twice, and the amounts they were not given read 0.00.
  EXPECT_EQ(rows_of(result),
            R"([["2025-12","0.00","0.00","0.00","0.00","0.00","5.00","0.00"],)"
            R"(["2026-01","3000.00","0.00","3000.00","386.83","458.17","3000.00","2613.17"],)"
            R"(["2026-03","3000.00","0.00","3000.00","386.83","458.17","3000.00","2613.17"],)"
            R"(["2026-03","0.00","0.00","0.00","0.00","0.00","10.00","0.00"]])");
  EXPECT_EQ(rows_of(answer("wage_statement", R"({"employee": 999, "year": 2026})")), "[]");
}

TEST_F(PayrollReports, WageCostPerPeriod) {
  // March adds the hand-made payslip to the run: 3000.00 + 10.00 gross, 468.30 + 1.00 employer
  // cost and 240.00, together 3719.30.
  EXPECT_EQ(rows_of(answer("wage_cost_per_period", R"({"year": 2026})")),
            R"([["2025-12","5.00","0.00","0.00","5.00"],)"
            R"(["2026-01","3000.00","468.30","240.00","3708.30"],)"
            R"(["2026-03","3010.00","469.30","240.00","3719.30"]])");
  // The period 2025-12 exists, but its pay date lies in 2026, so 2025 has no rows.
  EXPECT_EQ(rows_of(answer("wage_cost_per_period", R"({"year": 2025})")), "[]");
}

TEST_F(PayrollReports, RunOverviewListsAnyRun) {
  const boost::json::object result = answer("run_overview", R"({"run": )" + std::to_string(calculated) + "}");
  EXPECT_EQ(rows_of(result), "[[" + std::to_string(jan) + R"(,"3000.00","3000.00","386.83","0.00","2613.17","468.30","240.00"]])");
  EXPECT_EQ(rows_of(answer("run_overview", R"({"run": 999})")), "[]");
  // Without the bookkeeper's role every payslip amount reads 0.00.
  const std::string masked = rows_of(answer("run_overview", R"({"run": )" + std::to_string(calculated) + "}", "staff"));
  EXPECT_EQ(masked, "[[" + std::to_string(jan) + R"(,"0.00","0.00","0.00","0.00","0.00","0.00","0.00"]])");
}

TEST_F(PayrollReports, JournalCheckShowsTheEntryOfApproval) {
  const boost::json::object result = answer("journal_check", R"({"run": )" + std::to_string(calculated) + "}");
  const boost::json::array& rows = result.at("rows").as_array();
  ASSERT_EQ(rows.size(), 7u);  // six accounts and the totals
  // Both sides come to 3000.00 + 468.30 + 240.00 = 3708.30, the total that the wage cost report
  // gives for January.
  EXPECT_EQ(boost::json::serialize(rows.back()), R"([null,"3708.30","3708.30"])");
  EXPECT_EQ(boost::json::serialize(rows.front()),
            "[" + std::to_string(employer.accounts["hr.wages_and_salaries"]) + R"(,"3000.00",null])");
  EXPECT_EQ(rows_of(answer("journal_check", R"({"run": 999})")), R"([[null,"0.00","0.00"]])");

  // The accounts are checked whatever the run is: with one setting emptied even the unknown run,
  // answered above with zero totals, is refused.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_payable_account", Value()}}));
  auto refused = employer.report("journal_check", R"({"run": 999})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"required","params":{},"column":"wage_tax_payable_account"})");
}

TEST_F(PayrollReports, Arguments) {
  // Both arguments are wrong here; the missing employee is reported ahead of the unreadable year.
  auto no_employee = employer.report("wage_statement", R"({"year": "x"})");
  ASSERT_FALSE(no_employee);
  EXPECT_EQ(body(no_employee.error()), R"({"code":"required","params":{},"column":"employee"})");
  auto bad_run = employer.report("run_overview", R"({"run": 1.5})");
  ASSERT_FALSE(bad_run);
  EXPECT_EQ(body(bad_run.error()), R"({"code":"invalid","params":{"why":"an id"},"column":"run"})");
  auto bad_year = employer.report("wage_cost_per_period", R"({"year": "soon"})");
  ASSERT_FALSE(bad_year);
  EXPECT_EQ(bad_year.error().column(), "year");
  // Without a year: today's.
  EXPECT_TRUE(employer.report("wage_cost_per_period", "{}"));
}

TEST(PayrollReportsWithout, ThePayrollTables) {
  // With these tables present, empty arguments would get wage_statement refused as "required"; the
  // code "missing" shows that the tables are checked first.
  Employer employer(payroll_release_text([](boost::json::object& tables) { tables.erase("payslip_line"); }));
  for (const char* name : {"wage_statement", "journal_check", "run_overview", "wage_cost_per_period"}) {
    auto result = employer.report(name, "{}");
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().code, "missing") << name;
  }
}

}  // namespace
}  // namespace tarnivel
