// The accountability statement of one client over one period (report
// `accountability_statement`, arguments `client` (an id), `from` and `to` (Dates), all
// required): the opening balance, per fund category (entries without one first, then by
// category id) what was received and paid out within the period, and the closing
// balance. The closing balance is the opening plus the receipts less the payouts.
//
// Refusals: an argument absent: 400 "required"; one that does not read: the reader's
// 400; no `client_fund_entry`: 404 "missing"; a sum out of range: 400 "invalid" "too
// large" on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> accountability_statement(const ReportCall& call);

}  // namespace tarnivel
