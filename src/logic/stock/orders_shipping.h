// Step 6 of the orders commit hook: a touched sales document that names a carrier and
// has no shipping cost yet gets one. Nothing when its net reaches the carrier's
// `free_over`; else, under the carrier's pricing "rules", the price of the first of its
// rules (all measures in one list, by ascending `up_to`, inclusive) whose measured total
// (the weight of the lines, their quantity or the document's net) fits; else the
// carrier's fixed `price`. A cost once set, 0.00 included, is kept; no rule fitting
// leaves it empty. Prices become amounts rounded half away from zero. A measured total
// out of range refuses the commit: Invalid "too large" on `shipping_cost`.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> derive_shipping_costs(WriteTransaction& transaction);

}  // namespace tarnivel
