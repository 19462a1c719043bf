// The action `export_xaf`: the audit file of one fiscal year (the argument `year`, else
// the fiscal year that holds today), kept as an attachment "auditfile-<year>.xaf" of
// media type "application/xml" with the role "export" and no owner row. File and row
// become durable together at the commit; a refusal keeps neither. Each export adds a
// row of its own.
//
// Refusals: year not a JSON integer within int64, 400 "invalid" why "a year"; no year
// and no visible fiscal_year, 404 "missing"; no year and no fiscal year holding today
// (or its year no Integer), 400 "invalid" why "no fiscal year of today"; the writer's
// refusals; the store's failure, 400 "invalid" with its text; no visible attachment
// table, 404 "missing". The column of the year's refusals is "year".
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> export_xaf(ActionCall& call);

}  // namespace tarnivel
