// Moving and cancelling appointments. The other moves of an appointment's state
// (confirm, arrive, finish, no show) are plain state changes of the action runner. The
// commit runs the appointments hook, so a moved appointment is checked again for
// capacity and blocked time, and a refused commit leaves it where it was.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Moves the appointment to the argument `start` (a Timestamp, required), ending at the
// argument `end` when given, else as long as it was; clears `reminder_sent`.
std::expected<void, ApiError> reschedule(ActionCall& call);

// Stamps `cancelled_on` with the current time; the runner has set `cancelled`.
std::expected<void, ApiError> cancel_appointment(ActionCall& call);

}  // namespace tarnivel
