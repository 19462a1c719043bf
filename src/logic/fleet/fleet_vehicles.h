// The fleet module's actions on one vehicle (an `object` row of kind vehicle).
//
//   assign_driver  (driver: a relation id, required; from: Date, default today;
//                  private_use: a JSON boolean; contribution: Amount) ends the vehicle's
//                  open assignment the day before `from`, adds the new one from `from`
//                  without end, and names the driver in the vehicle's `driver`.
//   plan_service   (date: Date, required; kind: a choice of vehicle_service.kind, default
//                  "maintenance"; description: default the kind's name) adds a planned
//                  service.
//   sell_vehicle   (the runner sets the vehicle to sold) ends the open assignments today
//                  and cancels the planned services.
// An open assignment that begins after the closing day refuses the action (400
// "invalid", "an assignment begins after this day", column from).
#pragma once

#include <cstdint>
#include <expected>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, ApiError> assign_driver(ActionCall& call);
std::expected<void, ApiError> plan_service(ActionCall& call);
std::expected<void, ApiError> sell_vehicle(ActionCall& call);

// Gives every open assignment of the vehicle the last day `day`; assignments that ended
// on or before it are left alone.
std::expected<void, ApiError> end_vehicle_assignments(WriteTransaction& transaction, const FoundTable& assignments,
                                                      std::uint64_t vehicle, std::int32_t day);

}  // namespace tarnivel
