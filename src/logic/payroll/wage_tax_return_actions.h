// The actions on a wage-tax return.
//
// confirm_wage_tax_return (created -> confirmed, set by the runner): writes the period's
// message (wage_tax_return.h) and attaches it to the return as "loonaangifte-" + year +
// "-" + month + ".xml" (export, application/xml); the return's `message` gets its hash.
// A message that cannot be stored fails the confirmation with 400 "invalid", why "the
// file cannot be stored".
//
// correct_return (on a sent or accepted return, whose state stays): adds a new created
// return of the same period and deadline whose amount is the period's wage taxes and
// premiums as the counted payslips now hold them, with `correction` the difference to
// the corrected return and `correction_of` pointing at it. A return has at most one
// correction that is not cancelled: another is refused with 409 "state", "corrected".
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> confirm_wage_tax_return(ActionCall& call);
std::expected<void, ApiError> correct_return(ActionCall& call);

}  // namespace tarnivel
