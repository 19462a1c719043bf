// Apportioning one year's budget over the apartment rights (action `apportion` on a
// `budget` row, no arguments): per right, in ascending id, an invoice in the state
// "sent" to its owner on the first day of the fiscal year, referenced by the year, with
// the right's share of `operating` (position 1, the shipped "membership.membership_fees"
// account) and of `reserve_dotation` (position 2, the settings' `reserve_account`), each
// exempt (the shipped "VVR") and left out when it is zero. Each share is rounded on its
// own; the invoices may differ from the budget by a few cents.
//
// Refusals, in order: no row named, a table missing, the budget, its fiscal year or the
// year's `start` missing: 404 "missing"; a sales document naming a right with the year as
// its reference that is not "void": 409 "state", state "apportioned"; shares that do not
// make one whole: 400 "invalid" on `share_numerator`, why "the shares of the apartment
// rights make n/d, not one whole"; no reserve account: 400 "invalid" on
// `reserve_account`; no shipped "VVR": 400 "invalid" on `vat_code`, why "no exempt VAT
// code"; a right without an owner on the start date: 400 "invalid" on `apartment_right`,
// why "apartment right <index_number> has no owner on <date>".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> apportion(ActionCall& call);

}  // namespace tarnivel
