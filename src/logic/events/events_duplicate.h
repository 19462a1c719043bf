// The action `duplicate_event`: a new draft event copied from the event the call names,
// with copies of its ticket types (`sold` 0) and reminders (`sent` empty), and optionally
// moved to a new start.
//
// Argument `start` (Timestamp): the copy's start; its end keeps the length of the event
// copied. Without it, or when the event copied lacks a start or an end timestamp, the
// copy keeps both times. Registrations are not copied, and the event copied is left as
// it is.
//
// Refusals: no row, no table `event` or no such event: 404 "missing"; a `start` that is
// no timestamp: the 400 of the argument reader.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> duplicate_event(ActionCall& call);

}  // namespace tarnivel
