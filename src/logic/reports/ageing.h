// The report `aging`: what each customer still owes on the sent sales invoices and
// credit notes, on a day (the argument date, else today), split by how long it is
// overdue.
//
// A `sales_document` counts when its `open` is a decimal other than 0, its `state` is
// "sent", its `type` is "invoice" or "credit_note" and its `addressee` is a Reference.
// Its age is the day minus its `due_date` (else its `date`, else the day itself); the
// buckets are current (0 and below), 1-30, 31-60, 61-90 and over 90 days. One row per
// relation, ascending id: the relation, the five buckets and the total, exact in cents.
// No marks.
//
// Refusals: 404 "missing" (no sales_document, or it lacks state, open, addressee or
// due_date); the reader's 400 for date; a sum out of range: 400 "invalid" "too large"
// on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> aging(const ReportCall& call);

}  // namespace tarnivel
