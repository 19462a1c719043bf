// The claims overview: per payer, the claims dated in a period, their total amount and
// how it divides over the claim states.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Arguments `from` and `to` (Dates; default the 365 days up to `to`, which defaults to
// today). Columns payer, claims, amount, to_submit, submitted, accepted, rejected, paid;
// one row per payer in ascending id. 404 "missing" when `claim` lacks `payer`, `date`,
// `state` or `amount`.
std::expected<ReportResult, ApiError> claims_overview(const ReportCall& call);

}  // namespace tarnivel
