// The expenses module's commit hooks.
//
// expenses_derive_on_commit (first pass) keeps the derived cells of the touched rows:
//   - a line of a mileage or per-diem category takes the rate (its own, else the
//     category's) and amount = quantity x rate to the cent, and its VAT is always
//     recomputed; any line without a VAT code takes the category's; a line without VAT
//     gets vat = amount x p / (1 + p) for the code's percentage p on its date (0.00
//     without a percentage, empty without a code); a general line whose VAT is filled
//     in keeps it;
//   - every report of a touched line (before and after the transaction) or touched
//     itself gets its number when it has none (series "DCL" + its year + "-") and
//     total = the sum of its lines' amounts, reports in ascending id.
// A line's amount or VAT out of range refuses the commit: Invalid "too large" on that
// column. It refuses nothing else by itself.
//
// expenses_guard_on_commit (second pass) freezes the lines of a report that is
// "posted" or "paid", judged by the report as committed before the transaction (as it
// is now when it is new): such a line may not be added, changed, moved or deleted. The
// refusal is Frozen with the word "posted" on the line. Before that, in a client's
// transaction, an advance whose state moves into or out of "paid" or "settled" must
// have an entry naming it as its source booked in the same transaction, as
// pay_advance and settle_advance book one; otherwise the commit is refused with Invalid
// on the advance's `state`. Imported, shipped and system writes are not judged.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> expenses_derive_on_commit(WriteTransaction& transaction);
std::expected<void, EngineError> expenses_guard_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
