// Leases of the property module: a `lease` row lets one unit (its `unit`, a reference the
// module never follows) to one `tenant` from `start` to `end` (both days included; no
// `end`: without end), invoiced monthly through the subscription `start_lease` makes.
//
// At every commit the module's first hook
//   - numbers new leases in the yearly series "HC" + the year of `start` + "-", width 4;
//   - refuses a lease, touched in the transaction, whose days meet those of another lease
//     of the same unit (the index `unit`) while both are "active" or "notice": Invalid
//     on `unit`, "the unit is let to another tenant at this time". The lease touched
//     first is the one refused. A lease without `start` counts from 1970-01-01.
// A release whose `lease` lacks `unit`, `start`, `end` or `state` is numbered, not checked.
//
// The lease's `state` is moved by the release's action definitions, never by a handler.
#pragma once

#include <expected>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"

namespace tarnivel {

class WriteTransaction;

struct LoadedLease {
  FoundTable leases;
  Row lease;
};
// The first step of every lease action: the table and the row the call names. No row
// named, no table `lease`, or no such row: 404 "missing".
std::expected<LoadedLease, ApiError> load_lease(const ActionCall& call);

std::expected<void, EngineError> property_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
