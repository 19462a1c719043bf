// The bake list of a day (`bake_list`, date: tomorrow when absent): per product in
// demand, ascending id, what the standing orders and the customer orders ask, their sum
// (what must be baked) and what the day's production orders plan, drafts included.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> bake_list(const ReportCall& call);

}  // namespace tarnivel
