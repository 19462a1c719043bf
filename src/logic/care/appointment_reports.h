// The appointments module's reports over a period of days (`from`, `to`; defaults today
// minus 29 days and today). Rows are read as the caller may see them.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Per resource: the seconds its weekly availability gives over the period times its
// capacity, the seconds its confirmed, arrived and done appointments take within the
// period, and the share booked (which may exceed 1). Without the tables `resource` or
// `appointment` the answer is the hours occupancy (hours_occupancy.h).
std::expected<ReportResult, ApiError> occupancy(const ReportCall& call);

// Per client with at least one no-show: the appointments that started in the period
// (not cancelled or requested), the no-shows, and their share.
std::expected<ReportResult, ApiError> no_shows(const ReportCall& call);

// The period: the Date arguments, else today minus 29 days and today.
std::expected<std::pair<std::int32_t, std::int32_t>, ApiError> read_report_period(const ReportCall& call);

}  // namespace tarnivel
