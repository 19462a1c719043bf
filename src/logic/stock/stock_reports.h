// The stock module's reports. Each reads one snapshot, rows as the caller may see them,
// and writes nothing.
//
//   stock_valuation  {date}: per product (ascending id) the sums of its valuation layers
//                    dated up to the date (today without one): quantity, unit cost
//                    (value / quantity; empty for no quantity) and value; products whose
//                    sums are both zero are left out; a last row holds the total value.
//   stock_card       {product (required), from, to}: the product's done moves that change
//                    the held stock (internal and transit locations), by date then id,
//                    with what came in, went out and the running balance, after an
//                    opening row with the balance before `from`.
//   reorder_advice   {warehouse}: the reorder proposals with the figures behind them.
#pragma once

#include <expected>
#include <optional>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

std::expected<ReportResult, ApiError> stock_valuation(const ReportCall& call);
std::expected<ReportResult, ApiError> stock_card(const ReportCall& call);
std::expected<ReportResult, ApiError> reorder_advice(const ReportCall& call);

// The signed change of a done move to the held stock: +done_quantity when it goes into
// an internal or transit location, -done_quantity when it leaves one, both or neither 0.
// None when the change leaves the range (the least quantity taken out of stock).
std::optional<i128> held_quantity_change(const Table& moves, const Row& move, const FoundTable& locations,
                                         const RowSource& source);

}  // namespace tarnivel
