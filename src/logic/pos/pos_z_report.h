// The Z report of a till session: the point of sale's report `z_report` (argument
// `session`), the closing summary of one session in any state, in the caller's words.
//
// Columns: section, item (texts), count (Integer), net, vat, gross (Amounts). Rows, in
// this order:
//   1. orders "paid": the session's sold orders (paid, posted, invoiced) without
//      `refund_of`, counted and summed;
//   2. orders "refund": the sold orders with `refund_of`;
//   3. orders "cancelled": the number of cancelled orders, no amounts;
//   per VAT code of the sold orders' lines (lines without one first, then by id): the
//     code, the number of lines, net, VAT and their sum;
//   per payment method of their payments (change rows included; none first): its name,
//     the number of payments and their sum as gross;
//   the rounding and the tips of the sold orders;
//   the session's opening_cash, expected_cash, counted_cash and difference.
// Draft orders count nowhere.
//
// Refusals: 404 "missing" (a table lacking, before the argument is read; no such
// session); 400 "invalid" why "an id" or 400 "required", column "session".
// A sum that leaves the range: 400 "invalid" "too large" on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> z_report(const ReportCall& call);

}  // namespace tarnivel
