// The expenses module's reports.
//
//   expenses_per_employee  (from, to: optional Dates, both included) per employee, in
//                          ascending relation id, the totals of the reports submitted,
//                          approved, posted and paid, and their sum; drafts and refused
//                          reports never count.
//   work_cost_scheme       (year: optional Integer, else today's) seven rows, item and
//                          amount: fiscal_wage W (the payslips of the year), free_space
//                          F (2 % of W up to 400,000.00, 1.18 % above), expenses E
//                          (posted and paid lines of categories that are not tax free),
//                          mileage_above_tax_free M (mileage paid above 0.25 a unit),
//                          payroll P (wage components taxed by final levy), excess
//                          X = max(E + M + P - F, 0) and final_levy = 80 % of X.
// A sum or figure out of range is refused: 400 "invalid" "too large" on the column that
// shows it (the state's or `total`; `amount` in work_cost_scheme).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> expenses_per_employee(const ReportCall& call);
std::expected<ReportResult, ApiError> work_cost_scheme(const ReportCall& call);

}  // namespace tarnivel
