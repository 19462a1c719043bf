// The action make_annual_statements: for one calendar year (the argument `year`, else
// the year before today's), the annual statement (jaaropgaaf) of every employee paid in
// the year, from the payslips of the counted runs whose period's pay date falls in it:
// one regular `annual_statement` row per employee and year (made, or its gross and
// wage tax updated) and a one-page PDF "Jaaropgaaf" attached to it, named
// "jaaropgaaf-" + year + "-" + the employee's name with spaces as "-" + ".pdf".
//
// Refusals: 404 "missing" without the payroll tables, `annual_statement` (with employee,
// year, gross and wage_tax) or `relation`; the argument reader's 400 for `year`.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> make_annual_statements(ActionCall& call);

}  // namespace tarnivel
