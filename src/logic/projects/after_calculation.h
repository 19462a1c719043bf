// The after-calculation of a construction project: the report `nacalculatie` sets the
// project's contract sum beside what was invoiced for it, what was booked on it as
// costs, the hours written on it and the cost of the machines used, and ends with the
// project's result.
//
// Argument `project` (an id, required). Rows (item, hours, amount), unused cells Null:
//   "contract_sum"           the project's `contract_sum` cell as stored
//   "invoiced_" + variation  per variation (a choice of `sales_document.variation`, else
//                            "contract"), in byte order: the `net` of the project's sent
//                            or paid invoices and credit notes, as stored
//   an account's `name`      per result account with a positive sum of the project's
//                            ledger lines, in ascending account id
//   "hours"                  every hour written on the project, whatever its state
//   "machine_hours"          when not 0: per hour row on a machine (`object`), its hours
//                            (cut at ten decimals) at the machine's `hourly_rate`,
//                            rounded to the cent row by row
//   "result"                 invoiced - (listed costs + machine cost)
// Every row is read as the caller may see it. Sections whose tables or columns are
// missing are skipped.
//
// Refusals: no `project`, `sales_document` or `ledger_account`, or no such project:
// 404 "missing"; no project given: 400 "required"; a malformed id: 400 "invalid".
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> nacalculatie(const ReportCall& call);

}  // namespace tarnivel
