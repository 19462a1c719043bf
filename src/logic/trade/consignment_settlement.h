// Settling with a consignor: `settle_consignment` (consignment) writes one purchase
// document of the type "receipt" from the consignor, "open", dated today, with the
// consignment's number as the supplier's number and one line per sold item not settled
// yet (its description, its payout as price, the shipped VAT code "I0" and ledger
// account "consignment.payouts"), and marks those items "settled" with the document as
// their `settlement`. The documents module takes the document from there.
//
// Refusals, before anything is written: 404 "missing" (no row, a missing table or
// `consignment_item.settlement`, no such consignment), 409 "state" "nothing_sold",
// 400 "invalid" "the payouts account is not there" / "the VAT code I0 is not there", a
// payout too large to hold as a price 400 "invalid" "too large" on `payout`.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> settle_consignment(ActionCall& call);

}  // namespace tarnivel
