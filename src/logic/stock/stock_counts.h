// Stock counts of one location. `start_count` ("draft" -> "counting") gives the count one
// line per stock level of its location with the quantity the books expect; the user
// enters what was counted; `process_count` ("counting" -> "processed") books every
// counted line's difference against the quantity on hand then as an adjustment move
// against the warehouse's count-differences location (usage "inventory", made when the
// warehouse has none), and records the count's date as the location's `last_count`.
// The stock commit hook numbers counts and keeps each line's `difference`.
#pragma once

#include <cstdint>
#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

std::expected<void, ApiError> start_count(ActionCall& call);
std::expected<void, ApiError> process_count(ActionCall& call);

// One done adjustment move, dated today, of |difference| (a Quantity payload: counted
// minus on hand) between the location and its warehouse's count-differences location:
// into the location when the difference is positive, out of it when negative; nothing
// for 0. The lot cell is copied onto the move; `source` names the row that caused it.
// 404 "missing" when the location has no warehouse, no such location can be had or the
// release has no `stock_move`.
std::expected<void, ApiError> post_count_adjustment(ActionCall& call, std::uint64_t product, std::uint64_t location,
                                                    const Value& lot, i128 difference, Value source);

}  // namespace tarnivel
