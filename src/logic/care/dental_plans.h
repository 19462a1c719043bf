// Treatment plans of a dental practice: a `treatment_plan` with lines
// (`treatment_plan_line`), each one treatment with a tariff, a quantity, an amount and a
// laboratory cost.
//
// The dental module's first hook copies a line's tariff from its treatment code when the
// line has none, derives every touched line's amount (tariff times quantity, one unit
// when the quantity is not a Quantity, to the cent, halves away from zero), keeps each
// affected plan's `estimate` at the sum of its lines' amounts and laboratory costs, and
// numbers new plans by the year of their date ("2026-0001"). It refuses nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

std::expected<void, EngineError> dental_derive_on_commit(WriteTransaction& transaction);

// The sum of the existing lines' `amount` and `lab_cost` decimals (raw scaled integers);
// none when it leaves the range.
std::optional<i128> sum_plan_line_costs(const RowReader& source, const FoundTable& lines,
                                        std::span<const std::uint64_t> ids);

}  // namespace tarnivel
