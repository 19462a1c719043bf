// Spreading an import shipment's landed costs over the stock its receipt brought in.
//
// `apply_landed_cost` (import_shipment) takes the costs not applied yet and spreads each
// over the receipt's moves that are not cancelled (by weight, by quantity, or by value:
// the cost's `split`); the last move takes the rounding difference, so a cost's shares
// add up to its amount. A done move's share raises its valuation layer's remaining value
// for the part still in stock, is recorded as a valuation layer of its own (quantity 0,
// the share as value) and raises the cost price of a product kept at average cost; a
// move not done yet gets its `unit_cost` raised, spread over the more of its counted and
// its planned quantity (a short count leaves the rest, at that unit cost, to a backorder).
// Each cost is marked applied. Under automatic stock valuation one entry moves what went
// into stock from the accounts the costs were booked on (the purchase line's account,
// else the shipped accounts "importer.import_duties" for duties and
// "importer.inbound_freight" for the rest) to the products' stock accounts, and the
// shares of moves not done yet that will go into stock at their unit cost to the
// counter account their receipt will be booked against (the account of goods received
// and not yet billed), which that receipt then clears: whichever comes first, each euro
// of the cost is in the stock once. A receipt cancelled after the spreading leaves the
// share there, beside the goods billed and never received. A share, sum or raised
// figure out of range is refused: 400 "invalid" "too large" on `amount`, or on the
// raised `unit_cost`, `remaining_value`, `cost` (or `quantity` for the stock held).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;

std::expected<void, ApiError> apply_landed_cost(ActionCall& call);

}  // namespace tarnivel
