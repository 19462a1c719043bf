// The fleet module's commit hook, fleet_derive_on_commit: three derived cells kept at
// every commit, for the rows the transaction touched.
//
//   odometer_reading  the vehicle it names now and the one it named before (a moved or
//                     deleted reading) take the `value` of their latest reading (greatest
//                     date, then highest id; undated ones rank last) as `odometer`; a
//                     vehicle without readings keeps its odometer
//   vehicle_contract  `state` future / running / expired from `valid` and today, unless
//                     it is `ended` (set by hand, final)
//   vehicle_service   a cost of zero takes the `net` of its purchase invoice line
//
// Without `object.odometer` and `odometer_reading` (vehicle, date, value) nothing is
// derived at all. The hook never refuses.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> fleet_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
