// Booking a till session: the point of sale's action `post_session`, which the release
// defines on `till_session` from "closing" to "closed" (the runner sets the state).
//
// One final entry in the journal of the session's till, dated the local day of the
// session's `closed` (today without one), described by its number and with the session
// as source, holds for the session's sold orders (paid, posted, invoiced), merged per
// (account, VAT code, relation):
//   - an invoiced order: minus the invoice's gross (else the order's gross + rounding) on
//     the receivables account with the customer, and the gap to gross + rounding on the
//     rounding account; its lines are the invoice's;
//   - any other order: per line minus its net on the product's revenue account with its
//     VAT code and minus its VAT as VAT amount, minus its VAT on the code's VAT account;
//     minus the order's rounding on the rounding account;
//   - minus the tip on the tips account;
//   - per payment plus its amount on the method's account, or, paid later, on the
//     receivables account with the customer;
// then the counted cash difference plus on the cash method's account and minus on the
// settings' pos_difference_account, and whatever does not add up on that account too.
// Lines with a relation are added after book_entry's lines, with the next positions.
// The session gets `entry`; its paid orders become posted; and every order not invoiced
// gets its stock moves (till_stock_moves.h).
//
// Refusals, in order; nothing is written by a refused call:
//   404 "missing"  no row; `till_session`, `till_order`, `till_line`, `till_payment` or
//                  `till` lacking; the session, its till or the till's journal missing;
//                  a cash difference without `pos_payment_method`; nothing booked
//   409 "state"    field "state" "posted": the session has an entry already
//   400 "invalid"  why "the settings name no receivables_account", "... rounding_account",
//                  "... revenue_account", "... tips_account", "... pos_difference_account",
//                  "no account for the VAT of a till line", "a payment method names no
//                  account", "no cash method"; "too large" on `amount` when a ledger
//                  line's sum leaves the range
//   the refusals of book_till_moves
#pragma once

#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> post_session(ActionCall& call);

}  // namespace tarnivel
