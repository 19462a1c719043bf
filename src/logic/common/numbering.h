// Document numbers of the records business modules create (consignments, stock counts,
// pawn loans, payroll runs ...), outside the number series of entries and sales
// documents: SerialNumber cells of a series text, a number and a width, read as the
// series followed by the number zero-padded to the width ("CON2026-0007").
//
// A number is given once and never reused or compacted: the next number of a series is
// the highest stored one plus one, read through the write transaction, so rows numbered
// in one transaction see each other's numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

// Gives the row, when its visible `number` is still Null, the next number of the series
// prefix + the year of `date` (today in the administration's zone without one) + "-",
// width 4. The candidates are read through the table's index `number` (the release gives
// one to every such table; a table without it is scanned); only series equal byte for
// byte count, not those equal when folded. A row that is gone or numbered is left alone.
void number_row(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id, std::string_view prefix,
                std::optional<std::int32_t> date);

// The next SerialNumber of the series `series` + "-" in the table's visible column:
// the highest stored number plus one, at the widest stored width (at least 4); number 1
// at width 4 when the series holds none; Null when the column is absent. Writes nothing.
Value next_serial_number(const RowReader& source, const FoundTable& table, std::string_view column,
                         std::string_view series);
// The same inside a commit, read through an Ordered index that begins with the column
// where the table has one: the highest stored number plus one, at the width of that
// row (at least 4), which is the width the series carries on.
Value next_serial_number(const WriteTransaction& transaction, const FoundTable& table, std::string_view column,
                         std::string_view series);

// The highest number of the series (byte for byte) in the table's visible column, read
// backwards through the table's first Ordered index that begins with the column: one
// index step per row, from the top, until a row of exactly that series (series that
// differ only as the index folds them share its entries). The outer none when the table
// has no such index: the caller scans instead.
std::optional<std::optional<Value::SerialNumber>> highest_serial_by_index(const WriteTransaction& transaction,
                                                                          const FoundTable& table,
                                                                          std::string_view column,
                                                                          std::string_view series);

// The text of a SerialNumber cell: the series, then the number zero-padded to the width
// (a longer number whole); none for any other cell.
std::optional<std::string> serial_number_text(const Value& value);

}  // namespace tarnivel
