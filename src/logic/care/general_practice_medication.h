// The medication a client currently uses: every active line of the client's
// prescriptions, newest prescription first, with who prescribed it and when.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Argument `client` (an id, required). Columns medication, code, dosage, quantity, start,
// end (typed as the line's columns), prescriber, date. 404 "missing" without the tables
// `prescription` or `prescription_line`; 404 "missing" naming the column when the line
// table lacks or hides one of its six shown columns.
std::expected<ReportResult, ApiError> medication_overview(const ReportCall& call);

}  // namespace tarnivel
