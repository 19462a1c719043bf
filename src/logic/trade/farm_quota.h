// Fishing quota uptake for one calendar year (`quota_uptake`, year): per species (byte
// order of its text), the quota held (`quota` rows of the year: "swap" with the sign
// entered, "lease_out" always minus, any other kind always plus), what the year's trips
// landed (`catch` rows of the `fishing_trip`s whose departure lies in the year in the
// administration's zone; `landed`, else `quantity`), what remains, and the uptake as a
// fraction of the quota (Null without quota). A figure out of range: 400 "invalid" "too
// large" on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> quota_uptake(const ReportCall& call);

}  // namespace tarnivel
