// Paying a till order: the point of sale's action `pay`, which the release defines on
// `till_order` from "draft" to "paid" (the runner sets the state before it runs).
//
// The order's payments (`till_payment` rows through the index `order`) must cover what
// is due: due = gross + rounding + tip. The rounding is made only at a till whose
// `rounding` is "five_cents" and when some payment is in cash: the gross goes to the
// nearest multiple of five cents (remainders of 1 and 2 cents toward zero, 3 and 4 away
// from it); the tip is never rounded. Cash is refused at the settings' `cash_limit`
// (3000.00 when not set) or above. More paid than due is given back in cash: a payment
// row `change` true, on the first cash payment's method, of due - paid. The order then
// holds `rounding` (empty when 0) and `paid` = due.
//
// Refusals, in order; nothing is written by a refused call:
//   404 "missing"  no row; `till_order`, `till_payment`, `till_session` or `till` lacking;
//                  the order gone
//   409 "state"    field "state": "cash_limit" (|cash| at or above the limit), "unpaid"
//                  (short of due in due's direction), "overpaid" (more than due without
//                  cash, or more than the cash tendered)
//   400 "invalid"  "too large" on `paid`: a sum of the payments, or what is due, or the
//                  change, leaves the range
#pragma once

#include <expected>

#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> pay(ActionCall& call);

// The cash rounding of a gross (hundredths) to five cents: the amount to add.
i128 five_cent_rounding(i128 gross);

}  // namespace tarnivel
