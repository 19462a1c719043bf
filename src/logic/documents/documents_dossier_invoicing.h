// Invoicing the time of a dossier's sessions, split between the client and a second
// party that pays the rest (an insurer, an employer ...).
//
// The action `invoice_parties` on a `dossier` takes every "session" entry of the dossier
// not invoiced yet, adds up their durations, and makes one draft invoice per paying
// party dated today, each with one line of the total hours (ten decimals, truncated) of
// the given product at the product's `sales_price` times the party's share: the client's
// share is the dossier's `client_share` with a second party, the whole without one; a
// party whose share is 0 gets no invoice. The sessions then point at the client's line,
// or at the second party's when the client's share is 0, so a later call leaves them
// alone whatever the split.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Argument `product` (an id). 404 "missing": no target row, a table or column missing,
// the dossier gone or without client; 400 "required" / "invalid" "no such product" on
// column "product"; 409 "state" "nothing to invoice" when no session time is left; 400
// "invalid" "a share from 0 to 1" on column "client_share" when, with a second party, the
// client's share lies outside 0 to 1; "too large" on "product" or "duration" when the
// price or the hours leave the range of a decimal.
std::expected<void, ApiError> invoice_parties(ActionCall& call);

}  // namespace tarnivel
