// What a production costs: the bill of a product, the labour of an order's work orders,
// the share of labour and extra cost that falls on a produced quantity, and the value of
// a production's output, which the stock ledger asks for while it values the order's
// production moves at commit.
//
// Scales: values are Amount payloads (2 decimals), quantities Quantity payloads (10),
// unit costs Price payloads (10), shares Percentage payloads (6: 1000000 is the whole),
// durations whole seconds. Every division rounds half away from zero (divide_decimal)
// and a division by zero gives 0. Missing tables, rows or columns give none or 0. Every
// product and sum is checked: a cost that leaves the range is "too large" (none, or the
// unexpected value, as each function says), for the caller to refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The bill of the product: the lowest existing id under the `bom` index `product` with
// the key (product, true).
std::optional<std::uint64_t> find_bom(const RowSource& source, std::uint64_t product);

// The production order that the move's `source` names (an AnyReference into
// `production_order`); the order row itself is not read.
std::optional<std::uint64_t> production_order_of_move(const std::vector<Table>& tables, const Table& moves,
                                                      const Row& move);

// The labour of the order's work orders that are not cancelled: per work order its
// logged `duration` (its `expected_duration` while that is 0 or empty) at its work
// centre's `cost_per_hour`, each rounded to cents. None when it is too large.
std::optional<i128> labour_cost_of_production(const RowSource& source, std::uint64_t order);

// The part of the order's labour and `extra_cost` that falls on the produced quantity:
// (labour + extra) * quantity / the order's `quantity`, or all of it when the order's
// quantity is 0 or empty. None when it is too large.
std::optional<i128> conversion_cost_share(const RowSource& source, std::uint64_t order, i128 quantity);

// The cost shares of the bill's by-products, by product: each row's `cost_share` (0 when
// it holds no decimal); of several rows of one product the one with the highest id.
std::map<std::uint64_t, i128> byproduct_cost_shares(const RowSource& source, std::uint64_t bom);

// The unit cost of a done production move of a production order that books `quantity`:
// the value consumed by the order's consumption layers written in this transaction,
// plus the conversion cost share of the order's product produced in this transaction,
// split over the main product and the by-products by the bill's cost shares and divided
// by the move's quantity. None for any other move, a by-product without a share, or a
// quantity of 0; unexpected ("too large") when the cost leaves the range.
std::expected<std::optional<i128>, std::string> production_output_value(WriteTransaction& transaction,
                                                                        std::uint64_t move, i128 quantity);

// Adds the value of a production move's valuation layer to the order's `cost` when the
// move brings out the order's own product; nothing for any other move.
void book_production_cost(WriteTransaction& transaction, std::uint64_t move, i128 value);

}  // namespace tarnivel
