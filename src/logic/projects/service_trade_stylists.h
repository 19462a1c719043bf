// Revenue per stylist of a salon: the report `revenue_per_stylist` sums, per stylist
// named on the lines (`stylist` of `sales_line` and `till_line`), the revenue of a
// period: the `net` of the lines of sent or paid invoices and credit notes dated in it,
// and the `net` of the lines of paid, posted or invoiced till orders whose `time` falls
// in it in the administration's zone. Lines are added as stored, so credit notes count
// with their own sign.
//
// Arguments `from` and `to` (Dates, inclusive): 1 January and 31 December of today's
// year without them. One row per stylist named by a counted line, in ascending id:
// stylist, invoiced, till, total. Rows are read as the caller may see them; without the
// till tables the till sums stay 0.
//
// Refusals: no `sales_document` or `sales_line`: 404 "missing"; a malformed date: the
// argument reader's 400; a sum out of range: 400 "invalid" "too large" on the column
// that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> revenue_per_stylist(const ReportCall& call);

}  // namespace tarnivel
