// Renewal of a membership: a new membership of the same member and type that starts on
// the day after the old one's last day and runs one period of the member type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowReader;

// Whether one of the memberships still exists, is not cancelled and its `valid` is a
// Validity holding the day; stops at the first that does. A cancelled membership is in
// force on no day, so a renewal that was cancelled leaves the member free to renew.
bool any_membership_covers(const RowReader& source, const FoundTable& memberships,
                           std::span<const std::uint64_t> ids, std::int32_t day);

// The name of the choice the type's `period` holds; none when the column is missing or
// the cell holds no valid choice.
std::optional<std::string_view> member_type_period(const Table& types, const std::vector<Value>& type);

// Action `renew` on a membership. The old row stays as it is; the new row copies every
// cell of it but `valid` (the next day to one period of the type's `period` later, less
// a day), `state` (active), `cancelled_on` and `cancel_reason` (empty).
//   404 "missing"                  no row, no `membership` or `member_type`, row gone
//   409 "state", "open_ended"      `valid` has no last day (or is no Validity)
//   409 "state", "renewed"         a membership of the member, not cancelled, holds the
//                                  next day
// The member's age on the new first day is checked at commit by the module's hook.
std::expected<void, ApiError> renew(ActionCall& call);

}  // namespace tarnivel
