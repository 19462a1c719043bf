// The action calculate_run: a payroll run (state draft or calculated, set to calculated
// by the runner) gets one payslip per employee with a contract valid on a day of the
// run's period, and the run's totals.
//
// The year's tables are those of the calendar year of the period's pay date. An earlier
// calculation's payslips and lines are removed first. Of an employee's contracts valid
// in the period, the one with the latest first day is used (the higher id among equal
// first days). Refusals: 404 "missing" (no row, no payroll tables, the run or its period
// gone, no `contract` table with relation, valid and salary); 400 "required" for the
// period's start, end or pay date when it holds no Date; 400 "invalid" with column
// `period` and why "no loonheffingen shipped for " + year; and compute_payslip's.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> calculate_run(ActionCall& call);

}  // namespace tarnivel
