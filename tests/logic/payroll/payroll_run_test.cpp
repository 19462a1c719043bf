/*
 * Checks the calculate_run action, which turns the contracts valid in a payroll period into one
 * payslip per employee and writes the totals on the run. The tests start from an empty month, go
 * on to the choice between contracts and to calculating a second time, and end with refusals.
 * Employees, contracts and the period are inserted first, because the run reads them at the moment
 * it is calculated.
 */
#include "logic/payroll/payroll_run.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_run_test {
namespace {

using namespace payroll_test;

struct CalculateRun : ::testing::Test {
  CalculateRun() { employer.books(); }
  Employer employer;
};

TEST_F(CalculateRun, APeriodWithoutContractsGivesAnEmptyRun) {
  const std::uint64_t run = employer.new_run(employer.period(2026, 1));
  ASSERT_TRUE(employer.run("calculate_run", run));
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "calculated");
  // Zero is stored as a number; the cell is not left empty when nobody is paid.
  EXPECT_EQ(employer.cell_of("payroll_run", run, "employees"), (Value::Integer{0}));
  for (const char* total : {"total_gross", "total_net", "total_wage_tax", "total_employer_cost"})
    EXPECT_EQ(employer.money_of("payroll_run", run, total), "0.00") << total;
  // The test does not set this moment itself, so just the type of the cell is checked.
  EXPECT_TRUE(employer.cell_of("payroll_run", run, "calculated").is<Value::Timestamp>());
}

TEST_F(CalculateRun, OnePayslipPerEmployeeFromTheLatestContract) {
  const std::uint64_t jan = employer.employee("Jan");
  employer.contract(jan, "1000.00", valid("2025-01-01"));
  employer.contract(jan, "3000.00", valid("2026-01-01"));  // the later first day wins
  const std::uint64_t piet = employer.employee("Piet");
  employer.contract(piet, "2000.00", valid("2026-01-01"));
  employer.contract(piet, "2500.00", valid("2026-01-01"));  // equal first days: the higher id
  const std::uint64_t gone = employer.employee("Gone");
  employer.contract(gone, "9000.00", valid("2025-01-01", "2025-12-31"));  // ends the day before
  const std::uint64_t late = employer.employee("Late");
  employer.contract(late, "3100.00", valid("2026-01-31"));  // starts on the last day

  const std::uint64_t run = employer.new_run(employer.period(2026, 1));
  ASSERT_TRUE(employer.run("calculate_run", run));
  // Three of the four employees: Gone's contract ended on 31 December, the day before the period
  // starts.
  EXPECT_EQ(employer.payslips_of(run).size(), 3u);
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, jan)).front().second, "3000.00");
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, piet)).front().second, "2500.00");
  // One day of the 31 in January is paid: 3100.00 / 31 = 100.00.
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, late)).front().second, "100.00");
  EXPECT_EQ(employer.cell_of("payroll_run", run, "employees"), (Value::Integer{3}));
  // 3000.00 + 2500.00 + 100.00; the contracts that lost the choice add nothing.
  EXPECT_EQ(employer.money_of("payroll_run", run, "total_gross"), "5600.00");
}

TEST_F(CalculateRun, CalculatingAgainReplacesThePayslips) {
  const std::uint64_t jan = employer.employee("Jan");
  const std::uint64_t contract = employer.contract(jan, "3000.00", valid("2025-01-01"));
  const std::uint64_t run = employer.new_run(employer.period(2026, 1));
  ASSERT_TRUE(employer.run("calculate_run", run));
  const std::uint64_t before = employer.payslip_of(run, jan);
  // Counted over all payslips, so lines left behind by the first calculation would make the second
  // count higher.
  const std::size_t lines_before = employer.rows("payslip_line").size();
  // A lower salary makes the second result differ, which shows that the contract is read again.
  ASSERT_TRUE(employer.change("contract", contract, {{"salary", amount("2000.00")}}));

  ASSERT_TRUE(employer.run("calculate_run", run));
  ASSERT_EQ(employer.payslips_of(run).size(), 1u);
  const std::uint64_t after = employer.payslip_of(run, jan);
  // The payslip is deleted and made anew, not changed in place, so an id kept from before a
  // recalculation no longer finds a row.
  EXPECT_NE(after, before);
  EXPECT_FALSE(employer.row("payslip", before));
  EXPECT_EQ(employer.rows("payslip_line").size(), lines_before);
  EXPECT_EQ(employer.money_of("payroll_run", run, "total_gross"), "2000.00");
  EXPECT_EQ(employer.money_of("payroll_run", run, "total_net"), employer.money_of("payslip", after, "net"));
}

TEST_F(CalculateRun, Refusals) {
  const std::uint64_t jan = employer.employee("Jan");
  employer.contract(jan, "3000.00", valid("2025-01-01"));

  // Paid in a year without tables, though the period lies in a shipped year.
  const std::uint64_t december = employer.insert("payroll_period", {{"period", month(2026, 12)},
                                                                    {"pay_date", day("2027-01-04")}});
  auto next_year = employer.run("calculate_run", employer.new_run(december));
  ASSERT_FALSE(next_year);
  // The message carries the year of the pay date, 2027, while the column it names is the run's
  // period.
  EXPECT_EQ(body(next_year.error()),
            R"({"code":"invalid","params":{"why":"no loonheffingen shipped for 2027"},"column":"period"})");

  // Not again once approved.
  const std::uint64_t run = employer.approved_run(employer.period(2026, 1));
  auto again = employer.run("calculate_run", run);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

TEST(CalculateRunWithout, ContractsOrPeriodDates) {
  // A release whose periods may lack dates, and one without contracts' salaries.
  Employer employer(payroll_release_text([](boost::json::object& tables) {
    // With "required" removed the table accepts rows without dates, so the refusals below come
    // from calculate_run and not from the insert.
    auto& periods = tables["payroll_period"].as_object()["columns"].as_object();
    for (const char* column : {"start", "end", "pay_date"}) periods[column].as_object().erase("required");
  }));
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"period_type", employer.choice("payroll_settings", "period_type", "week")}}));
  const std::uint64_t bare = employer.insert("payroll_period", {{"period", month(2026, 1)}});
  auto no_start = employer.run("calculate_run", employer.new_run(bare));
  ASSERT_FALSE(no_start);
  EXPECT_EQ(body(no_start.error()), R"({"code":"required","params":{},"column":"start"})");
  // Start and end are filled in this time, which brings the check to the next missing date,
  // pay_date.
  const std::uint64_t dated = employer.insert("payroll_period", {{"period", month(2026, 2)},
                                                                 {"start", day("2026-02-02")}, {"end", day("2026-02-08")}});
  auto no_pay_date = employer.run("calculate_run", employer.new_run(dated));
  ASSERT_FALSE(no_pay_date);
  EXPECT_EQ(body(no_pay_date.error()), R"({"code":"required","params":{},"column":"pay_date"})");

  Employer without_salary(payroll_release_text([](boost::json::object& tables) {
    tables["contract"].as_object()["columns"].as_object().erase("salary");
  }));
  // No contract has been inserted, yet the run is refused: the missing column is enough by itself,
  // whereas a period without contracts gives an empty run when the column exists.
  auto missing = without_salary.run("calculate_run", without_salary.new_run(without_salary.period(2026, 1)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
