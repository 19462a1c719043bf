// Car hire: passing fines and damage on to hirers, and ending rides.
//
// reinvoice, on a `vehicle_service` row (kind, description, cost, rental_order, invoice):
// a draft invoice of one exempt line (the description, quantity 1 at the cost) for the
// customer of the service's rental order, on the shipped account
// `car_hire.recoverable_from_hirers` for a fine and `hire.damage_charged_on` otherwise;
// the service's `invoice` then refers to it.
//
// end_ride, on a `ride` row (start, end, odometer_start, odometer_end, distance, duration,
// vehicle -> object, amount): the end is kept when it lies after the start, else it is
// now; `duration` in whole seconds; `distance` from the odometers when they do not run
// backwards; while `amount` is empty, the price: the vehicle's product's `rental_price`
// per started hour, day or week (at least one), plus `excess_distance_price` per km
// beyond units x `included_distance`.
//
// Refusals: no row, table or such row: 404 "missing" (a ride without a start as well);
// reinvoice of an invoiced service: 409 "state", state "invoiced"; a service whose rental
// order or its customer is missing: 400 "invalid", column "rental_order"; no sales
// tables: 404 "missing".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> reinvoice(ActionCall& call);
std::expected<void, ApiError> end_ride(ActionCall& call);

}  // namespace tarnivel
