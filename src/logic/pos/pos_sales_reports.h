// The till's sales over a span of days: the point of sale's reports `sales_per_product`,
// `sales_per_method` and `sales_per_hour` (arguments `from` and `to`, optional Dates).
//
// All three take the till orders the caller may see whose state is paid, posted or
// invoiced and whose `time` falls, in the administration's time zone, on a day from
// `from` through `to` (a bound not given does not limit), and answer one row per group
// met, groups ascending (a line or payment without a Reference first):
//   sales_per_product: product, quantity, net, gross (net + VAT) of the orders' lines;
//   sales_per_method:  method, the number of payments (change rows included), amount;
//   sales_per_hour:    the local hour as a Time, the number of orders, their gross.
//
// Refusals: 404 "missing" without `till_order` (and `till_line` or `till_payment` for
// the first two); the 400 of an argument that is no date; 400 "invalid" "too large" on
// the column whose sum leaves the range.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> sales_per_product(const ReportCall& call);
std::expected<ReportResult, ApiError> sales_per_method(const ReportCall& call);
std::expected<ReportResult, ApiError> sales_per_hour(const ReportCall& call);

}  // namespace tarnivel
