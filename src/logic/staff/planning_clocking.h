// The planning module's actions on rosters and the time clock.
//
//   copy_roster  (a roster) adds the roster of the N days that follow it (N its length),
//                in state draft, with a copy of each shift that is not cancelled moved
//                N whole days (N x 24 hours, whatever the local clock does); a taken or
//                swap-requested shift starts again as planned. A move that takes a
//                timestamp out of range: 400 "invalid" "too large" on `to` or on the
//                shift's `start` or `end`.
//   check_out    (an attendance record) sets `check_out` to now; a record that holds a
//                check-out already answers 409 "state" with "checked_out".
//   clock        (argument "employee", a relation id) checks the employee out of the
//                first open record, or else in: a new record from now, made in the app,
//                linked to the shift of the employee running now (start <= now < end).
// The commit hook then derives and checks the rows these write.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> copy_roster(ActionCall& call);
std::expected<void, ApiError> check_out(ActionCall& call);
std::expected<void, ApiError> clock(ActionCall& call);

}  // namespace tarnivel
