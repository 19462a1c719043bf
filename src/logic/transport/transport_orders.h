// Transport orders of a road haulier: one `transport_order` row per consignment, taken
// over at `from` on `load_at` and delivered at `to` on `deliver_at`.
//
// At every commit the orders written without a `number` are numbered in the yearly series
// "TR" + the year of the local date of `load_at` + "-" (today's year without one), width
// 4; an order keeps its number when its loading date moves to another year.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// The transport module's first commit hook; refuses nothing of its own.
std::expected<void, EngineError> transport_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
