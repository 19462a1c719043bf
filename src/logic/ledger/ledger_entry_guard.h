// The entry guard: the ledger module's second commit hook, which settles every journal
// entry a commit writes, whoever wrote it (a client, book_entry, an action).
//
// It runs after every first hook and after the periods module's guard, so entries have
// their periods already. In order, the first refusal ending the commit:
//   1. new lines without a position get the next one of their entry, in touch order;
//   2. booked entries (committed `final` or `reversed`) and their lines are not written
//      again, but for the plain reversal of an entry      Frozen "final"
//   3. entries without a number take one from the series of their journal for the
//      fiscal year of their date (number_series_for "entry")  Invalid on `number`
//   4. every line written holds an amount and a VAT amount of at most thirty whole
//      digits (kMostLedgerAmount), what a client may type: the ledger's Sum indexes
//      then total exactly (booked_sums.h)           Invalid "too large" on the column
//   5. a `final` or `reversed` entry balances; a provisional one made final holds a
//      non-zero line                                       Unbalanced (sum 0: "empty")
//   6. settings' `hard_lock_date` never moves back         Locked on settings 1
//   7. no entry or line, before or after the change, is dated before the lock date
//                                                          Locked
// The lock date is the later of `hard_lock_date` and `lock_date` of settings row 1;
// `lock_date` does not bind a caller whose roles include "accountant".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

// The largest magnitude of a ledger line's amount or VAT amount, in cents: thirty whole
// digits and two decimals. A derived amount (a line of a huge quantity at a huge price)
// may go beyond it; such a line is refused rather than booked.
inline constexpr i128 kMostLedgerAmount = i128{10'000'000'000'000'000} * 10'000'000'000'000'000 - 1;

std::expected<void, EngineError> ledger_guard_on_commit(WriteTransaction& transaction);

// Whether the entry's committed version exists and is `final` or `reversed`.
bool entry_was_booked(const WriteTransaction& transaction, const FoundTable& entry, std::uint64_t id);
bool entry_was_booked(const RowReader& committed, const FoundTable& entry, std::uint64_t id);

// The lock date that binds the transaction's caller, from settings row 1 as the
// transaction holds it; none when neither date is set.
std::optional<std::int32_t> effective_lock_date(const WriteTransaction& transaction);

}  // namespace tarnivel
