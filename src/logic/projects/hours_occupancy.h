// The occupancy of people from their hours, for an administration that keeps hours but
// no appointment resources: per relation over a span of days, the hours available (by
// contract, or a freelancer's own weekly hours), written and billable, the billable
// share of the written hours and the relation's billable target.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Arguments `from` (default today minus 29 days) and `to` (default today). Columns
// employee, available, written, billable (Durations), billable_share, target
// (Percentages), one row per relation in ascending id. 404 "missing" without the tables
// `hour` or `relation`; 400 "invalid" "too large" on the Duration column whose hours
// leave the range.
std::expected<ReportResult, ApiError> compute_hours_occupancy(const ReportCall& call);

}  // namespace tarnivel
