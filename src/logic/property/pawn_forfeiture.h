// When a pledge is not redeemed (actions on a `pawn_loan`; today is the call's):
//   forfeit_loan  takes the pledge into second-hand stock under the margin scheme: a
//                 `secondhand_purchase` "in_stock" bought from the borrower at the
//                 principal (the borrower's name, identity document and first address,
//                 the pledged object's product and serial) that the loan's `secondhand`
//                 names, and one entry (the general journal, else the cash journal):
//                 margin stock ("secondhand.stock") + principal, pawn loans - principal.
//                 Unpaid interest stays out of the books.
//   sell_pledge   argument `price` (Amount, optional; else the linked purchase's
//                 `sale_price`): records `sale_price` and `surplus` = price - principal -
//                 the interest owed up to `due` (not below zero), and books, dated today
//                 in the general journal (else the cash journal), the part of the
//                 proceeds that is not the shop's sales: second-hand sales
//                 ("secondhand.sales") + interest + surplus, interest income - the
//                 interest the price covers beyond the principal, surpluses owed
//                 ("pawnshop.surplus_owed") - surplus, every line naming the borrower.
//                 Called again, it books the change against what the loan's entries
//                 moved before.
//
// Refusals: no row, a table missing (`pawn_loan`; for forfeit_loan also
// `secondhand_purchase`, `address`, `relation`), the loan gone, no borrower, no entry
// booked: 404 "missing"; a borrower without an address: 400 "invalid" on `customer`, why
// "the borrower has no address for the register"; the accounts missing: 400 "invalid"
// with the look-up's text, or why "the margin stock account is not there", "the
// second-hand sales account is not there", "the account of surpluses owed is not
// there"; no price:
// 400 "required" on `price`; interest or a surplus too large to hold: 400 "invalid" "too
// large" on `interest` or `surplus`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> forfeit_loan(ActionCall& call);
std::expected<void, ApiError> sell_pledge(ActionCall& call);

}  // namespace tarnivel
