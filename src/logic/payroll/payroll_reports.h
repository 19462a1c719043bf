// The payroll module's reports, on a read snapshot masked for the caller (a caller
// without the bookkeeper role reads every payslip amount as 0.00).
//
//   wage_statement (employee, year)  one row per counted payslip of the employee paid in
//       the year (by the period's pay date): period, taxable, special and insured wage,
//       wage tax, labour credit, gross, net; sorted by period, stable
//   journal_check (run)  the entry approving the run books: account, debit, credit, and
//       a totals row
//   run_overview (run)  one row per payslip of the run, whatever its state
//   wage_cost_per_period (year)  per period of the counted payslips paid in the year:
//       gross, employer cost, reserved holiday pay and their total
// A year that is not given is today's. Refusals: 404 "missing" without the payroll
// tables (before any argument is read); 400 "required" for an absent employee or run;
// the argument readers' 400s.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> wage_statement(const ReportCall& call);
std::expected<ReportResult, ApiError> journal_check(const ReportCall& call);
std::expected<ReportResult, ApiError> run_overview(const ReportCall& call);
std::expected<ReportResult, ApiError> wage_cost_per_period(const ReportCall& call);

}  // namespace tarnivel
