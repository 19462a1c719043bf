// Payment reminders of sales invoices: each call of the action `remind` records one
// `reminder` row for the invoice, dated today, one level above the highest so far (1 for
// the first). The invoice itself is not written.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// 404 "missing" without a target row or without `reminder` (document, level, date).
std::expected<void, ApiError> remind(ActionCall& call);

}  // namespace tarnivel
