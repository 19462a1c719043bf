// The fuel station: pumps, tanks and their readings beside what the till sold and what
// the stock moves say.
//
// Tables: `fuel_tank` (location, product, ...), `fuel_pump` (tank, active, ...),
// `pump_reading` (pump, time, session, totaliser, dispensed, at_till, difference; index
// `pump`), `tank_reading` (tank, time, level, expected, difference; index `tank`), and the
// column `pump` of `till_line`. Volumes are Quantity payloads; a difference or sum that
// leaves the range refuses the commit (Invalid "too large" on the reading's column that
// would hold it).
//
// The previous reading of a reading (of its pump or tank, through the index with its own
// `pump` or `tank` cell as key): the one with the latest `time` (a Timestamp, else 0)
// strictly before its own; of equal times the later in index order.
//
// fuel_station_derive_on_commit, for every pump or tank reading the transaction touched
// (it refuses only a figure out of range):
//   pump reading: dispensed = totaliser - the previous reading's totaliser (empty without
//     one); with a session, at_till = the quantities of the till lines of this pump in
//     that session's orders that are neither draft nor cancelled, and with a previous
//     reading difference = at_till - dispensed;
//   tank reading with a previous one: expected = the previous level + the done stock
//     moves of the tank's product into (less out of) the tank's location dated after the
//     previous reading's local day up to this one's; difference = level - expected.
//
// read_pumps (on a till session; argument `totalisers`: pump id in decimal -> totaliser)
// adds one `pump_reading` per active pump (a Null `active` counts as active). Refusals:
// 404 "missing" (no row, no `fuel_pump` or `pump_reading`); 400 "required", column
// "totalisers", field "pump" = the id, for an active pump without a member; the 400 of
// a totaliser that is no quantity (column "totaliser"). Nothing is written then.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
class RowSource;
class WriteTransaction;

std::expected<void, EngineError> fuel_station_derive_on_commit(WriteTransaction& transaction);

std::expected<void, ApiError> read_pumps(ActionCall& call);

// The stock location of the pump's tank; none when a table, the pump, its tank or the
// tank's `location` is missing.
std::optional<std::uint64_t> pump_tank_location(const RowSource& source, std::uint64_t pump);

}  // namespace tarnivel
