// Two row helpers that other modules call inside their own loops: recognising the rows
// numbered in one series, and turning per-product stock totals into valuation rows.
// Neither reads a table nor writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

// The position of the table's visible `number` column (none without one) and a series.
struct SeriesCapture {
  std::optional<std::size_t> number_column;
  std::string series;
};
// (true, the number) when the row's number cell is a SerialNumber of exactly the
// captured series (byte for byte; width and number play no part); (false, 0) otherwise.
// REQUIRES: a captured position lies within the row.
std::pair<bool, std::uint64_t> row_text_matches(const SeriesCapture& capture, const Row& row);

// Product id -> (quantity: a Quantity payload, value: an Amount payload).
using ValuationSums = std::map<std::uint64_t, std::pair<i128, i128>>;
struct ValuationWalk {
  ValuationSums::const_iterator next;
  ValuationSums::const_iterator end;
};
// The next row of four cells, skipping products whose sums are both 0: a Reference to
// the product, the quantity, the unit cost (value / quantity as a Price; Null when the
// quantity is 0) and the value. None when the walk is done; 400 "invalid" "too large" on
// `unit_cost` when the unit cost leaves the range.
std::expected<std::optional<std::vector<Value>>, ApiError> valuation_row(ValuationWalk& walk);

}  // namespace tarnivel
