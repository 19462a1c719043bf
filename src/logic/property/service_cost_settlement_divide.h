// Dividing a service-cost settlement over its parties (action `divide_settlement` on a
// `period_settlement` row, no arguments). The total T is the sum of the lines' `amount`
// (not the settlement's `total` cell). Each party's `amount`, by the settlement's `key`:
//   metered     `share` x `rate` (when `rate` is a Price), to the cent;
//   percentage  T x `percentage`, to the cent;
//   share       T x `share` / the sum of the shares, to the cent; the last party (highest
//               id) takes what is left, so only this key adds up to T exactly; with a
//               sum of zero the others get 0.00.
// Rounding is half away from zero. Each party's `result` is its amount less its
// `advance`. The run can be repeated; it writes only what changed.
//
// Refusals: no row named, a table missing, the settlement gone: 404 "missing"; no
// parties: 409 "state", state "no_parties"; a sum or a party's figure out of range: 400
// "invalid" "too large" on `amount`, `share` or `result`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> divide_settlement(ActionCall& call);

}  // namespace tarnivel
