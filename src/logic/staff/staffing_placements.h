// Placements of the staffing module: a `placement` ties a candidate to a client for its
// `valid` period, at an hourly `rate` or for a recruitment `fee`; `placement_hour` rows
// record the time worked under it.
//
// staffing_derive_on_commit (first hook):
//   - refuses a touched hour whose `date` lies outside its placement's `valid` (Invalid
//     on the hour's `date`: "the day lies outside the placement"); an hour without a
//     date or a placement is not checked;
//   - fills a touched placement's empty `fee` with annual_salary x fee_percentage (to the
//     cent) and its empty `guarantee_until` with the first day of `valid` plus the
//     `guarantee` span; a value once there is never recomputed. A fee out of range is
//     refused: Invalid "too large" on `fee`.
//
// start_placement invoices a placement's fee once: a draft invoice for the client, dated
// today, with the line "function — candidate" of quantity 1 at the fee, on the shipped
// recruitment-fee account; the placement keeps it in `fee_invoice`. A fee too large to
// hold as a price: 400 "invalid" "too large" on `fee`.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> staffing_derive_on_commit(WriteTransaction& transaction);
std::expected<void, ApiError> start_placement(ActionCall& call);

}  // namespace tarnivel
