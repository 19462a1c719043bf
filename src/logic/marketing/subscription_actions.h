// The subscriptions module's actions. The release's definitions give the allowed and
// target states, which the action runner checks and sets before the handler runs.
//
//   invoice_subscription            the subscription's next period now; 409 "state"
//                                   "ended" when its end lies before that period
//   generate_subscription_invoices  argument `date` (default today): every active,
//                                   dunning or non_renewing subscription invoiced period
//                                   by period until its next invoice lies after the
//                                   date; a non_renewing one with nothing left expires.
//                                   All or nothing.
//   change_plan                     arguments `plan` (a product id, required) and
//                                   `date` (default the next invoice, else today): the
//                                   old plan's lines running on the day end the day
//                                   before, a line of the new plan at its sales price
//                                   starts on it, and `plan` becomes the new product
//   activate                        an empty or past `next_invoice` becomes today
//   cancel_now                      `end` and `cancelled_on` today
//   cancel_at_term                  `end` the last day of the running term (with no
//                                   term: `invoiced_until`, else today); `cancelled_on`
//                                   today
//   reactivate                      `end` and `cancelled_on` emptied
// Each answers 404 "missing" without a row (but the run), without its table or when the
// row is gone.
#pragma once

#include <cstdint>
#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Sets `end` to the day and `cancelled_on` to today when `set`, empties both otherwise.
std::expected<void, ApiError> set_subscription_end(ActionCall& call, bool set, std::int32_t end);

std::expected<void, ApiError> invoice_subscription(ActionCall& call);
std::expected<void, ApiError> generate_subscription_invoices(ActionCall& call);
std::expected<void, ApiError> change_plan(ActionCall& call);
std::expected<void, ApiError> activate(ActionCall& call);
std::expected<void, ApiError> cancel_now(ActionCall& call);
std::expected<void, ApiError> cancel_at_term(ActionCall& call);
std::expected<void, ApiError> reactivate(ActionCall& call);

}  // namespace tarnivel
