// The report `budget` of the agency module (argument `project`, required): per phase of
// the project (index `project` of `phase`, ordered by `position`, phases without one
// first), each budget line (index `phase` of `budget_line`) with its budgeted hours and
// their value at the line's rate against the hours written on the phase of the line's
// kind (`hours_type`) and their value at that rate, and what is left; then a row per kind
// written on the phase that no budget line took, no kind first. Rows are read as the
// caller may see them.
//
// An amount of hours at a rate: the hours cut at ten decimals, times the rate, rounded
// half away from zero to cents.
//
// Refusals: no `phase`, `budget_line` or `hour`: 404 "missing"; no `project`: 400
// "required"; one that is no id: 400 "invalid".
#pragma once

#include <expected>
#include <string_view>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> budget(const ReportCall& call);

// A report column referring to rows of the table, labelled by the word key. REQUIRES: the
// key is a constant text.
ReportColumn make_reference_column(std::string_view key, std::string_view table, std::string_view label);

}  // namespace tarnivel
