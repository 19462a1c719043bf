// Closing and reopening one period (a `period` row): a closed period takes no entry,
// which the periods module's guard enforces; these actions only set and clear `closed`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
class WriteTransaction;

// The action `close_period`: the period's entries (index `period` of `entry`) must all
// be booked.
//   404 "missing"               no period; `period` lacks period or closed; no `entry`
//   409 "state" "closed"        closed already
//   409 "state" "provisional"   an entry of the period is provisional
std::expected<void, ApiError> close_period(ActionCall& call);

// The action `reopen_period`: refused while the period's fiscal year is closed.
//   404 "missing"           no period; `period` lacks period or closed
//   409 "state" "open"      not closed
//   409 "state" "closed"    its fiscal year is closed
std::expected<void, ApiError> reopen_period(ActionCall& call);

// Whether one of the ids names a present entry whose `state` is `provisional`.
bool has_provisional_entry(const WriteTransaction& transaction, const FoundTable& entry,
                           std::span<const std::uint64_t> ids);

}  // namespace tarnivel
