// Payroll figures that the payroll module's own actions and reports share with other
// modules (the expenses module's work-cost scheme, the R&D wage-tax credit): the shipped
// wage components by purpose, a payslip's amount of one component, the payslips of the
// counted (frozen) runs, the yearly taxable and final-levy wages, a period's withheld
// wage tax, and the account and journal that payroll postings use.
//
// All of them only read, through either kind of transaction, and refuse nothing: a
// missing table, row, column or a cell of the wrong kind gives none or adds 0. Amounts
// are Amount payloads (hundredths); sums are exact. A year is the calendar year of the
// payroll period's pay date, not of the period itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/payroll/payroll_tables.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

// The wage components the release ships for payroll purposes, by the `shipped` key
// "payroll." + purpose; none for a purpose the administration does not hold.
struct ShippedComponents {
  std::optional<std::uint64_t> gross_wage, holiday_pay, pension, pension_employee, wage_tax, zvw_employee, awf,
      aof, wko, whk, zvw_employer, labour_credit, private_use;
};

std::optional<std::uint64_t> shipped_wage_component(const RowSource& source, std::string_view purpose);
ShippedComponents shipped_payroll_components(const RowSource& source);

// The sums below are checked: none when one leaves the range, for the caller to refuse
// as "too large" on the column that shows it.

// The sum of the `amount` of the payslip's lines of the component; 0 without one.
std::optional<i128> payslip_component_amount(const RowSource& source, const PayrollTables& tables,
                                             std::uint64_t payslip, std::optional<std::uint64_t> component);

// One payslip of a counted run, with copies of its run and period rows.
struct RunPayslip {
  Row run;
  Row period;
  Row payslip;
};
// Every payslip of every run in state approved, paid or closed whose period exists: by
// ascending run id, then ascending payslip id.
std::vector<RunPayslip> counted_runs_with_payslips(const RowSource& source, const PayrollTables& tables);

// The calendar year of the period's pay date; none when it holds no Date.
std::optional<std::int32_t> pay_year(const PayrollTables& tables, const Row& period);

// taxable_wage + special_wage over the counted payslips paid in the year.
std::optional<i128> taxable_wage_of_year(const RowSource& source, std::int64_t year);
// The lines of wage components of taxation final_levy on the counted payslips paid in
// the year, all such components together.
std::optional<i128> sum_payslip_components_of_year(const RowSource& source, std::int64_t year);

struct PeriodWageTax {
  std::uint64_t period = 0;  // the payroll_period id
  std::optional<i128> total = 0;  // the wage tax withheld in the period's counted runs; none out of range
};
// For the first payroll_period (by id) whose `period` equals the value; none without one.
std::optional<PeriodWageTax> payslip_line_total_of_period(const RowSource& source, const Value& period);

// The payroll period's `end`; none when the row is gone or it holds no Date.
std::optional<std::int32_t> payroll_period_end(const RowSource& source, std::uint64_t period);
// The payroll settings' wage_tax_payable_account.
std::optional<std::uint64_t> payroll_wage_tax_account(const RowSource& source);
// The payroll settings' journal, else the first journal (by id) of the type general.
std::optional<std::uint64_t> payroll_journal(const RowSource& source);

// "2026-03" of a Period cell; the empty text for any other cell.
std::string period_text(const Value& value);
// A stable sort of report rows by the period text of their first cell, byte by byte;
// rows whose first cell is no Period (the empty text) come first.
void sort_rows_by_period(std::vector<std::vector<Value>>& rows);

}  // namespace tarnivel
