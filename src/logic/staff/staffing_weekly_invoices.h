// Weekly invoices of temporary staff (action prepare_weekly_invoices, no row).
//
// Every approved `placement_hour` without `invoice_line`, dated in a week (Monday to
// Sunday) that ended before today's week, whose placement names a client, is billed: one
// draft invoice per client and week (clients, then weeks ascending), one line per
// placement and kind of hours (placements ascending, then the kind's name byte by byte):
// "function — candidate (kind), Monday" with the hours as quantity at the placement's
// `rate`, on the shipped account "staffing.secondment_and_staffing". Each billed hour
// keeps its line in `invoice_line`, so that no later run bills it again. Hours whose sum
// leaves the range: 400 "invalid" "too large" on `duration`.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> prepare_weekly_invoices(ActionCall& call);

}  // namespace tarnivel
