// How a submitted claim ends: rejected by hand (its posting reversed, once), sent back
// to be submitted again (its entry link emptied), or settled from the payer's return
// information (`claim_return` rows): accepted when anything is granted, with the
// shortfall written off against revenue, or rejected with its posting reversed when
// nothing is. The reversal and the write-off correct the claim's posting: they are dated
// on its date while that is open, else on the first open day after it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// `reject_claim` (from `submitted`; the runner sets `rejected`). A reversal that cannot be
// booked refuses the action: 400 "invalid" on `entry`, why "the entry cannot be reversed".
std::expected<void, ApiError> reject_claim(ActionCall& call);
// `resubmit_claim` (from `rejected`; the runner sets `to_submit`).
std::expected<void, ApiError> resubmit_claim(ActionCall& call);

// Settles every submitted claim whose return information is complete: a claim-level
// return with a granted amount decides the whole claim; otherwise each line needs a
// return with a granted amount (the first by id). 404 "missing" without the tables
// `claim`, `claim_line` or `claim_return`. A shortfall that cannot be written off
// refuses the whole action, 400 "invalid" with why "claim <number>: " and the reason:
// "the settings name no receivables_account" (column `receivables_account`), "no line
// to write the shortfall off on", "no sales journal", "no revenue account for a line"
// (column `amount`); 404 "missing" when no entry can be booked. A claim granted nothing
// whose reversal cannot be booked refuses it too: why "claim <number>: the entry cannot be
// reversed" on `entry`. The lines' grants summed beyond the range: "too large" on
// `granted`.
std::expected<void, ApiError> process_returns(ActionCall& call);

}  // namespace tarnivel
