/*
 * Checks the functions that read totals, accounts and the journal out of stored payroll data. The
 * tests store runs and payslips and compare each figure, in cents, with a sum that can be done by
 * hand. Runs that are not approved must stay out of the totals, and the year of a payslip is that
 * of its pay date. The last tests cover a release that lacks a payroll table and the ordering of
 * report rows by period.
 */
#include "logic/payroll/payroll_figures.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_figures_test {
namespace {

using namespace payroll_test;

struct PayrollFigures : ::testing::Test {
  PayrollFigures() {
    employer.books();
    jan = employer.employee("Jan");
    employer.contract(jan, "3000.00", valid("2025-01-01"));
  }
  Employer employer;
  std::uint64_t jan = 0;
};

TEST_F(PayrollFigures, OnlyCountedRunsByTheYearOfThePayDate) {
  const std::uint64_t run = employer.new_run(employer.period(2026, 1));
  ASSERT_TRUE(employer.run("calculate_run", run));
  // Calculated but not yet approved, so the run adds nothing; the same call after the approval
  // gives the full 3000.00.
  EXPECT_EQ(taxable_wage_of_year(employer.read(), 2026).value(), 0);
  ASSERT_TRUE(employer.run("approve_run", run));
  EXPECT_EQ(taxable_wage_of_year(employer.read(), 2026).value(), 300000);

  // December 2025 paid on 2 January 2026 counts for 2026; an empty special wage adds 0.
  const std::uint64_t december = employer.insert("payroll_period", {{"period", month(2025, 12)},
                                                                    {"pay_date", day("2026-01-02")}});
  employer.counted_payslip(december, jan, {{"taxable_wage", amount("100.00")}});
  employer.counted_payslip(employer.period(2025, 11), jan, {{"taxable_wage", amount("50.00")},
                                                            {"special_wage", amount("5.00")}});
  // 3000.00 from the approved run plus 100.00 from December.
  EXPECT_EQ(taxable_wage_of_year(employer.read(), 2026).value(), 310000);
  // 50.00 wage and 5.00 special wage make 5500 cents; December is left out here because it was
  // paid in 2026.
  EXPECT_EQ(taxable_wage_of_year(employer.read(), 2025).value(), 5500);
}

TEST_F(PayrollFigures, FinalLevyComponentsOfAYear) {
  // The component is taxed as a final levy on the employer, and this taxation is what the sum
  // selects on.
  auto final_levy = [&](const char* code_text) {
    return employer.insert("wage_component", {{"code", code(code_text)}, {"name", text(code_text)},
                                              {"kind", employer.choice("wage_component", "kind", "payment")},
                                              {"taxation", employer.choice("wage_component", "taxation", "final_levy")}});
  };
  const std::uint64_t gift = final_levy("GIFT");
  const std::uint64_t bike = final_levy("BIKE");
  employer.counted_payslip(employer.period(2026, 2), jan, {},
                           {{gift, amount("25.00")}, {bike, amount("40.00")}, {employer.component("gross_wage"), amount("9.00")}});
  // 25.00 + 40.00 = 65.00. The 9.00 on the gross wage component is left out because that is not a
  // final levy.
  EXPECT_EQ(sum_payslip_components_of_year(employer.read(), 2026), 6500);
  EXPECT_EQ(sum_payslip_components_of_year(employer.read(), 2025), 0);
}

TEST_F(PayrollFigures, WageTaxOfAPeriod) {
  const std::uint64_t january = employer.period(2026, 1);
  // A period that exists but has no approved run gives a figure with total 0, while a month
  // without a period row gives no figure at all, as checked for February below.
  EXPECT_EQ(payslip_line_total_of_period(employer.read(), month(2026, 1))->total, 0);
  employer.approved_run(january);
  auto figure = payslip_line_total_of_period(employer.read(), month(2026, 1));
  ASSERT_TRUE(figure);
  EXPECT_EQ(figure->period, january);
  EXPECT_EQ(figure->total, 38683);
  EXPECT_FALSE(payslip_line_total_of_period(employer.read(), month(2026, 2)));
  EXPECT_EQ(payroll_period_end(employer.read(), january), day_number("2026-01-31"));
  // No period row has this id, so the result is empty.
  EXPECT_FALSE(payroll_period_end(employer.read(), 999));
  EXPECT_EQ(payroll_wage_tax_account(employer.read()), employer.accounts["hr.wage_tax_payable"]);
}

TEST_F(PayrollFigures, TheJournalOfPayrollPostings) {
  EXPECT_EQ(payroll_journal(employer.read()), employer.journal);
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"journal", Value()}}));
  // With the setting cleared the search goes by type: the sales journal does not qualify, and MEM
  // does but was added after SAL.
  employer.insert("journal", {{"code", code("VK")}, {"type", employer.choice("journal", "type", "sales")}});
  employer.insert("journal", {{"code", code("MEM")}, {"type", employer.choice("journal", "type", "general")}});
  EXPECT_EQ(payroll_journal(employer.read()), employer.journal);  // the first general one by id
}

TEST(PayrollFiguresWithout, ThePayrollTables) {
  // The edit drops the table before the release is read, so the engine starts without it. The sums
  // then answer 0 and the period figure is empty; none of them fails.
  Employer employer(payroll_release_text([](boost::json::object& tables) { tables.erase("payslip_line"); }),
                    payroll_modules());
  EXPECT_EQ(taxable_wage_of_year(employer.read(), 2026).value(), 0);
  EXPECT_EQ(sum_payslip_components_of_year(employer.read(), 2026), 0);
  EXPECT_FALSE(payslip_line_total_of_period(employer.read(), month(2026, 1)));
}

// The second value of each row is its number in the input, which shows where the row ended up.
TEST(PayrollRowOrder, ByPeriodStably) {
  std::vector<std::vector<Value>> rows = {{month(2026, 3), Value::Integer{1}},
                                          {Value(), Value::Integer{2}},
                                          {month(2026, 1), Value::Integer{3}},
                                          {month(2026, 3), Value::Integer{4}},
                                          {month(2025, 12), Value::Integer{5}}};
  sort_rows_by_period(rows);
  std::vector<std::int64_t> order;
  for (const auto& row : rows) order.push_back(row[1].get<Value::Integer>().value);
  // The row without a period comes first, then December 2025 and January 2026. Rows 1 and 4 share
  // March 2026 and keep their input order.
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 5, 3, 1, 4}));
  EXPECT_EQ(period_text(month(2026, 3)), "2026-03");
  // A value that is not a Period gives an empty text.
  EXPECT_EQ(period_text(Value::Integer{3}), "");
}

}  // namespace
}  // namespace tarnivel
