// The orders module's reports, over sales orders (`type` "order", `state` "sent" or
// "accepted") and purchase orders (`state` "sent" or "confirmed"). Each reads one
// snapshot, rows as the caller may see them, lines through their document's index in
// position order, and writes nothing.
//
//   backorders         {date}: sales order lines delivered less than ordered; with a
//                      date, orders expected (promised, else dated) after it are left
//                      out.
//   to_invoice         {date}: per line of the orders dated up to the date (today
//                      without one), what may still be invoiced (the delivered quantity
//                      for products invoiced on delivery, else the ordered one, less what
//                      was invoiced) and its net value (line_amount); a net out of
//                      range: 400 "invalid" "too large" on `net`.
//   expected_receipts  {from, to}: purchase order lines still to receive, by expected
//                      date (the line's, else the order's; lines without one first and
//                      never left out), both ends of the range included.
// A quantity still open out of range: 400 "invalid" "too large" on the column that
// shows it (`to_deliver`, `quantity`, `to_receive`).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> backorders(const ReportCall& call);
std::expected<ReportResult, ApiError> to_invoice(const ReportCall& call);
std::expected<ReportResult, ApiError> expected_receipts(const ReportCall& call);

}  // namespace tarnivel
