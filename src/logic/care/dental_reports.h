// The dental module's reports: who is due for a recall check-up or a hygiene visit, and
// the chart of a dossier's dental elements. Rows are read as the caller may see them.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The active relations whose `next_recall` or `next_hygiene` is on or before `until`
// (default today): client, next_recall, recall_invited, next_hygiene, hygiene_invited.
// Relations with both dates by the earlier of them, after those without both; ties by
// id. 404 "missing" when `relation` lacks `next_recall` or `next_hygiene`.
std::expected<ReportResult, ApiError> recall_due(const ReportCall& call);

// The `element_status` rows of the `dossier` (an id, required) in element-number order,
// elements without a number last: element, presence, restoration, surfaces, root_canal,
// caries, mobility, notes (typed as the table's columns). 404 "missing" without the
// table, and naming the column when it lacks one of the eight.
std::expected<ReportResult, ApiError> dental_chart(const ReportCall& call);

}  // namespace tarnivel
