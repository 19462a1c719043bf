// Deposits of a tattoo studio: the action `invoice_deposit` on a `tattoo_design` makes,
// once per design, the draft invoice for the deposit agreed and links it in
// `deposit_invoice`. The deposit includes VAT; the line's price is the deposit without
// it: deposit x 10^14 / (10^6 + percentage), cut at ten decimals.
//
// The invoice: `type` "invoice", `state` "draft", the design's `client`, dated today,
// with one line "Aanbetaling: " + the design's `description`, quantity 1, at that price,
// with the VAT code of the argument `vat_code` (an id), else the shipped "V21", else
// none. The percentage is the code's percentage valid today; without one the price is
// the deposit, and so it is for a percentage of -100 % or less, which leaves nothing to
// take off.
//
// Refusals: no targeted row, no table with visible `client`, `deposit` and
// `deposit_invoice`, no sales tables, no design, or a design without a client: 404
// "missing"; a design invoiced already: 409 "state", state "invoiced"; a deposit that is
// no Amount above zero: 400 "required", column "deposit"; a malformed `vat_code`: 400
// "invalid".
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> invoice_deposit(ActionCall& call);

}  // namespace tarnivel
