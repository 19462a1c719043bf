// Closing a lease (actions on a `lease` row, no arguments):
//   give_notice  `notice_given` := today; `end` := the last day of the calendar month in
//                which the day before today + `notice_period` (a Span; one month without
//                one) falls;
//   end_lease    a lease without `end` ends today; one with an `end` is left alone.
// Either passes the new last day on to the lease's subscription, which stops invoicing
// after it. The lease's state is the action definition's; the commit's let-unit check
// sees the new days.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, ApiError> give_notice(ActionCall& call);
std::expected<void, ApiError> end_lease(ActionCall& call);

// The lease's subscription gets `end` := the last day and, when "active", the state
// "non_renewing" (Null when the table has no such choice). Its lines are left alone.
// Nothing when the table, the lease's reference or the subscription is missing.
void end_lease_subscription(WriteTransaction& transaction, const Table& leases, const std::vector<Value>& lease,
                            std::int32_t last_day);

}  // namespace tarnivel
