// The life of a stock transfer, as the stock module's actions move it (the action runner
// has checked and set the transfer's state before a handler runs):
//
//   reserve            "waiting" -> "ready": its open moves become "reserved"
//   validate_transfer  "ready"/"waiting" -> "done": see validate_stock_transfer
//   cancel_transfer    "draft"/"waiting"/"ready" -> "cancelled": its open moves too
//
// An open move is one that is neither done nor cancelled. The actions only write states;
// the stock commit hook books what follows (reservations, levels, valuation, numbers).
#pragma once

#include <cstdint>
#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> reserve(ActionCall& call);
std::expected<void, ApiError> validate_transfer(ActionCall& call);
std::expected<void, ApiError> cancel_transfer(ActionCall& call);

// Closes every open move of the transfer: done with its `done_quantity` (its full
// quantity when that is empty) dated today, or cancelled when nothing was moved; marks
// the transfer done now. What was moved short continues on one new transfer ("waiting",
// `backorder_of` the transfer, numbered at commit) with a draft move per short move for
// the rest, unless the transfer's relation asks "no_backorders". Uses only the call's
// transaction and today. 404 "missing" without the tables or the transfer; 409 "state"
// "empty" when no move is open.
std::expected<void, ApiError> validate_stock_transfer(ActionCall& call, std::uint64_t transfer);

}  // namespace tarnivel
