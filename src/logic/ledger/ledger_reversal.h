// Reversing a journal entry: a booked entry is never changed, it is undone by a second
// entry in the same journal with the opposite amounts whose `reversal_of` names it.
#pragma once

#include <cstdint>
#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
class WriteTransaction;

// The action `reverse` on one `final` entry: books its reversal (reverse_entry) on the
// argument `date` when given, else on the entry's own date while that is open, else on
// today; describes it as the word "tables.entry.reversal_of", a blank and the reversed
// entry's number. The entry guard and the periods guard judge the new entry at the
// commit.
//   404 "missing"             no entry, no such entry, its date no Date, nothing booked
//   409 "state" "reversed"    the entry was reversed already, or is itself a reversal
//   400 (column "date")       the argument is no date
std::expected<void, ApiError> reverse(ActionCall& call);

// Whether the date may still be booked: not before the lock date that binds the
// transaction's caller, and in no closed period or closed fiscal year (both ends of
// their spans included).
bool date_is_open(const WriteTransaction& transaction, std::int32_t date);

// The date itself when it is open, else the first open day after it: the first day of
// the first open period, for a correction of something booked in a closed one.
std::int32_t first_open_date(const WriteTransaction& transaction, std::int32_t date);

// The date on which to book back an entry: its own date while that is open, else the
// first open day after it (first_open_date); `otherwise` when the entry is gone or has
// no date.
std::int32_t reversal_date_of(const WriteTransaction& transaction, std::uint64_t entry, std::int32_t otherwise);

}  // namespace tarnivel
