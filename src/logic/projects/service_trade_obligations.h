// The returns an accountancy practice files for its clients: the action
// `generate_obligations` (no row; argument `year`, an Integer, today's year without one)
// adds to `obligation` what each client owes in the year and is not there yet:
//   - VAT returns by the client's `client_vat_period`: "month" 12, "quarter" 4, "year" 1;
//   - with a `wage_tax_number`, or else `payroll_service` true: 12 monthly wage-tax
//     returns.
// Each gets the client, its `type` ("vat_return" or "wage_tax_return"), its `period`
// (a Validity over the months it covers), its `deadline` (the last day of the month after
// the period) and the `state` "to_do". The clients are the relations of the kind
// "client" (every relation when `relation` has no such kind), in ascending id. An
// obligation with the same client, type and period, stored before the run, is skipped.
//
// Refusals: no `obligation` with visible `client`, `type`, `period` and `deadline`, or
// no `relation`: 404 "missing"; a `year` that is no integer: the argument reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> generate_obligations(ActionCall& call);

}  // namespace tarnivel
