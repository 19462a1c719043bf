// The figures a public-benefit institution publishes for one calendar year (report
// `anbi_publication`, argument `year`: a whole JSON number; anything else, or none, is
// the year before today's). Three columns, part, item and amount, and four kinds of
// rows in this order:
//   organisation  the settings' name, rsin, address, email and phone (those filled)
//   result        per result account, its result in the year (credit less debit, the
//                 periods 1 to 12 only), sums of zero and more first, then by code
//   total         the sum of the result rows
//   balance       per other account, its balance at the year's end (all earlier years
//                 and every period of the year, closing periods included), by code
// An account's label is its code, a space and its name.
//
// Refusals: no `ledger_line` or no `ledger_account`: 404 "missing"; a sum out of range:
// 400 "invalid" "too large" on `amount`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> anbi_publication(const ReportCall& call);

}  // namespace tarnivel
