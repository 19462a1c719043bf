// Interest on a pawn loan, and the two ways a borrower pays it (actions on a
// `pawn_loan`, no arguments; today is the call's).
//
// A loan owes `interest` (a fraction) of its principal for every month begun since its
// `date`, at least one month, less what `interest_paid` holds:
//   months = 12 x years + months between the two dates, plus one when the day of the
//            month has passed the loan's day or both lie in the same month.
//   extend_pawn_loan  books the interest owed (when above zero) and moves `due` one
//                     `term` on from the old due date (from today without one); a term
//                     of whole months keeps the day of the month of the loan's `date`
//                     while the due date stands for it (add_months_on_anchor);
//   redeem_loan       books the interest owed (not below zero) and the principal back,
//                     and sets `redeemed`.
// A payment is one entry in the cash journal: cash + (interest + principal), interest
// - interest, pawn loans - principal; `interest_paid` grows by the interest.
//
// Refusals: no row, no `pawn_loan`, the loan gone, no term to extend by, no entry
// booked: 404 "missing"; the accounts missing: 400 "invalid" with the look-up's text;
// interest too large to hold: 400 "invalid" "too large" on `interest`, and a payment or
// `interest_paid` too large on `principal` or `interest_paid`.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// In hundredths; negative when more was paid than is owed. 0 without a Date in `date`;
// 400 "invalid" "too large" on `interest` when the interest leaves the range.
std::expected<i128, ApiError> pawn_interest_owed(const Table& loans, const Row& loan, std::int32_t as_of);

// Books a payment received on the loan on the date (hundredths) and adds the interest to
// `interest_paid` (of the given row).
std::expected<void, ApiError> post_pawn_interest(WriteTransaction& transaction, std::int32_t date,
                                                 const FoundTable& loans, const Row& loan, i128 interest,
                                                 i128 principal);

std::expected<void, ApiError> extend_pawn_loan(ActionCall& call);
std::expected<void, ApiError> redeem_loan(ActionCall& call);

}  // namespace tarnivel
