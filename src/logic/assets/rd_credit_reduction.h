// Applying the granted R&D reductions to the wage tax of one payroll period (action
// apply_rd_reduction, period: Period, required).
//
// The room is the period's wage tax less what rd_reduction rows of the period took
// already. The applications served, in id order, are those granted or corrected, of the
// period's year, of an employer, and granted (granted_on) no later than the payroll
// period's end (or not dated). Each takes the smaller of its open part (reduction less
// all its rd_reduction amounts) and what is left of the room, as one rd_reduction row
// and one entry in the payroll's journal, dated the payroll period's end (today without
// one), described "WBSO", with the application's number as document: the wage tax
// payable account + X, the settings' rd_reduction_account - X. Then the payroll
// recompiles the period's returns, which subtract the period's reductions.
//
// Refusals (nothing is written):
//   400 "required" period | rd_reduction_account | wage_tax_payable_account
//   400 "invalid"  "no payroll period of this period" (period); "no journal for the payroll"
//   404 "missing"  rd_application (year, state, reduction) or rd_reduction (application,
//                  period, amount) incomplete; no entry could be booked; the payroll
//                  tables are absent when the returns are recompiled
//   the reader's 400 for a period that does not read
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> apply_rd_reduction(ActionCall& call);

}  // namespace tarnivel
