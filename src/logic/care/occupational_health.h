// The statutory reintegration steps of a sick worker (the Dutch gatekeeper rules), due a
// fixed number of weeks after the first day of absence. An absence case is a `dossier`
// with a `first_sick_day` and a `worker`; an entry whose kind is a step's name records
// that step, whatever its date.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The steps not yet recorded of the dossiers that are not closed, due on or before
// `until` (default today plus 28 days): dossier, worker, step (the word of its entry
// kind), due, days late. By due date; one due date keeps dossier and step order.
std::expected<ReportResult, ApiError> poortwachter_due(const ReportCall& call);

}  // namespace tarnivel
