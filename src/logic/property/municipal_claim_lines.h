// Care delivered on municipal assignments, claimed from the municipality in claim lines.
//
//   municipal_assignment    state, started_on, stopped_on, municipality, product, valid
//   wlz_assignment          state, started_on, stopped_on
//   municipal_product_code  valid, tariff
//   municipal_claim_line    claim, assignment, product, valid, tariff, volume, amount
// A Validity's bounds are both inclusive.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "engine/db/transactions.h"

namespace tarnivel {

// Fills `started_on` (or `stopped_on`) with today for every touched assignment whose
// state has just become "started" (or "stopped") while the date is empty. Never refuses.
void stamp_assignment_dates(WriteTransaction& transaction, const FoundTable& assignments,
                            const TouchedRows& touched, std::int32_t today);

// Derives one claim line: the assignment's product when the line names none; the
// product code's tariff (in force on the line's first day) when the line has none;
// `amount` = tariff x volume to the cent, half away from zero. Refusals (Invalid): the
// assignment of another municipality than the claim (on `assignment`), a line outside its
// assignment's validity (on `valid`), an amount too large to hold (on `amount`).
std::expected<void, EngineError> derive_claim_line(WriteTransaction& transaction, const FoundTable& lines,
                                                   std::uint64_t line);

}  // namespace tarnivel
