// Refunding a sale: the point of sale's action `refund`, which the release defines on
// `till_order` in "paid", "posted" and "invoiced", without a target state.
//
// It makes a new draft order, with the refunded order's customer and `refund_of` naming
// it, in the open session of the same till with the lowest id, and copies every line of
// the refunded order (by id) that earlier refunds left something of, with what is left
// negated as its quantity and its `refund_of` naming the line it copies. Earlier
// refunds are the orders whose `refund_of` names the order and that are not
// "cancelled". The commit hook derives the copies' amounts and refuses a refund line
// that gives back more than is left of its line; the refunded order is not changed.
//
// Refusals: 404 "missing" (no row; `till_order`, `till_line` or `till_session` lacking;
// the order, its session Reference or the session gone); 400 "invalid" on `refund_of`,
// why "a refund is not refunded in its turn", for a refund order; 409 "state", field
// "state" "no_open_session", when no session of the till is open; 409 "state", field
// "state" "refunded", when every line of the order is refunded in full.
#pragma once

#include <expected>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> refund(ActionCall& call);

// A copy of the session's `till` cell (Null when the table has no visible `till`).
Value till_cell_of(const Table& sessions, const Row& session);

}  // namespace tarnivel
