// Booking a payment provider's settlement once its payout has arrived: the payments
// module's action `book_settlement`.
//
// The release defines it on `settlement` from "paid_out" to "booked"; the runner has
// checked and changed the state. The handler books one final entry in the general
// journal, dated the settlement's `date` (today without one), described by its
// `reference`, with the settlement as source:
//
//   clearing account of the provider   +net
//   fees account of the provider       +fees
//   settings' vat_receivable_account   +fees_vat   (only when fees_vat is not 0)
//   settings' receivables_account      per party: minus its payments, plus its refunds
//                                      and chargebacks; the party-less sum first, then
//                                      relations ascending; sums of 0 left out
//
// The party of an online payment is its `relation`, else the `addressee` (or, in a
// document table without one, the `customer`) of the document it pays. Every online
// payment that pays an existing sales document adds a `payment` of kind "none" (the
// entry above clears the receivable; the documents module books no entry for it); every
// refund of the settlement becomes "refunded"; the settlement gains its `entry`. The
// entry balances when `net` is what the totals hook keeps (settlement_totals.h); the
// ledger's check at commit refuses it otherwise.
//
// Refusals, in order:
//   404 "missing"  no row; `settlement`, `payment_provider`, `online_payment` or `payment`
//                  lacking; the settlement, its provider reference or the provider gone
//   409 "state"    field "state" "booked": the settlement has an entry already
//   400 "invalid"  why "the provider names no clearing account"
//                  why "the provider names no fees account"
//                  why "the settings name no receivables_account"
//   400 "invalid"  on `currency`: a payment of the settlement in another currency than
//                  the books' (foreign_currency_reason)
//   400 "invalid"  why "the online payment <reference, else id> is booked with another
//                  payout": a payment row made from it exists (a payout booked before
//                  paid its invoice, and the payment was moved into this one since)
//   400 "invalid"  why "the settings name no vat_receivable_account" (fees VAT not 0)
//                  why "no general journal"
//   404 "missing"  nothing booked (no `entry` or `ledger_line`)
#pragma once

#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> book_settlement(ActionCall& call);

}  // namespace tarnivel
