// Insurance policies and the damage claims made under them.
//
//   policy        state ("cancelled" ...), cancelled, start, renewal
//   damage_claim  state ("settled" ...), amount, paid
// The first hook stamps today into an empty `cancelled` of a touched policy that is
// "cancelled", and copies `amount` into an empty `paid` of a touched claim that is
// "settled" and has an amount; it never refuses, and a filled cell stays.
// renew_policy (on a `policy`, no arguments) moves `renewal` (else `start`) one year on.
//
// Refusals of renew_policy: no row, no `policy` with `start` and `renewal`, the row gone,
// neither date: 404 "missing".
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> policies_derive_on_commit(WriteTransaction& transaction);
std::expected<void, ApiError> renew_policy(ActionCall& call);

}  // namespace tarnivel
