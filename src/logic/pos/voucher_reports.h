// The vouchers module's reports.
//
// voucher_statement (argument `voucher`): one voucher's history: the issue row (no date,
// the word of "tables.voucher.issued", its initial value twice), then each use by date
// and id: its date, the word of its kind, its amount and the running balance, its
// document. Columns date (Timestamp), kind (Text), amount, balance (Quantity), document
// (AnyReference). Refusals: 404 "missing" (a table or the voucher missing); 400 "required"
// or 400 "invalid" why "an id", column "voucher"; 400 "invalid" "too large" on `balance`
// when the running balance leaves the range.
//
// voucher_liability (argument `date`, today without one): per program in money (by id)
// with something outstanding on that day, the number of its vouchers with a non-zero
// outstanding value (issued on or before the day: initial plus the uses dated, in the
// administration's time zone, on or before it) and their total in cents, rounded half
// away from zero once per program. A voucher's state plays no part. Refusals: 404
// "missing" (a table missing); the 400 of a date that does not read; 400 "invalid" "too
// large" on `outstanding` when a voucher's or a program's sum leaves the range.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> voucher_statement(const ReportCall& call);
std::expected<ReportResult, ApiError> voucher_liability(const ReportCall& call);

}  // namespace tarnivel
