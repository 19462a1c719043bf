// The allergen card: one row per product with usable `product_allergen` rows, ascending
// product id, and one column per allergen that food law requires to be declared, each
// Null (not declared), "contains" or "trace" (the row's `trace` is true). For one
// product and allergen the row with the higher id wins. The products themselves are not
// read.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> allergen_card(const ReportCall& call);

}  // namespace tarnivel
