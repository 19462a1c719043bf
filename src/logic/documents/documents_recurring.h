// Recurring invoices: a `recurring_document` names a template sales document, an
// interval (weekly, monthly, quarterly, yearly) and the date of its next invoice. Each
// call of the action `generate` makes exactly one invoice, a copy of the template dated
// at `next_date`, and moves `next_date` on by one interval from the stored date (months
// keep their day, clamped to the month's end), so a recurrence that fell behind makes
// its missed invoices one per call.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The date after `next_date` for the interval's choice ("weekly" 7 days, "monthly" one
// month, "quarterly" three, "yearly" twelve; anything else one month).
std::int32_t next_recurring_date(std::int32_t date, std::string_view interval);

// 404 "missing": no target row, no `recurring_document` (template, interval,
// next_date), a template that is no Reference or a next_date that is no Date, the
// template gone; 409 "state" "inactive" when `active` is false. With a client of its
// own the invoice goes to that client, its addressee cleared when the template's client
// was another.
std::expected<void, ApiError> generate(ActionCall& call);

}  // namespace tarnivel
