// The actions on one rental order (the row the call names) and its lines (index `order`
// of `rental_line`, ascending id):
//   start_rental   each line's `picked_up` becomes a copy of its `quantity`;
//   return_rental  each line without a non-zero `returned` gets its `quantity` there, and
//                  the order's `returned_on` the present instant while it is empty;
//   extend_rental  argument `to` (Timestamp, required, later than the order's end when it
//                  has one): the order's `to` and that of every line ending with it move
//                  there. The commit's hook then derives and guards the lines again.
// The order's states are the action definitions' business, applied by the runner.
//
// Refusals: no row, no `rental_order` or `rental_line`, or no such order: 404 "missing";
// extend_rental without `to`: 400 "required"; a `to` not later than the order's end: 400
// "invalid", why "an extension ends later than the order does".
#pragma once

#include <expected>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"

namespace tarnivel {

struct RentalOrder {
  FoundTable orders;
  FoundTable lines;
  Row order;
};
// The first step of every rental action: the tables and the order the call names.
std::expected<RentalOrder, ApiError> load_rental_order(const ActionCall& call);

std::expected<void, ApiError> start_rental(ActionCall& call);
std::expected<void, ApiError> return_rental(ActionCall& call);
std::expected<void, ApiError> extend_rental(ActionCall& call);

}  // namespace tarnivel
