// The report `profit_loss`: the result accounts' booked lines in the periods from..to
// (both optional), as the tree of the chart of accounts in three sections: revenue (the
// credit-side roots), cost of sales (debit-side roots whose code begins with "7") with
// the gross margin, and the other costs; then the result. Revenue and costs both show
// positive; a profit gives a positive result. Cost of sales and the gross margin appear
// only when some account of theirs is shown.
//
// Refusals, in order: 404 "missing" (no ledger_account); the readers' 400 for from, to;
// 404 "missing" (no ledger_line, or it lacks entry, account, amount or period); 400
// "invalid" "too large" on the column "amount" when a sum leaves the range of an amount.
// However deep the chart, the tree is walked without recursion (balance_sheet.h).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> profit_loss(const ReportCall& call);

}  // namespace tarnivel
