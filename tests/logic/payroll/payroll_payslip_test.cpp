// Payslips as calculate_run makes them, line by line, on the 2026 tables.
#include "logic/payroll/payroll_payslip.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_payslip_test {
namespace {

using namespace payroll_test;
using Line = std::pair<std::string, std::string>;

// Figures are read back from the stored rows after the calculate_run action, so a test covers the
// calculation and its storage together. GoogleTest makes a new fixture for each test, so a changed
// setting does not reach the next one.
struct Payslips : ::testing::Test {
  Payslips() { employer.books(); }

  // Calculates a new run of the period; its id.
  std::uint64_t calculated(std::uint64_t period_id, std::string_view kind = "regular") {
    const std::uint64_t run = employer.new_run(period_id, kind);
    auto done = employer.run("calculate_run", run);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
    // function that returns an id.
    EXPECT_TRUE(done) << body(done.error());
    return run;
  }
  // The employee's payslip of a new run of the period.
  std::uint64_t calculate(std::uint64_t period_id, std::uint64_t employee_id, std::string_view kind = "regular") {
    return employer.payslip_of(calculated(period_id, kind), employee_id);
  }
  std::string figure(std::uint64_t payslip, std::string_view column) {
    return employer.money_of("payslip", payslip, column);
  }

  Employer employer;
};

TEST_F(Payslips, AMonthOfAYoungEmployeeWithTheCredit) {
  const std::uint64_t jan = employer.employee("Jan");
  employer.contract(jan, "3000.00", valid("2025-01-01"));
  const std::uint64_t payslip = calculate(employer.period(2026, 1), jan);
  // The premiums are plain percentages of 3000.00: 2.74, 6.27, 0.5 and 6.1 %. The list is compared
  // whole, so the order counts as much as the amounts.
  EXPECT_EQ(employer.lines_of(payslip), (Lines{{"LOON", "3000.00"}, {"LH", "386.83"}, {"ARK", "458.17"},
                                               {"AWF", "82.20"}, {"AOF", "188.10"}, {"WKO", "15.00"},
                                               {"ZVW", "183.00"}}));
  EXPECT_EQ(figure(payslip, "gross"), "3000.00");
  // Net takes off the LH line alone: 3000.00 - 386.83. The ARK line is information and lowers
  // nothing.
  EXPECT_EQ(figure(payslip, "net"), "2613.17");
  EXPECT_EQ(figure(payslip, "wage_tax"), "386.83");
  // The four premium lines together: 82.20 + 188.10 + 15.00 + 183.00. The holiday pay reserved, 8
  // % of 3000.00, does not enter this sum.
  EXPECT_EQ(figure(payslip, "employer_cost"), "468.30");
  EXPECT_EQ(figure(payslip, "employee_premiums"), "0.00");
  EXPECT_EQ(figure(payslip, "holiday_pay_reserved"), "240.00");
  EXPECT_EQ(figure(payslip, "taxable_wage"), "3000.00");
  EXPECT_EQ(figure(payslip, "special_wage"), "0.00");
  EXPECT_EQ(figure(payslip, "insured_wage"), "3000.00");
  EXPECT_EQ(figure(payslip, "labour_credit"), "458.17");
  EXPECT_EQ(employer.cell_of("payslip", payslip, "paid"), no());
  // Neither a bank account nor weekly hours were entered; the payslip is still made, with null in
  // these cells. BankAccountAndHours has the filled case.
  EXPECT_TRUE(employer.cell_of("payslip", payslip, "iban").is_null());
  EXPECT_TRUE(employer.cell_of("payslip", payslip, "hours_worked").is_null());
}

TEST_F(Payslips, GrossWageProRataAndPerPeriodType) {
  const std::uint64_t half = employer.employee("Half");
  employer.contract(half, "3000.00", valid("2026-04-16"));  // 15 of April's 30 days
  const std::uint64_t unpaid = employer.employee("Unpaid");
  // A contract without a salary still gives a payslip, with a wage line of 0.00.
  employer.insert("contract", {{"relation", ref(unpaid)}, {"valid", valid("2026-04-01")}});
  const std::uint64_t run = calculated(employer.period(2026, 4));
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, half)).front(), (Line{"LOON", "1500.00"}));
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, unpaid)).front(), (Line{"LOON", "0.00"}));

  // A week of a monthly salary: 3000.00 x 12 / 52.
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"period_type", employer.choice("payroll_settings", "period_type", "week")}}));
  const std::uint64_t week = employer.insert("payroll_period", {{"period", month(2026, 5)}, {"start", day("2026-05-04")},
                                                               {"end", day("2026-05-10")}, {"pay_date", day("2026-05-11")}});
  EXPECT_EQ(employer.lines_of(calculate(week, half)).front(), (Line{"LOON", "692.31"}));
}

TEST_F(Payslips, ContractComponents) {
  const std::uint64_t piet = employer.employee("Piet");
  const std::uint64_t contract = employer.contract(piet, "1234.50", valid("2025-01-01"));
  // The payments are untaxed, so three bases can be compared without moving the taxed wage. The
  // basis decides which figures count: amount and quantity, a percentage, or the amount alone.
  auto payment = [&](std::string_view code_text, std::string_view basis) {
    return employer.insert("wage_component", {{"code", code(code_text)}, {"name", text(code_text)},
                                              {"kind", employer.choice("wage_component", "kind", "payment")},
                                              {"taxation", employer.choice("wage_component", "taxation", "untaxed")},
                                              {"basis", employer.choice("wage_component", "basis", basis)}});
  };
  const std::uint64_t overtime = payment("OVER", "per_hour");
  const std::uint64_t bonus = payment("BONUS", "percentage");
  const std::uint64_t fixed = payment("FIX", "fixed");
  auto add = [&](std::uint64_t component, Value validity, Cells cells) {
    const std::uint64_t id = employer.insert(
        "contract_component", {{"contract", ref(contract)}, {"component", ref(component)}, {"valid", validity}});
    EXPECT_TRUE(employer.change("contract_component", id, cells));
  };
  add(overtime, valid("2026-01-01"), {{"amount", amount("15.00")}, {"quantity", quantity("10.5")}});
  // A percentage is stored as a fraction and taken of the salary: 1234.50 x 0.05 = 61.725, rounded
  // up to 61.73.
  add(bonus, valid("2026-01-01"), {{"percentage", percentage("0.05")}});
  add(fixed, valid("2025-01-01", "2025-12-31"), {{"amount", amount("99.00")}});  // ended before the period
  // Unlike a salary, a fixed component is not cut down to its days in the period.
  add(fixed, valid("2026-01-31", "2026-01-31"), {{"amount", amount("10.00")}});  // the last day only: whole
  // 1234.50 x 0.0833 = 102.83385, rounded to 102.83; the 8 % of the other tests would give 98.76.
  add(employer.component("holiday_pay"), valid("2026-01-01"), {{"percentage", percentage("0.0833")}});

  const std::uint64_t payslip = calculate(employer.period(2026, 1), piet);
  Lines lines = employer.lines_of(payslip);
  // Keeps the payments and drops the tax and premium lines behind them. Were there fewer than four
  // lines, resize would add empty pairs and the comparison would fail.
  lines.resize(4);
  EXPECT_EQ(lines, (Lines{{"LOON", "1234.50"}, {"OVER", "157.50"}, {"BONUS", "61.73"}, {"FIX", "10.00"}}));
  // The holiday-pay component sets the rate (8.33 %) and makes no line.
  EXPECT_EQ(figure(payslip, "holiday_pay_reserved"), "102.83");
  const FoundTable lines_table = employer.table("payslip_line");
  for (const Row& line : employer.rows("payslip_line")) {
    // The other components' lines are passed over. The hourly amount is kept on the line as a
    // Price and not as an Amount, so it is compared in that type.
    if (cell(lines_table.table, line, "component") != ref(overtime)) continue;
    EXPECT_EQ(cell(lines_table.table, line, "quantity"), quantity("10.5"));
    EXPECT_EQ(cell(lines_table.table, line, "rate"), (Value::Price{scaled("15", 10)}));
  }
  // Untaxed payments raise net, but not gross or the wage that is taxed and insured.
  EXPECT_EQ(figure(payslip, "gross"), "1234.50");
  EXPECT_EQ(figure(payslip, "taxable_wage"), "1234.50");
  EXPECT_EQ(figure(payslip, "insured_wage"), "1234.50");
}

TEST_F(Payslips, HolidayPayIsPaidOutInJuneOrAFinalRun) {
  const std::uint64_t jan = employer.employee("Jan");
  employer.contract(jan, "1000.00", valid("2025-01-01"));
  // Approval is what makes a payslip count: three months reserve 8 % of 1000.00 each, 240.00
  // together. If April's run were approved too, June would pay 400.00.
  for (std::uint8_t m = 1; m <= 3; ++m) employer.approved_run(employer.period(2026, m));
  calculated(employer.period(2026, 4));  // calculated only: counts in no balance

  const std::uint64_t june = calculated(employer.period(2026, 6));
  const std::uint64_t payout = employer.payslip_of(june, jan);
  EXPECT_EQ(employer.lines_of(payout)[1], (Line{"VAK", "320.00"}));  // 3 x 80.00 reserved + 80.00 now
  // June still records its own reservation although the same run pays it out. The pay-out is
  // special wage and adds to the gross: 1000.00 + 320.00.
  EXPECT_EQ(figure(payout, "holiday_pay_reserved"), "80.00");
  EXPECT_EQ(figure(payout, "special_wage"), "320.00");
  EXPECT_EQ(figure(payout, "gross"), "1320.00");

  // Once the pay-out is approved the balance starts again: a final run pays this month's.
  ASSERT_TRUE(employer.run("approve_run", june));
  EXPECT_EQ(employer.lines_of(calculate(employer.period(2026, 7), jan, "final"))[1], (Line{"VAK", "80.00"}));
  // A regular run outside June pays nothing out, so the tax line follows the wage directly.
  EXPECT_EQ(employer.lines_of(calculate(employer.period(2026, 8), jan))[1].first, "LH");
}

TEST_F(Payslips, SpecialRateByLastYearsWage) {
  const std::uint64_t jan = employer.employee("Jan");
  const std::uint64_t contract = employer.contract(jan, "3000.00", valid("2025-01-01"));
  const std::uint64_t bonus = employer.insert(
      "wage_component", {{"code", code("BONUS")}, {"name", text("Bonus")},
                         {"kind", employer.choice("wage_component", "kind", "payment")},
                         {"taxation", employer.choice("wage_component", "taxation", "special_rate")}});
  employer.insert("contract_component", {{"contract", ref(contract)}, {"component", ref(bonus)},
                                         {"valid", valid("2026-03-01", "2026-03-31")}, {"amount", amount("1200.00")}});
  // No payslips of 2025: this period's table wage x 12 = 36000.00, 35.75 % + 4.45 %.
  const std::uint64_t march = employer.period(2026, 3);
  // The wage tax has two parts: 386.83 from the table over the 3000.00, and a percentage over the
  // 1200.00 that depends on the yearly wage. Here it is 40.20 %, which gives 482.40.
  const std::uint64_t first = calculate(march, jan);
  EXPECT_EQ(figure(first, "special_wage"), "1200.00");
  EXPECT_EQ(figure(first, "wage_tax"), "869.23");  // 386.83 + 482.40

  // Two counted payslips of 2025 of 1000.00: 12000.00 a year, 35.75 % - 8.32 %.
  employer.counted_payslip(employer.period(2025, 11), jan, {{"taxable_wage", amount("1000.00")}});
  employer.counted_payslip(employer.period(2025, 12), jan, {{"taxable_wage", amount("800.00")},
                                                            {"special_wage", amount("200.00")}});
  EXPECT_EQ(figure(calculate(march, jan), "wage_tax"), "715.99");  // 386.83 + 329.16
}

TEST_F(Payslips, Pension) {
  // The franchise is a yearly amount, while the percentages apply to the month's base: 3000.00 -
  // 2000.00 = 1000.00, so 4 % gives 40.00 and 5 % gives 50.00.
  const std::uint64_t fund = employer.insert("pension_fund", {{"code", code("PF")}, {"name", text("Fonds")},
                                                             {"kind", employer.choice("pension_fund", "kind", "industry")},
                                                             {"employee_percentage", percentage("0.04")},
                                                             {"employer_percentage", percentage("0.05")},
                                                             {"franchise", amount("24000.00")}});
  const std::uint64_t jan = employer.employee("Jan", {{"pension_fund", ref(fund)}});
  employer.contract(jan, "3000.00", valid("2025-01-01"));
  // The base: 3000.00 less 24000.00 / 12.
  const std::uint64_t payslip = calculate(employer.period(2026, 1), jan);
  const Lines lines = employer.lines_of(payslip);
  EXPECT_EQ(lines[1], (Line{"PENSW", "40.00"}));
  EXPECT_EQ(lines[2], (Line{"PENS", "50.00"}));
  // The employee's share comes off before the tax: 3000.00 - 40.00. The employer's 50.00 counts
  // neither here nor in the employee premiums.
  EXPECT_EQ(figure(payslip, "taxable_wage"), "2960.00");
  EXPECT_EQ(figure(payslip, "employee_premiums"), "40.00");

  // A franchise above the pensionable pay leaves no base and no lines.
  ASSERT_TRUE(employer.change("pension_fund", fund, {{"franchise", amount("48000.00")}}));
  EXPECT_EQ(employer.lines_of(calculate(employer.period(2026, 2), jan))[1].first, "LH");
}

// The wage is 3000.00 in each case, so a changed or absent line can be traced to the inputs the
// case names. A fresh Employer per case keeps a changed setting out of the next one.
TEST(PayslipPremiums, ByInsuranceContractAndSettings) {
  struct Case {
    const char* what;
    Cells employee;
    std::string_view contract_kind;
    Cells settings;
    Lines premiums;  // the lines after the wage tax and the labour credit
  };
  // AWF is 2.74 or 7.74 % by contract kind, AOF 6.27 or 7.63 % by employer size, and 1.52 % gives
  // the WHK of 45.60. With insured_ww off just AWF goes; with insured_wia off as well AOF, WKO and
  // WHK go too, even though a percentage is set. ZVW depends on neither flag.
  const Case cases[] = {
      {"permanent, small employer, Zvw levy", {}, "permanent", {},
       {{"AWF", "82.20"}, {"AOF", "188.10"}, {"WKO", "15.00"}, {"ZVW", "183.00"}}},
      {"a temporary contract pays the high AWf", {}, "temporary", {},
       {{"AWF", "232.20"}, {"AOF", "188.10"}, {"WKO", "15.00"}, {"ZVW", "183.00"}}},
      {"not a small employer", {}, "permanent", {{"small_employer", no()}},
       {{"AWF", "82.20"}, {"AOF", "228.90"}, {"WKO", "15.00"}, {"ZVW", "183.00"}}},
      {"a Whk percentage", {}, "permanent", {{"whk_percentage", percentage("0.0152")}},
       {{"AWF", "82.20"}, {"AOF", "188.10"}, {"WKO", "15.00"}, {"WHK", "45.60"}, {"ZVW", "183.00"}}},
      {"not insured", {{"insured_ww", no()}, {"insured_wia", no()}}, "permanent",
       {{"whk_percentage", percentage("0.0152")}}, {{"ZVW", "183.00"}}},
      {"no AWf alone", {{"insured_ww", no()}}, "permanent", {},
       {{"AOF", "188.10"}, {"WKO", "15.00"}, {"ZVW", "183.00"}}},
  };
  for (const Case& c : cases) {
    Employer employer;
    employer.books();
    if (c.settings.size() > 0) {
      ASSERT_TRUE(employer.change("payroll_settings", 1, c.settings));
    }
    const std::uint64_t person = employer.employee(c.what, c.employee);
    employer.contract(person, "3000.00", valid("2025-01-01"), c.contract_kind);
    const std::uint64_t run = employer.new_run(employer.period(2026, 1));
    ASSERT_TRUE(employer.run("calculate_run", run)) << c.what;
    Lines lines = employer.lines_of(employer.payslip_of(run, person));
    // Cuts LOON, LH and ARK. The count of three fits because no case has a pension or an extra
    // component, whose lines would come in between.
    lines.erase(lines.begin(), lines.begin() + 3);
    EXPECT_EQ(lines, c.premiums) << c.what;
  }
}

// The error names the figure that does not fit. The last case has the same salary as the first,
// yet fails on the component's amount: payments are worked out before the wage tax.
TEST(PayslipOverflow, AFigureOutOfRangeIsRefusedTooLargeOnItsColumn) {
  const char* const most = "999999999999999999999999999999.99";  // the largest salary an Amount holds
  struct Case {
    const char* what;
    const char* salary;
    const char* basis;  // a contract component of this basis, or none
    Cells component;
    const char* column;
  };
  // With a quantity of 1 the hourly product itself fits, so it is the conversion to a price that
  // is refused. The percentage is a fraction: about 10^18 times a salary of about 10^30 is far
  // beyond the largest Amount.
  const Case cases[] = {
      {"the wage tax of the largest salary", most, nullptr, {}, "wage_tax"},
      {"an hourly amount too large for a price", "3000.00", "per_hour",
       {{"amount", amount(most)}, {"quantity", quantity("1")}}, "rate"},
      {"a percentage of the salary", most, "percentage", {{"percentage", percentage("999999999999999999")}}, "amount"},
  };
  for (const Case& c : cases) {
    Employer employer;
    employer.books();
    const std::uint64_t person = employer.employee(c.what);
    const std::uint64_t contract = employer.contract(person, c.salary, valid("2025-01-01"));
    if (c.basis != nullptr) {
      const std::uint64_t component = employer.insert(
          "wage_component", {{"code", code("EXTRA")}, {"name", text("extra")},
                             {"kind", employer.choice("wage_component", "kind", "payment")},
                             {"taxation", employer.choice("wage_component", "taxation", "untaxed")},
                             {"basis", employer.choice("wage_component", "basis", c.basis)}});
      const std::uint64_t id = employer.insert("contract_component", {{"contract", ref(contract)},
                                                                      {"component", ref(component)},
                                                                      {"valid", valid("2026-01-01")}});
      ASSERT_TRUE(employer.change("contract_component", id, c.component)) << c.what;
    }
    const std::uint64_t run = employer.new_run(employer.period(2026, 1));
    auto done = employer.run("calculate_run", run);
    // ASSERT, because error() may be asked of a failed result only.
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(body(done.error()),
              R"({"code":"invalid","params":{"why":"too large"},"column":")" + std::string(c.column) + R"("})")
        << c.what;
  }
}

TEST_F(Payslips, ZvwChoicesAndTheMaximumPremiumWage) {
  const std::uint64_t withheld = employer.employee("Withheld", {{"zvw", employer.choice("relation", "zvw", "employee")}});
  employer.contract(withheld, "3000.00", valid("2025-01-01"));
  const std::uint64_t uninsured = employer.employee("None", {{"zvw", employer.choice("relation", "zvw", "none")}});
  employer.contract(uninsured, "3000.00", valid("2025-01-01"));
  const std::uint64_t rich = employer.employee("Rich");
  employer.contract(rich, "8000.00", valid("2025-01-01"));
  const std::uint64_t run = calculated(employer.period(2026, 1));

  const std::uint64_t first = employer.payslip_of(run, withheld);
  // Withheld from the employee at 4.85 % instead of charged to the employer at 6.1 %: 3000.00 x
  // 0.0485 = 145.50. It lowers the net: 3000.00 - 386.83 - 145.50 = 2467.67.
  EXPECT_EQ(employer.lines_of(first).back(), (Line{"ZVWW", "145.50"}));
  EXPECT_EQ(figure(first, "employee_premiums"), "145.50");
  EXPECT_EQ(figure(first, "net"), "2467.67");
  EXPECT_EQ(employer.lines_of(employer.payslip_of(run, uninsured)).back(), (Line{"WKO", "15.00"}));

  // Premiums on the period's maximum of 6617.41; the insured wage keeps the whole wage.
  const std::uint64_t capped = employer.payslip_of(run, rich);
  EXPECT_EQ(figure(capped, "insured_wage"), "8000.00");
  // 6617.41 x 0.061 = 403.66; without the maximum 8000.00 would give 488.00.
  EXPECT_EQ(employer.lines_of(capped).back(), (Line{"ZVW", "403.66"}));
}

TEST_F(Payslips, BankAccountAndHours) {
  const std::uint64_t jan = employer.employee("Jan");
  const std::uint64_t contract = employer.contract(jan, "3000.00", valid("2025-01-01"));
  ASSERT_TRUE(employer.change("contract", contract, {{"hours_per_week", hours(40)}}));
  // Of two accounts the payslip takes the one entered first.
  employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL91ABNA0417164300")}});
  employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL02RABO0123456789")}});
  const std::uint64_t payslip = calculate(employer.period(2026, 1), jan);
  EXPECT_EQ(employer.cell_of("payslip", payslip, "iban"), checked("NL91ABNA0417164300"));
  // Weekly hours become a month's: 40 x 52 / 12 is 173 hours and 20 minutes, kept in seconds.
  EXPECT_EQ(employer.cell_of("payslip", payslip, "hours_worked"), (Value::Duration{173 * 3600 + 20 * 60}));
}

}  // namespace
}  // namespace tarnivel
