// The pipeline's reports, read from one snapshot as the caller may see it.
//
//   forecast         arguments `from`, `to` (Dates): the open opportunities (kind
//                    opportunity) by month of `close_date`: month, count, expected and
//                    the revenue weighted by probability (each row rounded on its own)
//   won_lost         arguments `from`, `to`: the won and lost opportunities closed in the
//                    span: the won group, then the lost ones without a reason, then per
//                    lost reason: state, lost_reason, count, expected
//   campaign_result  argument `campaign` (an id, else every campaign): per campaign its
//                    opportunities, the won ones, their expected revenue, cost and budget
#pragma once

#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The four cells of a forecast month: "YYYY-MM", count, expected, weighted.
std::vector<Value> forecast_month_row(std::int32_t year, unsigned month, std::int64_t count, i128 expected,
                                      i128 weighted);

// The six cells of a campaign: Reference, opportunities, won, won expected, and copies of
// its `cost` and `budget`.
std::vector<Value> campaign_result_row(const Row& campaign, const Table& campaigns, std::int64_t opportunities,
                                       std::int64_t won, i128 won_expected);

std::expected<ReportResult, ApiError> forecast(const ReportCall& call);
std::expected<ReportResult, ApiError> won_lost(const ReportCall& call);
std::expected<ReportResult, ApiError> campaign_result(const ReportCall& call);

}  // namespace tarnivel
