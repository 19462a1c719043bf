// The yearly R&D realisation report (rd_realisation).
//
//   compile_rd_realisation  rebuilds the report's lines from the year's registered hours
//                           and costs: one line per (project, employee) with the hours,
//                           in project and then employee id order, the project's costs
//                           (amount x share, rounded to the cent per cost) on its first
//                           line only, a costs-only line without employee for a project
//                           with costs but no hours, each line naming the application
//                           of its project (its first allocation's). The report's hours
//                           and costs become the totals of its lines.
//   submit_rd_realisation   stamps `submitted` today.
//
// Refusals: 404 "missing" without a row, without rd_realisation (and for compiling
// rd_realisation_line and rd_hour), when the row is gone or its year is no Integer;
// 400 "invalid" "too large" on `hours` or `costs` when a sum of them leaves the range
// (a Duration's 64 bits for hours).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> compile_rd_realisation(ActionCall& call);
std::expected<void, ApiError> submit_rd_realisation(ActionCall& call);

}  // namespace tarnivel
