// Filling a service-cost settlement from the ledger (action `fill_settlement` on a
// `period_settlement` row; argument `cost_centre`, an id, required).
//
// Every ledger line of the cost centre dated within the settlement's `start`..`end`, on
// a result account, of a booked entry ("final" or "reversed", so a reversal in the same
// period cancels its original), that no settlement line of any settlement holds as its
// `source` yet, becomes a settlement line (its amount negated in a settlement of
// "proceeds"). Then each party's `advance` is minus the sum of the booked lines on the
// advance account within the period that carry the party's relation (no relation: the
// lines without one), whatever their cost centre; without an advance account the
// advances are left as they are.
//
// Refusals: no row named, a table missing, the settlement gone, `start` or `end` no Date:
// 404 "missing"; `cost_centre` absent: 400 "required"; not an id: 400 "invalid".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> fill_settlement(ActionCall& call);

}  // namespace tarnivel
