// The report `visitors_per_day`: per day, the persons on the tickets sold for that day
// beside the persons admitted through the gates on that day.
//
// Arguments `from` and `to` (Dates, each optional) bound the days, both included.
// sold: the `persons` of every ticket dated that day that is not cancelled; admitted:
// per scan that day (its local day in the administration's zone) with result "admitted"
// and direction "in", its ticket's `persons` (0 when empty), or 1 for a pass, a
// registration or a ticket that is gone. A day shows when it has either count; rows
// come in ascending day order.
//
// Refusals: no table `admission_ticket` or `admission_scan`: 404 "missing"; a bound that
// is no date: the 400 of the argument reader.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> visitors_per_day(const ReportCall& call);

}  // namespace tarnivel
