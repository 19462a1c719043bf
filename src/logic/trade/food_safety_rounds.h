// The food-safety module's actions.
//
//   temperature_round  (readings: an object with one member per unit, named by the unit's
//                      id in plain decimal digits, holding its Temperature) records a
//                      reading of every unit at once, all with the same local date and
//                      time to the minute; a unit without a member is refused with 400
//                      "required" on `readings`, param `units` listing them
//   complete_cleaning  (food_safety_cleaning_task; done_by: an id, remarks: a text)
//                      records the cleaning today and moves the task's `next_due` to the
//                      next occurrence of its `frequency` after today, counted from the
//                      due day; a recurrence that has ended retires the task instead
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> temperature_round(ActionCall& call);
std::expected<void, ApiError> complete_cleaning(ActionCall& call);

}  // namespace tarnivel
