// Taking finished goods apart again.
//
//   unbuild_order    (production_order) writes a "draft" `unbuild` proposing to take the
//                    order's output apart: its product, produced quantity and lot, dated
//                    the call's day (numbered at commit)
//   process_unbuild  (unbuild) writes the done moves: the finished product from its
//                    location into the production location of the components' warehouse
//                    (`consumption`), and each component back (`production`) at the cost
//                    at which it was consumed
//
// With a production order the components are the order's done consumption moves, in the
// proportion of the unbuilt quantity to the order's produced quantity (all of them when
// nothing was produced), each at the `unit_cost` of its last such move; without one, the
// lines of the product's bill scaled to the unbuilt quantity, at the components' `cost`,
// to and from the main warehouse's internal location.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> unbuild_order(ActionCall& call);
std::expected<void, ApiError> process_unbuild(ActionCall& call);

}  // namespace tarnivel
