// The payroll module's commit hooks.
//
// First pass, payroll_derive_on_commit (never refuses):
//   - a payroll run written without a number gets the next of the series "LR" + the
//     year of its period's `period` (0 when it has none) + "-", at least four digits;
//   - a payroll period of a monthly payroll (the settings' period_type) gets the empty
//     ones of its start (the month's first day), end (its last day) and pay date (the
//     settings' pay_day of the month, lowered to its last day; without a usable pay_day
//     the last day). Cells a row holds are never overwritten.
//
// Second pass, payroll_guard_on_commit: once a run is committed in a frozen state
// (approved, paid, closed), its payslips may change only in `paid`, `iban`, `document`
// and `sent`, may not be added or removed, and their lines may not change at all. The
// run is judged as the last commit left it, so the transaction that approves a run may
// still write its payslips. The refusal is Frozen with the word "approved" (409
// "state").
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> payroll_derive_on_commit(WriteTransaction& transaction);
std::expected<void, EngineError> payroll_guard_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
