// The helpdesk's reports over the tickets opened (local date of `opened`) from `from` to
// `to` (Dates, both optional and inclusive).
//
// sla_breaches: the tickets whose response or solution is late: `respond_by` before the
// first response, or before now while there is none (strictly); the same for `solve_by`
// and `solved`. Columns ticket, priority, team, respond_by, first_response,
// response_late, solve_by, solved, solution_late; in ticket id order.
//
// response_times: per team (tickets without one first, then by team id): tickets,
// answered, mean seconds to the first response, solved, mean seconds to the solution
// (Null when none).
//
// Refusals: no table `ticket`: 404 "missing"; a date argument that does not read: the
// reader's 400, before any ticket is looked at.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> sla_breaches(const ReportCall& call);
std::expected<ReportResult, ApiError> response_times(const ReportCall& call);

}  // namespace tarnivel
