// The day-work register of a building contractor: the report `mandagenstaat` lists, for
// one project and optionally a range of days, how long each worker worked on it on each
// day, with the identity data kept of external workers.
//
// Arguments: `project` (an id, required), `from` and `to` (Dates, optional, inclusive).
// Every `hour` row is read as the caller may see it; it counts when its `project` is a
// Reference to the project, its `date` a Date in the range and its `employee` a
// Reference; its `duration` adds its seconds (0 when it is no Duration). One row per
// (day, worker), days first, then workers by ascending relation id:
//   date, employee, employer, birth_date, nationality, id_document, id_valid_until,
//   duration
// The five identity cells are copied as stored from the worker's `relation` row (Null
// when the row or the column is not there); `id_document` carries the choices of the
// relation's column.
//
// Refusals: no `hour` with visible `employee`, `date`, `project` and `duration`, or no
// `relation`: 404 "missing"; no project: 400 "required"; a malformed argument: the
// argument reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> mandagenstaat(const ReportCall& call);

}  // namespace tarnivel
