// Refunding a sale: the point of sale's action `refund`, which the release defines on
// `till_order` in "paid", "posted" and "invoiced", without a target state.
//
// It makes a new draft order, with the refunded order's customer and `refund_of` naming
// it, in the open session of the same till with the lowest id, and copies every line of
// the refunded order (by id) with its quantity negated and its `refund_of` naming the
// line it copies. The commit hook derives the copies' amounts; the refunded order is not
// changed, and nothing limits how often an order is refunded.
//
// Refusals: 404 "missing" (no row; `till_order`, `till_line` or `till_session` lacking;
// the order, its session Reference or the session gone); 409 "state", field "state"
// "no_open_session", when no session of the till is open.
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
