// The report `ledger_card`: the booked movements of one ledger account over the dates
// from..to (both optional), placed in time by the line's `date`.
//
// Rows: the opening balance (the lines dated before from), one row per line with its
// date, entry number, description, debit or credit and the running balance, the totals
// of the movements, and the closing balance. Balances are shown on the account's own
// side (multiplied by -1 for a credit account); debit and credit never are. Lines come
// through the index "card" (account, date), undated lines first, then by date and id;
// an undated line always counts as a movement.
//
// Refusals, in order: 404 "missing" (no entry, ledger_line or ledger_account); account
// not given, 400 "required"; the readers' 400 for account, from, to; a balance or a
// total out of range, 400 "invalid" "too large" on `balance`, `debit` or `credit`. An
// account id that names no row is no error.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> ledger_card(const ReportCall& call);

}  // namespace tarnivel
