/*
 * Checks how post_payroll_run turns the stored payslip lines of a run into signed amounts per
 * ledger account, in cents, debit positive and credit negative. The fixture reads the payroll
 * tables once, stores January payslips with hand-picked lines instead of calculating them, and
 * looks amounts up by account name. The store is read anew at each posting, so a test can post,
 * clear an account in the settings or on a component, and post again to see what is then missing.
 */
#include "logic/payroll/payroll_posting.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_posting_test {
namespace {

using namespace payroll_test;

struct RunPostings : ::testing::Test {
  RunPostings() {
    employer.books();
    jan = employer.employee("Jan");
    tables = *payroll_tables(employer.read());
  }
  // A run of January (approved, so its lines are kept as given) holding one payslip.
  std::uint64_t run_with(std::vector<std::pair<std::string, Value>> lines, Value reserved = amount("0.00")) {
    std::vector<std::pair<std::uint64_t, Value>> by_id;
    for (auto& [purpose, value] : lines) by_id.emplace_back(employer.component(purpose), std::move(value));
    const std::uint64_t payslip = employer.counted_payslip(period, jan, {{"holiday_pay_reserved", reserved}}, by_id);
    return employer.cell_of("payslip", payslip, "run").get<Value::Reference>().id;
  }
  std::expected<RunPosting, ApiError> post(std::uint64_t run) { return post_payroll_run(employer.read(), tables, run); }
  // Gives 0 for an account that is not in the posting, so it cannot tell an absent account from
  // one at zero; tests that need the difference use size, empty or count.
  i128 at(const RunPosting& posting, const char* account) {
    auto found = posting.find(employer.accounts[account]);
    return found == posting.end() ? 0 : found->second;
  }

  Employer employer;
  std::uint64_t jan = 0;
  // Initialised before the constructor's body, and so before books(). It calls employer, which
  // therefore has to stay declared above it.
  std::uint64_t period = employer.period(2026, 1);
  PayrollTables tables;
};

TEST_F(RunPostings, EveryLineOnItsAccountAndTheNetOnTheWagesPayable) {
  const std::uint64_t run = run_with({{"gross_wage", amount("3000.00")}, {"wage_tax", amount("500.00")},
                                      {"pension_employee", amount("100.00")}, {"awf", amount("80.00")},
                                      {"pension", amount("150.00")}, {"labour_credit", amount("400.00")}},
                                     amount("240.00"));
  auto posting = post(run);
  ASSERT_TRUE(posting) << body(posting.error());
  // The labour credit has no entry. Tax payable takes 500.00 + 80.00 and pension payable 100.00 +
  // 150.00, with the employer's 80.00 and 150.00 as costs against them. Net is 3000.00 - 500.00 -
  // 100.00 = 2400.00.
  EXPECT_EQ(posting->size(), 8u);
  EXPECT_EQ(at(*posting, "hr.wages_and_salaries"), 300000);
  EXPECT_EQ(at(*posting, "hr.wage_tax_payable"), -58000);
  EXPECT_EQ(at(*posting, "hr.pension_premiums_payable"), -25000);
  EXPECT_EQ(at(*posting, "hr.social_charges"), 8000);
  EXPECT_EQ(at(*posting, "hr.pension_costs"), 15000);
  EXPECT_EQ(at(*posting, "hr.holiday_pay"), 24000);
  EXPECT_EQ(at(*posting, "hr.holiday_pay_accrued"), -24000);
  EXPECT_EQ(at(*posting, "hr.net_wages_payable"), -240000);
  i128 sum = 0;
  for (const auto& [account, amount] : *posting) sum += amount;
  EXPECT_EQ(sum, 0);
}

TEST_F(RunPostings, HolidayPayPaidOutComesFromTheReserve) {
  const std::uint64_t run = run_with({{"holiday_pay", amount("320.00")}, {"wage_tax", amount("120.00")}});
  auto posting = post(run);
  ASSERT_TRUE(posting);
  // The pay-out is no new cost: it is a debit on what was accrued, of which 120.00 goes to the tax
  // and 200.00 to the net wages.
  EXPECT_EQ(at(*posting, "hr.holiday_pay_accrued"), 32000);
  EXPECT_EQ(at(*posting, "hr.holiday_pay"), 0);
  EXPECT_EQ(at(*posting, "hr.net_wages_payable"), -20000);
}

TEST_F(RunPostings, EmptyRunsAndLinesOutsideTheEntry) {
  // No payslips; only information lines; a negative payment keeps its sign; a payslip
  // whose payments equal its deductions leaves nothing payable.
  EXPECT_TRUE(post(employer.new_run(period))->empty());
  EXPECT_TRUE(post(run_with({{"labour_credit", amount("400.00")}, {"private_use", amount("300.00")}}))->empty());
  auto negative = post(run_with({{"gross_wage", amount("-50.00")}}));
  EXPECT_EQ(at(*negative, "hr.wages_and_salaries"), -5000);
  EXPECT_EQ(at(*negative, "hr.net_wages_payable"), 5000);
  auto even = post(run_with({{"gross_wage", amount("100.00")}, {"wage_tax", amount("100.00")}}));
  EXPECT_EQ(even->count(employer.accounts["hr.net_wages_payable"]), 0u);
  // Two components on one account give one amount.
  auto joined = post(run_with({{"gross_wage", amount("100.00")}, {"awf", amount("2.00")}, {"aof", amount("3.00")}}));
  EXPECT_EQ(at(*joined, "hr.social_charges"), 500);
}

TEST_F(RunPostings, AccountsAreRequiredOnlyWhereAnAmountNeedsThem) {
  const std::uint64_t run = run_with({{"gross_wage", amount("100.00")}, {"awf", amount("2.00")}});
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"gross_wages_account", Value()}, {"pension_payable_account", Value()}}));
  EXPECT_TRUE(post(run));  // the gross wage's component names its own account

  ASSERT_TRUE(employer.change("wage_component", employer.component("awf"), {{"account", Value()}}));
  // With both the component's own account and the one in the settings gone, the amount has nowhere
  // to go, and the error names the settings column.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"employer_cost_account", Value()}}));
  EXPECT_EQ(body(post(run).error()), R"({"code":"required","params":{},"column":"employer_cost_account"})");

  const std::uint64_t deduction = run_with({{"wage_tax", amount("1.00")}});
  // A deduction has no such fallback: the settings still hold a wage tax payable account here, yet
  // the error names the component's own column.
  ASSERT_TRUE(employer.change("wage_component", employer.component("wage_tax"), {{"account", Value()}}));
  EXPECT_EQ(body(post(deduction).error()), R"({"code":"required","params":{},"column":"account"})");

  // This account and the wage tax payable one are demanded even of a run without payslips. The
  // first is put back before the second is cleared, so one is missing at a time.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"net_wages_payable_account", Value()}}));
  EXPECT_EQ(body(post(employer.new_run(period)).error()),
            R"({"code":"required","params":{},"column":"net_wages_payable_account"})");
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"net_wages_payable_account", ref(employer.accounts["hr.net_wages_payable"])},
                               {"wage_tax_payable_account", Value()}}));
  EXPECT_EQ(body(post(employer.new_run(period)).error()),
            R"({"code":"required","params":{},"column":"wage_tax_payable_account"})");
}

TEST_F(RunPostings, APaymentWithoutItsOwnAccountGoesToGrossWages) {
  const std::uint64_t extra = employer.insert("wage_component", {{"code", code("X")}, {"name", text("X")},
                                                                {"kind", employer.choice("wage_component", "kind", "payment")}});
  // run_with looks components up by purpose, and the new one has none, so the payslip is made
  // directly with ids.
  const std::uint64_t payslip =
      employer.counted_payslip(period, jan, {}, {{extra, amount("10.00")}, {employer.component("gross_wage"), amount("5.00")}});
  auto posting = post(employer.cell_of("payslip", payslip, "run").get<Value::Reference>().id);
  ASSERT_TRUE(posting);
  EXPECT_EQ(at(*posting, "hr.wages_and_salaries"), 1500);
  EXPECT_EQ(at(*posting, "hr.net_wages_payable"), -1500);
}

}  // namespace
}  // namespace tarnivel
