// How full each day-care group is, month by month: the placements that hold a place on
// the first day of the month against the group's capacity.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Arguments `from` and `to` (default 1 January and 31 December of this year). For every
// month whose first day lies in the period, one row per group: month, group, children,
// capacity, occupancy (empty without a capacity). A placement counts unless it is
// applied, offered or withdrawn, from its `start` (required) through its `end`. 404
// "missing" without the tables `placement` or `group`.
std::expected<ReportResult, ApiError> occupancy_over_time(const ReportCall& call);

}  // namespace tarnivel
