// Settling money between the company and its employees. Each action books at most one
// entry, dated today, with the employee's name as description, the acted-on row as
// source and the employee as relation; none inserts a payment row.
//
//   pay_expenses    posted -> paid. Pays the report's total less what is left of the
//                   advance it is set against, in the bank journal: + on
//                   `expense_claims_account`, - on the bank journal's account. Nothing
//                   is booked when the company paid or nothing is left to pay.
//   pay_advance     approved -> paid: + the amount on `advances_account`, - on the bank.
//   settle_advance  paid -> settled: the part used, what the paid reports took off the
//                   advance and the totals of the posted ones, at most the amount, goes
//                   to `expense_claims_account`; the rest comes back on the bank
//                   (general journal when nothing comes back); - the amount on
//                   `advances_account`. Records `settled_on` and `returned`.
// An advance is deducted once in all. What is left of it for a report: while it is
// "paid" its amount, once "settled" the part used (amount - `returned`), in any other
// state nothing; less what the other paid reports against it took, each its total
// less what `pay_expenses` paid out on it (its entries on `expense_claims_account`).
// Reports the company paid take nothing. 400 "invalid" "too large" on `total` when a
// sum leaves the range.
// The bank journal is the first journal of type "bank" that names its account.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> pay_expenses(ActionCall& call);
std::expected<void, ApiError> pay_advance(ActionCall& call);
std::expected<void, ApiError> settle_advance(ActionCall& call);

}  // namespace tarnivel
