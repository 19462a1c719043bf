// The cost calculation of a sales document: rows of `calculation_line`, each what the
// document was expected to cost (material by `quantity`, work by `hours`, at a `rate`)
// and what it did cost (`actual_quantity`, `actual_hours`, `actual_amount`). Lines are
// found through the index `document`; pre-calculation (calculation_planned.h) writes
// them, post-calculation (calculation_actuals.h) fills the actual columns, and the
// report `calculation` (calculation_report.h) compares them with the documents.
//
// calculation_derive_on_commit (first hook) derives the amounts of every line the
// transaction touched whose `rate` is a Price: `amount` from the planned quantity and
// `actual_amount` from the actual one, each only when that quantity is there. The
// quantity of an "hours" or "machine_hours" line is its Duration in hours (rounded at
// ten decimals), of any other line its Quantity; an amount is quantity x rate rounded
// half away from zero to the cent. Lines with any other rate keep what was written. An
// amount out of range refuses the commit: 400 "invalid" "too large" on that column. It
// does nothing without visible `amount` and `rate` columns.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

using CalculationCells = std::vector<std::pair<std::string_view, Value>>;

// Adds a line of the document with the cells and the next position: the counter is
// raised first and becomes the line's `position`. A refused insertion stays in the
// transaction and fails its commit.
std::uint64_t append_calculation_line(WriteTransaction& transaction, const FoundTable& lines, std::uint64_t document,
                                      std::int64_t& position, CalculationCells cells);

// The cost of one unit of the product as a Price payload: its `cost` when a Price,
// else its `purchase_price` (any decimal), 0 without the product.
i128 product_unit_cost(const RowSource& source, std::uint64_t product);

std::expected<void, EngineError> calculation_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
