// Lost copies and fines (lending actions; today is the call's):
//   loan_lost  on a `loan`: its copy becomes "lost" and the borrower is fined the copy's
//              `price` ("loss"; no fine at a price of zero). The loan itself is the
//              action definition's.
//   pay_fine   on a `lending_fine`: one entry in the first "cash" journal, dated today,
//              sourced at the fine, with the borrower as relation: the journal's account
//              + amount, the fines account - amount (the shipped
//              "lending.late_fees_and_fines", else the settings' `revenue_account`);
//              then `paid` and `paid_on`.
//
// Refusals: no row, a table missing (`journal` without a visible `type` or `account`
// included), the row gone, no entry booked: 404 "missing"; a paid fine: 409 "state",
// state "paid"; the first cash journal without an account: 400 "invalid", why "no cash
// journal with an account"; no fines account: 400 "invalid", why "no account for fines".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> loan_lost(ActionCall& call);
std::expected<void, ApiError> pay_fine(ActionCall& call);

}  // namespace tarnivel
