// What a bakery must bake on a day, and the production orders that cover it.
//
// Demand: the standing orders (`bake_standard`: product, quantity, days: a Recurrence
// counted from the first day of `valid`, valid) that fall on the day, and the lines of
// sales orders ("sent" or "accepted") to be collected that day (`sales_document`
// `collect_on`). Supply: the production orders planned on the day that are not
// cancelled.
//
// `plan_baking` (date: tomorrow when absent) tops up each product in demand: the first
// draft order of the day gets the shortfall against the orders that are not drafts (0
// when they cover it); without a draft order and short of supply, a product with a bill
// gets a new draft order from and to the main warehouse's internal location.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

struct BakeNeed {
  i128 standing = 0;  // Quantity payloads
  i128 ordered = 0;
  i128 total = 0;  // standing and ordered
};
using BakeDemand = std::map<std::uint64_t, BakeNeed>;  // by product id
// 400 "invalid" "too large" on "standing", "ordered" or "bake" for a sum beyond the range.
std::expected<BakeDemand, ApiError> bake_demand(const RowSource& source, std::int32_t day);

struct PlannedBake {
  i128 quantity = 0;  // Quantity payload
  std::uint64_t order = 0;
  bool draft = false;
};
using PlannedBakes = std::map<std::uint64_t, std::vector<PlannedBake>>;  // by product id, orders in id order
PlannedBakes planned_bakes(const RowSource& source, std::int32_t day);

std::expected<void, ApiError> plan_baking(ActionCall& call);

}  // namespace tarnivel
