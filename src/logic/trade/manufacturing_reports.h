// The manufacturing module's reports, each on a read snapshot as the caller may see it.
//
//   bom_cost          (bom) one batch of the bill: per line its quantity with scrap, the
//                     component's cost and value; per operation whose work centre exists
//                     its hours (duration + set-up + clean-up), hourly cost and cost; then
//                     the batch total and the cost per unit (columns product, operation,
//                     quantity, unit_cost, value)
//   work_centre_load  (from, to: optional Dates bounding the orders' `planned`) per work
//                     centre, ascending id, its work orders that are neither done nor
//                     cancelled: how many, expected and logged seconds
//   production_cost   (production) planned beside actual: materials, labour, extra cost,
//                     total (columns cost, planned, actual)
// A figure or sum out of range is refused: 400 "invalid" "too large" on the column that
// shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> bom_cost(const ReportCall& call);
std::expected<ReportResult, ApiError> work_centre_load(const ReportCall& call);
std::expected<ReportResult, ApiError> production_cost(const ReportCall& call);

}  // namespace tarnivel
