// Alarm dispatch: `alarm` rows numbered when recorded ("AL" + the year of `received` +
// "-", width 4) and three actions that stamp the moments of their handling.
//
// dispatch_alarm, arrive_at_alarm and close_alarm, on an `alarm` row, set `dispatched`,
// `arrived` and `finished` to the current time when that cell is still empty: the first
// stamp stays, and so does a time entered by hand. The states the actions may run from
// and lead to are the release's, applied by the action runner.
//
// Refusals: no targeted row or no table `alarm`: 404 "missing". A row that is gone, or a
// table without the stamped column, leaves nothing to do.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, EngineError> alarms_derive_on_commit(WriteTransaction& transaction);

std::expected<void, ApiError> dispatch_alarm(ActionCall& call);
std::expected<void, ApiError> arrive_at_alarm(ActionCall& call);
std::expected<void, ApiError> close_alarm(ActionCall& call);

}  // namespace tarnivel
