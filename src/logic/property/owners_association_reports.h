// The owners' association's reports (read only, rows as the caller may see them).
//
// transfer_statement (arguments `apartment_right`, an id, required; `date`, optional,
// else today): four rows of item and amount for the day a right changes hands:
//   the right's contribution   `gross` of its latest invoice on or before the date
//                              that is not void
//   open                       the sum of `open` of those invoices (void ones too)
//   the reserve fund           minus the reserve account's balance up to the date
//   the right's share of it    rounded_share of that balance
//
// budget_vs_actual (argument `fiscal_year`): per line of the year's first budget, by
// position (none first) and id: account, description, budget, the account's postings
// within the year, and their difference.
//
// reserve_fund (argument `fiscal_year`): "opening" (before the year), "added" (credit
// postings on the reserve account in the year), "taken" (the others, as zero or less),
// "closing", and, with a non-zero `rebuild_value` in the settings, that value and
// "minimum" (half a percent of it).
//
// Refusals: the missing tables, rows and arguments as the shared rules give them.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> transfer_statement(const ReportCall& call);
std::expected<ReportResult, ApiError> budget_vs_actual(const ReportCall& call);
std::expected<ReportResult, ApiError> reserve_fund(const ReportCall& call);

}  // namespace tarnivel
