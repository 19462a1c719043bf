// Giving a lease's deposit back at its end (actions on a `lease` row), through a draft
// credit note for the tenant dated today (make_deposit_credit_note):
//   release_lease_deposit   the whole `deposit` credited;
//   withhold_lease_deposit  argument `amount` (Amount, optional): the part withheld, at
//                           most the deposit, the whole deposit without one, charged as
//                           other income (the shipped "other_income", when there is one).
// Neither looks at nor writes `deposit_state`: that is the action definition's.
//
// Refusals: those of load_lease; no Reference in `tenant`, or no credit note made: 404
// "missing"; an `amount` that is no amount: the reader's 400; a negative `amount`: 400
// "invalid", why "an amount of zero or more", column `amount` (it would pay out more than
// the deposit).
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> release_lease_deposit(ActionCall& call);
std::expected<void, ApiError> withhold_lease_deposit(ActionCall& call);

}  // namespace tarnivel
