// Prescriptions of a general practice: a `prescription` of a client with its medication
// lines (`prescription_line`). The gp module's first hook numbers new prescriptions by
// the year of their date ("2026-0001"); the action `repeat_prescription` repeats one
// medication line as a new prescription received now and dated today, over a period of
// use of the same length starting today, and marks the repeated line completed.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> gp_derive_on_commit(WriteTransaction& transaction);

// On a `prescription_line` row. 404 "missing": no row, a table absent, the line gone, or
// the line without an existing prescription.
std::expected<void, ApiError> repeat_prescription(ActionCall& call);

}  // namespace tarnivel
