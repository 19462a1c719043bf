// Copies going out and coming back (lending actions; today is the call's):
//   lend         on a `lending_copy`, argument `borrower` (an id, required): a loan "out"
//                from today, due after the loan term, within the borrower's
//                `lending_max_loans` loans "out"; the borrower's own "waiting" or "ready"
//                reservation of the item becomes "fulfilled" with this copy; a copy
//                held for another borrower's "ready" reservation is theirs to collect;
//   return_loan  on a `loan`: `returned` today, a "late" fine of `lending_fine_per_day`
//                per day past `due`, and the copy "reserved" for the next reservation in
//                line (which becomes "ready" with the copy) or else "available";
//   extend_loan  on a `loan`: `due` moves one loan term on from the old due date (from
//                today when it has passed or there is none) and `extensions` counts one
//                more, unless somebody is "waiting" for the item.
// The states the actions accept and set on the target row are the action definitions'.
//
// Refusals: no row, a table missing, the loan gone, an extended loan without a copy: 404
// "missing"; `borrower` absent: 400 "required"; not an id: 400 "invalid"; a copy held
// for another borrower: 400 "invalid" on `borrower`, why "the copy is held for another
// borrower's reservation"; the borrower
// at the limit: 409 "state", state "max_loans"; a waiting reservation: 409 "state",
// state "reserved"; no loan term: 400 "invalid" on `lending_loan_term`, why "no loan term
// on the item or the settings"; a late fine too large to hold: 400 "invalid" "too large"
// on `amount`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> lend(ActionCall& call);
std::expected<void, ApiError> return_loan(ActionCall& call);
std::expected<void, ApiError> extend_loan(ActionCall& call);

}  // namespace tarnivel
