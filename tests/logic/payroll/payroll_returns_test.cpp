/*
 * Checks how the wage tax and pension returns of a payroll period are compiled from its counted
 * payslips. Approving a run already brings the returns up to date, so several tests read them
 * straight after approved_run; compile does that step alone, in a write of its own. The tests
 * follow a return from its first amount through recompiling, where a return in state created is
 * updated in place, to the states in which it is left as it is. Employees with and without a
 * pension fund show which payslips reach a pension return.
 */
#include "logic/payroll/payroll_returns.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_returns_test {
namespace {

using namespace payroll_test;

struct PeriodReturns : ::testing::Test {
  PeriodReturns() {
    employer.books();
    // The two shares add up to 9 % of the wage, the rate behind the pension total of 450.00
    // checked further on.
    fund = employer.insert("pension_fund", {{"code", code("PF")}, {"name", text("Fonds")},
                                            {"kind", employer.choice("pension_fund", "kind", "industry")},
                                            {"employee_percentage", percentage("0.04")},
                                            {"employer_percentage", percentage("0.05")}});
    jan = employer.employee("Jan", {{"pension_fund", ref(fund)}});
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    piet = employer.employee("Piet", {{"pension_fund", ref(fund)}});
    employer.contract(piet, "2000.00", valid("2025-01-01"));
    employer.contract(employer.employee("Kees"), "2000.00", valid("2025-01-01"));  // no fund
    january = employer.period(2026, 1);
  }
  // Commits only when the refresh succeeded; a refusal is passed on and the write is dropped
  // without a commit.
  std::expected<void, ApiError> compile(std::uint64_t period) {
    auto w = employer.write();
    auto done = refresh_period_returns(w, period);
    if (!done) return done;
    return employer.commit_answer(std::move(w));
  }
  // State and amount of each return in row order, so front() is the first one made and back() the
  // latest.
  std::vector<std::pair<std::string, std::string>> wage_tax_returns() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& r : employer.rows("wage_tax_return"))
      out.emplace_back(employer.choice_of("wage_tax_return", r.id, "state"), employer.money_of("wage_tax_return", r.id, "amount"));
    return out;
  }

  Employer employer;
  std::uint64_t fund = 0, jan = 0, piet = 0, january = 0;
};

TEST_F(PeriodReturns, ADeadlineIsTheLastDayOfTheNextMonth) {
  // The calendar month after the end date counts, not a number of days: 28 February gives 31
  // March, December rolls into the next year, and a period that ends on the 25th gets the same
  // deadline as one ending on the 31st.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-31", "2026-02-28"}, {"2026-02-28", "2026-03-31"}, {"2026-12-31", "2027-01-31"}, {"2026-01-25", "2026-02-28"}};
  for (auto [end, deadline] : cases) EXPECT_EQ(wage_tax_return_deadline(day_number(end)), day_number(deadline)) << end;
}

TEST_F(PeriodReturns, APeriodWithoutCountedPayslips) {
  const std::uint64_t run = employer.new_run(january);
  ASSERT_TRUE(employer.run("calculate_run", run));  // calculated only: it does not count
  ASSERT_TRUE(compile(january));
  // A wage tax return of 0.00 is still made, whereas no pension return appears without a counted
  // payslip.
  EXPECT_EQ(wage_tax_returns(), (std::vector<std::pair<std::string, std::string>>{{"created", "0.00"}}));
  EXPECT_EQ(employer.cell_of("wage_tax_return", employer.rows("wage_tax_return").front().id, "deadline"), day("2026-02-28"));
  EXPECT_TRUE(employer.rows("pension_return").empty());
}

TEST_F(PeriodReturns, WageTaxesPremiumsAndPensionsOfTheCountedRuns) {
  const std::uint64_t run = employer.approved_run(january, "correction");  // any kind counts
  // Adds up the payslip lines in whole cents, apart from the code under test, so that the
  // comparison with the stored amount is exact.
  i128 expected = 0;
  i128 pensions = 0;
  for (const Row& payslip : employer.payslips_of(run)) {
    for (const auto& [component, value] : employer.lines_of(payslip.id)) {
      const i128 cents = scaled(value, 2);
      if (component == "LH" || component == "ZVWW" || component == "AWF" || component == "AOF" || component == "WKO" ||
          component == "WHK" || component == "ZVW")
        expected += cents;
      if (component == "PENS" || component == "PENSW") pensions += cents;
    }
  }
  ASSERT_EQ(employer.rows("wage_tax_return").size(), 1u);
  const std::uint64_t wage_tax_return = employer.rows("wage_tax_return").front().id;
  EXPECT_EQ(employer.cell_of("wage_tax_return", wage_tax_return, "amount"), (Value::Amount{expected}));

  // One pension return for the fund of both employees; Kees adds to none.
  ASSERT_EQ(employer.rows("pension_return").size(), 1u);
  const std::uint64_t pension_return = employer.rows("pension_return").front().id;
  EXPECT_EQ(employer.cell_of("pension_return", pension_return, "fund"), ref(fund));
  EXPECT_EQ(employer.cell_of("pension_return", pension_return, "amount"), (Value::Amount{pensions}));
  EXPECT_EQ(pensions, scaled("450.00", 2));  // 9 % of 3000.00 and of 2000.00

  // Compiling again changes nothing.
  ASSERT_TRUE(compile(january));
  EXPECT_EQ(employer.cell_of("wage_tax_return", wage_tax_return, "amount"), (Value::Amount{expected}));
  EXPECT_EQ(employer.rows("wage_tax_return").size(), 1u);

  // An R&D reduction of the period lowers the return, below zero when it is larger.
  employer.insert("rd_reduction", {{"period", month(2026, 1)}, {"amount", Value::Amount{expected + 100}}});
  // February's 5000.00 must stay out of January. January's own reduction is 100 cents more than
  // the return, so expected - (expected + 100) = -100 cents, read back as -1.00.
  employer.insert("rd_reduction", {{"period", month(2026, 2)}, {"amount", amount("5000.00")}});
  ASSERT_TRUE(compile(january));
  EXPECT_EQ(employer.money_of("wage_tax_return", wage_tax_return, "amount"), "-1.00");
}

TEST_F(PeriodReturns, ReturnsThatLeftCreatedAreKept) {
  employer.approved_run(january);
  const std::uint64_t first = employer.rows("wage_tax_return").front().id;
  const std::uint64_t pension_return = employer.rows("pension_return").front().id;
  ASSERT_TRUE(employer.change("wage_tax_return", first, {{"state", employer.choice("wage_tax_return", "state", "sent")}}));
  // The amount is set to 1.00, which the payslips here do not add up to, so a recalculation of the
  // sent return would show.
  ASSERT_TRUE(employer.change("pension_return", pension_return, {{"state", employer.choice("pension_return", "state", "sent")},
                                                                 {"amount", amount("1.00")}}));
  // A second fund's employee joins in a second run of the period.
  const std::uint64_t other = employer.insert("pension_fund", {{"code", code("PF2")}, {"name", text("Ander")},
                                                              {"kind", employer.choice("pension_fund", "kind", "company")},
                                                              {"employer_percentage", percentage("0.10")}});
  const std::uint64_t anna = employer.employee("Anna", {{"pension_fund", ref(other)}});
  employer.contract(anna, "1000.00", valid("2026-01-01"));
  // Ending both contracts on the last day of 2025 keeps Jan and Piet out of the second run, which
  // then pays Kees and Anna.
  ASSERT_TRUE(employer.change("contract", employer.any_contract(jan), {{"valid", valid("2025-01-01", "2025-12-31")}}));
  ASSERT_TRUE(employer.change("contract", employer.any_contract(piet), {{"valid", valid("2025-01-01", "2025-12-31")}}));
  employer.approved_run(january, "correction");

  // The second run's wage tax opens no new return while a sent one stands for the period.
  EXPECT_EQ(wage_tax_returns().size(), 1u);
  EXPECT_EQ(wage_tax_returns().front().first, "sent");
  EXPECT_EQ(employer.money_of("pension_return", pension_return, "amount"), "1.00");
  ASSERT_EQ(employer.rows("pension_return").size(), 2u);
  // Anna's fund was given just an employer's share: 10 % of 1000.00 = 100.00. A return already
  // sent for one fund does not hold back the return of another.
  EXPECT_EQ(employer.money_of("pension_return", employer.rows("pension_return").back().id, "amount"), "100.00");

  // Once the only return is cancelled the period gets a new one.
  ASSERT_TRUE(employer.change("wage_tax_return", first, {{"state", employer.choice("wage_tax_return", "state", "cancelled")}}));
  ASSERT_TRUE(compile(january));
  ASSERT_EQ(wage_tax_returns().size(), 2u);
  EXPECT_EQ(wage_tax_returns().back().first, "created");
}

TEST_F(PeriodReturns, Refusals) {
  auto gone = compile(999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
  Employer without(payroll_release_text([](boost::json::object& tables) { tables.erase("payslip_line"); }));
  auto w = without.write();
  auto no_tables = refresh_period_returns(w, 1);
  ASSERT_FALSE(no_tables);
  EXPECT_EQ(no_tables.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
