// The report `calculation` (calculation_report): per sales document with calculation
// lines, in ascending id, what it brings in beside what it was planned to cost and what
// it did cost.
//
// Arguments `from` and `to` (Dates, optional, inclusive) bound the document's `date`; a
// document without a date is never left out for it. Any type and state count. Columns:
//   number, addressee  the document's cells as stored
//   net                its `net`
//   planned, actual    the sums of its lines' `amount` and `actual_amount` (empty is 0)
//   margin_planned     net - planned
//   margin_actual      net - actual
// Rows are read as the caller may see them.
//
// Refusals: no `sales_document` or `calculation_line`: 404 "missing"; a malformed date:
// the argument reader's 400; a figure out of range: 400 "invalid" "too large" on the
// column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> calculation_report(const ReportCall& call);

}  // namespace tarnivel
