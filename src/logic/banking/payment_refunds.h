// Refunding an online payment in full: the payments module's action `refund_payment`.
//
// The release defines it on `online_payment` from "paid" to "refunded", so the runner
// has checked and changed the payment's state before the handler runs. The handler adds
// one `payment_refund` row: `online_payment` the payment, `amount` a copy of its
// `amount`, `state` "pending", `date` today in the administration's zone. It records
// only; no provider is asked. Arguments are ignored: a refund is always of the whole
// amount. The refund counts in a settlement once the user links it to one.
//
// Refusals: 404 "missing" when no row is named, `online_payment` or `payment_refund` is
// lacking, or the payment is gone.
#pragma once

#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> refund_payment(ActionCall& call);

}  // namespace tarnivel
