// The personnel module's absence reports.
//
//   absence_rate       (from: Date, default 1 January of today's year; to: Date, default
//                      today) per employee with contract days in the period, ascending:
//                      the days under contract, the sick days in the period weighted by
//                      each sick absence's `percentage`, and their ratio (truncated to a
//                      millionth); then a total row without employee. Sick days out
//                      of range: 400 "invalid" "too large" on `sick_days`.
//   reintegration_due  (until: Date, default today) the reintegration steps due on or
//                      before `until`, not done, of cases that are neither recovered nor
//                      closed, by due date (then step id), with the days they are late
//                      today.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> absence_rate(const ReportCall& call);
std::expected<ReportResult, ApiError> reintegration_due(const ReportCall& call);

}  // namespace tarnivel
