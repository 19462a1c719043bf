// Closing a fiscal year: the year's results are brought to the result account by one
// closing entry in its closing period (13, the year's last day), and the year and all
// its periods are closed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
class RowSource;

// The action `close_year` on one `fiscal_year` row. Totals the lines of its entries (the
// entries of its periods) on result accounts; books, in the first general journal on
// the year's last day with the year as its source, one line per account with a non-zero
// total, negated and in account order, and the sum on the settings' `result_account`;
// puts that entry in period 13 of the year (making the period row); closes the year and
// every period of it. Without totals no entry is made and no result account is needed.
//   404 "missing"               no such year; a table or column missing; `year` no
//                               Integer or `end` no Date; nothing booked
//   409 "state" "closed"        closed already
//   409 "state" "provisional"   an entry of the year is provisional
//   400 "invalid" (column result_account)  why "the settings name no result_account"
//   400 "invalid"               why "no general journal for the closing entry"
//   400 "invalid" (column amount)  why "too large": an account's total or the result
//                               leaves the range
// The periods guard lets the closing entry into the closed year: its source is the year
// this same transaction closes.
std::expected<void, ApiError> close_year(ActionCall& call);

// The first `journal`, by id, whose `type` is `general`.
std::optional<std::uint64_t> first_general_journal(const RowSource& source);

}  // namespace tarnivel
