// The food-safety registers of a food business: temperature readings of its cooling
// units, cleaning tasks with their schedule and the cleanings done, and the allergens of
// its products.
//
// Tables: `food_safety_unit` (minimum, maximum: Temperatures, both inclusive, no limit
// when not one), `food_safety_temperature` (unit, reading, in_range, date, time),
// `food_safety_cleaning_task` (next_due, frequency: a Recurrence, active),
// `food_safety_cleaning` (task, date, done_by, remarks), `product_allergen` (product,
// allergen: one of the fourteen, trace).
//
// At every commit the hook decides `in_range` of every reading the transaction wrote
// from its unit's limits (an undecided reading keeps what it holds) and stamps a reading
// without date or time with the current local date and time to the minute. It needs
// `food_safety_temperature` with `unit`, `reading` and `in_range`, and never refuses of
// its own accord.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/time.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// Whether the reading lies within the unit's limits; none (undecided) when the unit or
// its table is missing or the reading is no Temperature.
std::optional<bool> temperature_in_range(const RowSource& source, const Value& unit, const Value& reading);

// The seconds of the day of an instant in the zone, to the minute.
std::uint32_t minute_of_day(const LocalParts& parts);

std::expected<void, EngineError> food_safety_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
