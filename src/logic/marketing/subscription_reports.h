// The subscriptions module's reports, read from one snapshot as the caller may see it.
//
//   recurring_revenue  argument `date` (default today): every subscription running on
//                      the day and not paused, with what its lines valid on the day
//                      bring in per interval and per month
//   churn              arguments `from` and `to` (default one year up to today): per
//                      bookkeeping period (cut to the span) the subscriptions running on
//                      its first day, started and ended in it, the churn (ended /
//                      running, truncated) and the monthly revenue of those that ended
//   deferred_revenue   argument `date` (default today): per subscription what the
//                      entries of its invoices' deferral left on the deferred revenue
//                      account up to the day: for each invoice the account its spread
//                      was booked on (the last line of its first entry), whatever the
//                      settings name now
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class ReadTransaction;

// Not trial; started on or before the day; no end or an end on or after it; and a
// cancelled subscription only with an end.
bool is_subscription_running_on(const Table& subscriptions, const Row& subscription, std::int32_t day);

// The sum of line_recurring_amount of the lines (read by id) whose `valid` holds the day;
// none when a line amount or the sum leaves the range (the report refuses "too large").
std::optional<i128> sum_subscription_lines_on(const ReadTransaction& transaction, const FoundTable& lines,
                                              std::span<const std::uint64_t> ids, std::int32_t day);

// A term amount per month by the interval: weekly x 52 / 12, quarterly / 3, half_yearly
// / 6, yearly / 12, else as it is; rounded half away from zero to the cent; none when it
// leaves the range.
std::optional<i128> monthly_amount(i128 amount, std::string_view interval);

std::expected<ReportResult, ApiError> recurring_revenue(const ReportCall& call);
std::expected<ReportResult, ApiError> churn(const ReportCall& call);
std::expected<ReportResult, ApiError> deferred_revenue(const ReportCall& call);

}  // namespace tarnivel
