// The innovation box per intangible asset (report innovation_box, year: Integer,
// default this year).
//
// Per rd_asset, in id order, from its rd_asset_year rows (index `asset`):
//   Q, A      qualifying and acquisition costs of the year and the years before
//   N         the nexus fraction: Q x 1.3 / (Q + A), truncated to six decimals, at most
//             1 (0 when Q + A is zero)
//   P         the year's profit (a loss shows as it is)
//   box       P (when positive) x N, rounded to the cent; the tax on it is 9 % of it
//
// Refusals: the reader's 400 for a year that does not read; 404 "missing" without
// rd_asset or rd_asset_year.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> innovation_box(const ReportCall& call);

}  // namespace tarnivel
