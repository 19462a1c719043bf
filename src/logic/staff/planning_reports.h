// The planning module's reports.
//
//   planned_versus_contract  (roster: an id, required) per employee of the roster's
//                            shifts or with a contract over its days, ascending: the
//                            planned seconds (shifts not cancelled), the contract's
//                            weekly seconds x the roster's days / 7 (the latest
//                            counting contract by id), and the difference; 400
//                            "invalid" "too large" on the column whose seconds leave
//                            the range.
//   working_time_register    (from, to: Dates, default the 28 days that end today) every
//                            attendance record checked in on a local day in the period,
//                            employee by employee in check-in order: the worked time, the
//                            rest since the previous check-out, the running total of its
//                            week (Monday to Sunday, by the check-in's local day) and the
//                            flags over 12 hours, rest under 11 hours and over 60 hours a
//                            week. Records before the period still count for rest and
//                            week totals.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> planned_versus_contract(const ReportCall& call);
std::expected<ReportResult, ApiError> working_time_register(const ReportCall& call);

}  // namespace tarnivel
