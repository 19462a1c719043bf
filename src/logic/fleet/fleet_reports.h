// The fleet module's reports.
//
//   cost_per_vehicle      (from, to: Dates, default today's calendar year) per vehicle of
//                         the fleet (a licence plate, `fleet` not false): the done
//                         services of the span (fuel and charging apart), the contracts'
//                         monthly amounts spread over the span's days (12 months in
//                         365.2425 days), the kilometres between the span's lowest and
//                         highest reading, and the cost per kilometre.
//   contracts_expiring    (until: Date, default today + 1 month) the contracts still
//                         marked running whose last day is on or before `until`, by end.
//   private_use_addition  (year: Integer, default today's) per driver and vehicle of the
//                         year's private-use assignments: the vehicle's catalogue value
//                         and yearly addition, the days, the contribution over those days
//                         and the driver's addition for the whole year.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> cost_per_vehicle(const ReportCall& call);
std::expected<ReportResult, ApiError> contracts_expiring(const ReportCall& call);
std::expected<ReportResult, ApiError> private_use_addition(const ReportCall& call);

}  // namespace tarnivel
