// Calling off a blanket order: `order_from_blanket` on an active blanket order that is
// valid today makes one draft order with everything still open on it (a purchase order
// for a purchase blanket order, a sales order for any other), one line per blanket line
// with quantity left, at the agreed price, and marks those quantities used. The blanket
// order keeps its state. 409 "state" "not_valid" outside its validity, "used" when
// nothing is left.
#pragma once

#include <expected>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

std::expected<void, ApiError> order_from_blanket(ActionCall& call);

// Whether the line's `used` is below its `quantity`.
bool has_quantity_left(const Table& lines, const Row& line);

// A copy of the settings row's `currency`.
Value settings_currency(const Table& settings, const Row& row);

}  // namespace tarnivel
