// Small readings of the rows that the stock and orders modules share: the rows of an
// ordered index, whether a location holds stock, and the scale factors of quantities
// and prices.
//
// Quantities and prices are Quantity and Price payloads (scale 10), amounts Amount
// payloads (scale 2); a product of a quantity and a price has scale 20. Rounding is half
// away from zero (divide_decimal, rescale_decimal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/accessors.h"  // reference_id
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;

inline constexpr i128 kOnePiece = 10'000'000'000;  // 1 as a Quantity payload
inline constexpr i128 kPriceFactor = 1'000'000'000'000'000'000;  // 10^18: an Amount over a Quantity is a Price

// The ids under the named index whose key begins with the values, in index order; empty
// when the table has no ordered index of that name (a sum or text index yields no row
// ids).
std::vector<std::uint64_t> ordered_index_ids(const RowReader& source, const FoundTable& table, std::string_view index,
                                             std::span<const Value> values);
// The rows of those ids that exist, in the same order.
std::vector<Row> ordered_index_rows(const RowReader& source, const FoundTable& table, std::string_view index,
                                    std::span<const Value> values);

// Whether a usage holds stock: "internal" and "transit" do; every other usage, and none,
// lies outside the stock.
bool is_stock_usage(const std::optional<std::string>& usage);
// The same for a location row read through the source.
bool is_stock_location(const RowSource& source, std::uint64_t location);

}  // namespace tarnivel
