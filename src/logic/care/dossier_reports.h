// The reports of the dossier module. Every row is read as the caller may see it: a
// column restricted to a role the caller lacks reads as empty.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class ReadTransaction;

// The entries of one dossier (argument `dossier`, an id, required): date, kind,
// practitioner, text, duration, shared; by date, undated first, then by id.
std::expected<ReportResult, ApiError> dossier_timeline(const ReportCall& call);

// The measurements of one dossier (`dossier` required), of one `instrument` or of all:
// date, instrument, value, in the order of the timeline.
std::expected<ReportResult, ApiError> measurement_course(const ReportCall& call);

// The closed dossiers whose `retention_until` is on or before `until` (default today):
// dossier, client, closed, retention_until, earliest first, then by id.
std::expected<ReportResult, ApiError> retention_due(const ReportCall& call);

// The dossier's entries through the index `dossier`, masked for the reader, ordered by
// date (undated first) and id.
std::vector<Row> entries_of_dossier(const ReadTransaction& reader, const FoundTable& entries, std::uint64_t dossier);

}  // namespace tarnivel
