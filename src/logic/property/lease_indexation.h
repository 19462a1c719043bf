// Raising the rent of a lease once a year (action `index_rent` on a `lease` row).
//
// The percentage (a fraction) is the argument `percentage` when the lease's `indexation`
// is "cpi", the lease's `indexation_percentage` when it is "fixed" (zero when empty). From
// the indexation date (`next_indexation`, else today) the rent is rent x (1 + p) to the
// cent, half away from zero; `next_indexation` moves one year on. The subscription's rent
// line valid on that date (booked on the shipped "property.rental_income", or priced at
// the old rent) ends the day before, and a copy at the new rent starts on it; a rent line
// that starts on the indexation date itself is removed instead, as it never runs.
//
// Refusals: those of load_lease; indexation neither "cpi" nor "fixed": 409 "state", state
// "none"; "cpi" without `percentage`: 400 "required"; a `percentage` that is no
// percentage: the reader's 400; a new rent too large to hold: 400 "invalid" "too large"
// on `rent`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> index_rent(ActionCall& call);

}  // namespace tarnivel
