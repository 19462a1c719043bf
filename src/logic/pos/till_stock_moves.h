// The stock moves of what the till sold: goods leave the main warehouse's internal
// location (or, for a fuel line, its pump's tank) for the warehouse's shipping location,
// and come back the other way for a returned (negative) quantity.
//
// book_till_moves writes, for one till order, one finished move per line of a product
// that keeps stock and has no move yet (a `stock_move` whose `source` is the line,
// through the index `source`): kind "delivery", state "done", the given day, the line's
// product, the absolute quantity, from and to as above. A main warehouse and its
// locations are made when missing. A release without `stock_move` keeps no stock: nothing
// is written. Refusals: 404 "missing" without `till_line`, or when no warehouse,
// location or move can be had; 400 "invalid" "too large" on `quantity` when a returned
// quantity has no absolute value in range.
//
// post_order, the action on `till_order` from "paid" to "posted" (the runner sets the
// state), books the order's moves on the local day of its `time` (today without one).
// Refusals: 404 "missing" (no row, no `till_order`) and those of book_till_moves.
#pragma once

#include <cstdint>
#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
struct LogicState;
class WriteTransaction;

std::expected<void, ApiError> book_till_moves(const LogicState& server, WriteTransaction& transaction,
                                              std::uint64_t order, std::int32_t day);

std::expected<void, ApiError> post_order(ActionCall& call);

}  // namespace tarnivel
