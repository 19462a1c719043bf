// Recurring invoices: a `recurring_document` names a template sales document, an
// interval (weekly, monthly, quarterly, yearly) and the date of its next invoice. Each
// call of the action `generate` makes exactly one invoice, a copy of the template dated
// at `next_date`, and moves `next_date` on by one interval from the stored date, so a
// recurrence that fell behind makes its missed invoices one per call. Months keep the
// day the schedule was set to and clamp it to each month's end on its own: 31 January,
// 28 February, 31 March. Where a clamp hid that day (a `next_date` on its month's last
// day, below the 31st), it is found in the row's own earlier versions, walked back past
// any number of other edits to the last `next_date` no month step can have clamped: the
// oldest `next_date` of the versions walked back whose schedule the stored date lies on.
// Stored rows keep their meaning: `next_date` is the date of the next invoice.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The date after `date` for the interval's choice ("weekly" 7 days, "monthly" one month,
// "quarterly" three, "yearly" twelve; anything else one month), on the schedule that
// runs from `start` when `date` lies on it (months from the start's day, clamped to each
// month's end), else from `date` itself.
std::int32_t next_recurring_date(std::int32_t start, std::int32_t date, std::string_view interval);

// 404 "missing": no target row, no `recurring_document` (template, interval,
// next_date), a template that is no Reference or a next_date that is no Date, the
// template gone; 409 "state" "inactive" when `active` is false. With a client of its
// own the invoice goes to that client, its addressee cleared when the template's client
// was another.
std::expected<void, ApiError> generate(ActionCall& call);

}  // namespace tarnivel
