// The staff a day-care group needs for the number and the ages of the children on a day.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Argument `date` (default today). One row per group, ascending id: group, children,
// capacity (the group's cell as stored), staff. A group's children are those of its
// attendance rows on the day (present, expected or extra), or, when it has none, its
// active placements that run on the day. 404 "missing" without the tables `placement`,
// `attendance_day`, `group` or `relation`.
std::expected<ReportResult, ApiError> ratio(const ReportCall& call);

// The staff members the children of these ages (whole years; 0 for an unknown birth
// date) need.
std::int64_t compute_staff_ratio(std::span<const std::int64_t> ages);

// The years completed between the birth date and the day; a birthday on the day counts,
// and someone born on 29 February completes a year on 1 March in other years.
std::int64_t age_in_years(std::int32_t birth_date, std::int32_t day);

}  // namespace tarnivel
