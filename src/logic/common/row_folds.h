// Folds over lists of row ids: a sum, a maximum or a list of one column's values. Rows
// are read by id through the caller's transaction (a write transaction sees its own
// writes, a read transaction masks what the reader may not see); an id whose row is
// gone is passed over. Columns are found by name among the table's visible ones; an
// absent one reads Null. Decimals are raw scaled integers (cell_decimal): the caller's
// column types fix the scale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;

// start + the decimals of the rows' `amount` cells (0 for a cell of another kind); none
// when the sum leaves the i128 range, for the caller to refuse as "too large".
std::optional<i128> sum_amount_by_ids(const RowReader& source, const FoundTable& table,
                                      std::span<const std::uint64_t> ids, i128 start);

// The largest of start and the rows' Integer `position` cells.
std::int64_t highest_position_of_ids(const RowReader& source, const FoundTable& table,
                                     std::span<const std::uint64_t> ids, std::int64_t start);

// The largest of start and the numbers of the SerialNumber cells at the column's
// position whose series equals the text byte for byte; start when no column was found.
std::uint64_t highest_series_number(const RowReader& source, std::uint32_t table, std::span<const std::uint64_t> ids,
                                    std::optional<std::size_t> column, std::string_view series, std::uint64_t start);

// The decimal of each line's `amount` cell, one per existing row, in the ids' order.
std::vector<i128> ledger_line_amounts(const RowReader& source, const FoundTable& table,
                                      std::span<const std::uint64_t> ids);

}  // namespace tarnivel
