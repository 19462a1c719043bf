// The report `trial_balance`: per ledger account moved in the periods from..to (both
// optional), or carrying a balance into them, its opening balance, its debit and credit
// movements and its closing balance, with one total row. Lines are placed by their
// `period` only.
//
// The opening (only with from) sums the lines before from: of balance accounts all of
// them, of result accounts only those of from's own year (a new year starts them at 0).
// Openings and balances are shown on the account's side (x -1 for credit accounts);
// debit and credit are shown as summed. Accounts go by code compared as text, accounts
// that the chart lacks first.
//
// Refusals, in order: 404 "missing" (no ledger_account); the readers' 400 for from, to;
// 404 "missing" (no ledger_line, or it lacks entry, account, amount or period).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> trial_balance(const ReportCall& call);

}  // namespace tarnivel
