/*
 * Checks what the payroll hooks do to rows on their way into the store: runs get a serial number,
 * monthly periods get their dates, and payslips with their lines stop changing once the run is
 * approved. Single changes go through the Employer fixture, which answers with success or an
 * error. Tests that need their own transaction open a writer, add or remove rows and then commit
 * it or call the derive hook directly. The guard tests share a fixture that has already calculated
 * a run.
 */
#include "logic/payroll/payroll_hooks.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_hooks_test {
namespace {

using namespace payroll_test;

TEST(PayrollDerive, RunsAreNumberedByTheirPeriodsYear) {
  Employer employer;
  const std::uint64_t march = employer.period(2026, 3);
  const std::uint64_t first = employer.new_run(march);
  EXPECT_EQ(serial(employer.cell_of("payroll_run", first, "number")), "LR2026-0001");
  // A number the client gives is kept and continues the series.
  const std::uint64_t given = employer.insert(
      "payroll_run", {{"period", ref(march)}, {"number", Value::SerialNumber{"LR2026-", 100, 4}}});
  // The given number is padded to its width of 4, so 100 reads 0100.
  EXPECT_EQ(serial(employer.cell_of("payroll_run", given, "number")), "LR2026-0100");
  // The next number follows the given one, 100 + 1, although this is only the third run of the
  // year.
  EXPECT_EQ(serial(employer.cell_of("payroll_run", employer.new_run(march), "number")), "LR2026-0101");
  // A period in another year starts its own series at 1.
  EXPECT_EQ(serial(employer.cell_of("payroll_run", employer.new_run(employer.period(2027, 1)), "number")),
            "LR2027-0001");
}

TEST(PayrollDerive, RunsWithoutAPeriodRowTakeTheSeriesOfYearZero) {
  // The run's period row is deleted in the transaction that numbers it.
  Employer employer;
  const std::uint64_t period = employer.period(2026, 1);
  const FoundTable runs = employer.table("payroll_run");
  const FoundTable periods = employer.table("payroll_period");
  // One writer holds both the new run and the removal, so the hook sees a run whose reference
  // leads to no row.
  auto w = employer.write();
  const std::uint64_t run = add_row(w, runs.number, make_row(runs.table, {{"period", ref(period)}}));
  remove_row(w, periods.number, period, w.get_row(periods.number, period)->tx);
  // The hook is called directly and nothing is committed; the result is read from the open writer.
  EXPECT_TRUE(payroll_derive_on_commit(w));
  // Year zero is written as a bare 0, while the number keeps its four digits.
  EXPECT_EQ(serial(cell(runs.table, *w.get_row(runs.number, run), "number")), "LR0-0001");
}

TEST(PayrollDerive, MonthlyPeriodsGetTheirDates) {
  struct Case {
    Value pay_day;
    const char* pay_date;
  };
  // February 2024 has 29 days. Day 25 fits and is used, 31 is cut back to 29, and an empty day or
  // one outside 1 to 31 also ends on the last day.
  const Case cases[] = {
      {Value::Integer{25}, "2024-02-25"},
      {Value::Integer{31}, "2024-02-29"},
      {Value(), "2024-02-29"},
      {Value::Integer{0}, "2024-02-29"},
      {Value::Integer{32}, "2024-02-29"},
  };
  for (const Case& c : cases) {
    Employer employer;
    // The pay day must be set before the period is inserted, because the insert is what fills in
    // the dates.
    ASSERT_TRUE(employer.change("payroll_settings", 1, {{"pay_day", c.pay_day}}));
    const std::uint64_t period = employer.period(2024, 2);
    EXPECT_EQ(employer.cell_of("payroll_period", period, "start"), day("2024-02-01"));
    EXPECT_EQ(employer.cell_of("payroll_period", period, "end"), day("2024-02-29"));
    EXPECT_EQ(employer.cell_of("payroll_period", period, "pay_date"), day(c.pay_date));
  }
  // Without payroll settings the pay date is the month's last day; dates given stay.
  Employer bare(payroll_release_text([](boost::json::object& tables) { tables.erase("payroll_settings"); }));
  // Only the start is given, so the derived first of April must not replace it, while the pay date
  // is still filled in.
  const std::uint64_t april = bare.insert("payroll_period", {{"period", month(2026, 4)}, {"start", day("2026-04-02")}});
  EXPECT_EQ(bare.cell_of("payroll_period", april, "start"), day("2026-04-02"));
  EXPECT_EQ(bare.cell_of("payroll_period", april, "pay_date"), day("2026-04-30"));
}

TEST(PayrollDerive, OtherPeriodTypesGetNothing) {
  Employer employer;
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"period_type", employer.choice("payroll_settings", "period_type", "four_weeks")}}));
  const FoundTable periods = employer.table("payroll_period");
  auto w = employer.write();
  // No dates are given and the four-week type derives none, so the commit refuses the row for its
  // empty required cells.
  add_row(w, periods.number, make_row(periods.table, {{"period", month(2026, 1)}}));
  auto refused = employer.commit_answer(std::move(w));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "required");
}

// The contract must exist before the run is calculated, and the payslip can be looked up only
// after that. The run is left calculated, not approved, so a test that needs the frozen state
// approves it itself.
struct PayrollGuard : ::testing::Test {
  PayrollGuard() {
    employer.books();
    jan = employer.employee("Jan");
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    run = employer.new_run(employer.period(2026, 1));
    // EXPECT is used because a fatal gtest assertion cannot stand in a constructor.
    EXPECT_TRUE(employer.run("calculate_run", run));
    payslip = employer.payslip_of(run, jan);
  }
  // Looks the line up again on each call, so it still works after an earlier line was removed. The
  // payslip must have at least one line, since front() on an empty result is undefined.
  std::uint64_t first_line() {
    const FoundTable lines = employer.table("payslip_line");
    const Value key[] = {ref(payslip)};
    return employer.read().find_by_index(lines.number, "payslip", key).front().id;
  }

  Employer employer;
  std::uint64_t jan = 0, run = 0, payslip = 0;
};

// The refusal names the state approved even when the run has moved on to paid, so one text serves
// both cases below.
const char* const kApproved = R"({"code":"state","params":{},"column":null,"state":"approved"})";

// Calculation alone freezes nothing: changing a payslip, changing a line and removing a line all
// pass until approval.
TEST_F(PayrollGuard, ACalculatedRunsPayslipsMayChange) {
  EXPECT_TRUE(employer.change("payslip", payslip, {{"net", amount("1.00")}}));
  EXPECT_TRUE(employer.change("payslip_line", first_line(), {{"amount", amount("1.00")}}));
  EXPECT_TRUE(employer.remove("payslip_line", first_line()));
}

TEST_F(PayrollGuard, AnApprovedRunsPayslipsAreFrozen) {
  ASSERT_TRUE(employer.run("approve_run", run));
  // Paying, the IBAN, the document and its sending stay open.
  EXPECT_TRUE(employer.change("payslip", payslip, {{"paid", yes()}, {"iban", checked("NL91ABNA0417164300")}}));
  EXPECT_TRUE(employer.change("payslip", payslip, {{"sent", Value::Timestamp{1}}}));
  // A touch that changes nothing passes.
  EXPECT_TRUE(employer.change("payslip", payslip, {{"net", employer.cell_of("payslip", payslip, "net")}}));

  // The same column as in the touch above, now with a different value: the guard compares values
  // and does not just look at which columns were written.
  auto changed = employer.change("payslip", payslip, {{"net", amount("1.00")}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(body(changed.error()), kApproved);
  auto line = employer.change("payslip_line", first_line(), {{"amount", amount("1.00")}});
  ASSERT_FALSE(line);
  EXPECT_EQ(body(line.error()), kApproved);

  // The state is set directly, without the payment action, to show that a paid run is as frozen as
  // an approved one.
  ASSERT_TRUE(employer.change("payroll_run", run, {{"state", employer.choice("payroll_run", "state", "paid")}}));
  auto removed = employer.remove("payslip_line", first_line());
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), kApproved);
  auto gone = employer.remove("payslip", payslip);
  ASSERT_FALSE(gone);
  EXPECT_EQ(body(gone.error()), kApproved);

  // No payslip or line joins the frozen run.
  const std::uint64_t piet = employer.employee("Piet");
  const FoundTable payslips = employer.table("payslip");
  // Piet has no contract of his own, so Jan's fills the reference and the frozen run is what
  // refuses the row.
  const std::uint64_t contract = employer.any_contract(jan);
  const std::uint64_t gross_wage = employer.component("gross_wage");
  auto w = employer.write();
  add_row(w, payslips.number, make_row(payslips.table, {{"run", ref(run)}, {"employee", ref(piet)},
                                                         {"contract", ref(contract)}}));
  auto joined = employer.commit_answer(std::move(w));
  ASSERT_FALSE(joined);
  EXPECT_EQ(body(joined.error()), kApproved);
  const FoundTable lines = employer.table("payslip_line");
  // The first writer was moved into its commit, so the line needs its own, and each insert is
  // refused by itself.
  auto w2 = employer.write();
  // The line names only its payslip; the guard has to go from there to the run to find the state.
  add_row(w2, lines.number, make_row(lines.table, {{"payslip", ref(payslip)},
                                                   {"component", ref(gross_wage)},
                                                   {"amount", amount("1.00")}}));
  auto added = employer.commit_answer(std::move(w2));
  ASSERT_FALSE(added);
  EXPECT_EQ(body(added.error()), kApproved);
}

}  // namespace
}  // namespace tarnivel
