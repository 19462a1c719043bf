// Delivery runs along fixed routes.
//
// Tables: `delivery_route` (days: a Recurrence; vehicle, driver), `delivery_run` (route,
// date, vehicle, driver, state: a new run is "planned", a "cancelled" one does not count;
// index `route` on (route, date)), `route_stop` (route, relation, position; index
// `route`), and the `stock_transfer` column `run` with its index `run`.
//
//   plan_runs   (from: Date, default tomorrow; to: Date, default from + 6 days) adds a
//               planned run for every day of the window on which a route runs and has no
//               live run yet (the recurrence counted from `from`); then puts every stock
//               transfer of a stop's relation on the earliest run of the relation's
//               routes on or after the transfer's day (`scheduled`, else `date`, else
//               today), the lower id on a tie; a transfer no run can take keeps its run
//   finish_run  (delivery_run) validates the run's "ready" and "waiting" transfers in id
//               order through the stock module; the first refusal is the answer
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> plan_runs(ActionCall& call);
std::expected<void, ApiError> finish_run(ActionCall& call);

}  // namespace tarnivel
