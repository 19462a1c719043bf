// The commercial and the fiscal book side by side for one year (report
// fiscal_versus_commercial, year: Integer, default the current calendar year).
//
// Per asset that is no draft, in id order: the year's commercial depreciation, the
// year's fiscal depreciation, fiscal minus commercial, and both book values at the end of
// the year (cost minus the book's depreciation of the year and the years before). Rows
// count by the fiscal year of their period, planned and posted alike. An asset whose
// fiscal_method is `same` (or holds no valid choice) has its fiscal figures taken from
// its commercial rows. Revaluations and disposals are not read. A figure out of range:
// 400 "invalid" "too large" on the column that shows it (a book's sum on `commercial`
// or `fiscal`).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> fiscal_versus_commercial(const ReportCall& call);

}  // namespace tarnivel
