// The R&D credit module's reports on its applications.
//
//   rd_summary       (year: Integer, default this year) per application of the year, in
//                    id order: the application, its state, planned hours, hours
//                    registered in its whole period, its reduction (0.00 when empty),
//                    what rd_reduction rows applied of it, and what is left.
//   rd_hours_behind  (date: Date, default today) per submitted, granted or corrected
//                    application whose period (with a last day) holds the date: the hours
//                    expected by then (planned pro rata over the period's days, both
//                    ends counted, truncated), the hours registered up to the date, and
//                    how far behind that is (never below 0).
//
// Refusals: the reader's 400 for an argument that does not read; 404 "missing" without
// rd_application (and rd_reduction for rd_summary).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> rd_summary(const ReportCall& call);
std::expected<ReportResult, ApiError> rd_hours_behind(const ReportCall& call);

}  // namespace tarnivel
