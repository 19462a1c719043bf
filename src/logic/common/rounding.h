// logic/common holds the helpers that several business modules share: rounding (this
// file), numbering, the trading row helpers, row filters, folds and positions, stock rows
// and moves, production costing, recurrences, the PDF writer, XML and delimited readers,
// generated files and ticket codes. Invariant: it includes only logic/core, so every
// module folder may use it; a helper lives here once, not in the modules.
//
// Scaled decimals divided with one rounding, the amount of a line, counts and durations
// as decimal payloads, and the refusal of a checked operation that left the range.
//
// Decimal payloads are signed 128-bit integers at their variant's scale (Amount 2,
// Price and Quantity 10, Percentage 6). Rounding is half away from zero, once, from the
// exact value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

// The quotient rounded to the nearest integer, halves away from zero (7 / 2 is 4,
// -7 / 2 is -4); 0 when the divisor is 0. The caller picks the scales: it multiplies the
// dividend by a power of ten first so that the rounding falls on the wanted last digit.
// REQUIRES: not the least i128 divided by -1.
i128 divide_decimal(i128 dividend, i128 divisor);

// Quantity times price, less a Percentage discount when the discount cell is one (any
// other cell is no discount), as an Amount payload rounded once. None when the amount
// leaves the i128 range: the caller refuses it as "too large" on its amount column.
std::optional<i128> line_amount(i128 quantity, i128 price, const Value& discount);

// A whole count as a Quantity payload. Always within the range.
i128 count_quantity(std::int64_t count);

// A Duration's seconds as a Quantity payload of hours, cut (not rounded) at the tenth
// decimal. Always within the range.
i128 hours_quantity(std::int64_t seconds);

// part / whole as a Percentage payload (scale 6), cut toward zero: the share of a count
// in a report. 0 when whole is 0.
i128 count_percentage(std::int64_t part, std::int64_t whole);

// The value of a checked operation (types/checked_decimal.h), or 400 "invalid" "too large"
// on the column when it left the range.
std::expected<i128, ApiError> or_too_large(std::optional<i128> value, std::string_view column);

// `total` += `value`, or 400 "invalid" "too large" on the column.
std::expected<void, ApiError> add_or_too_large(i128& total, i128 value, std::string_view column);
// The same for the value of a checked operation: none (it left the range) is too large too.
std::expected<void, ApiError> add_or_too_large(i128& total, std::optional<i128> value, std::string_view column);

// The value of a checked operation as a 64-bit count (an Integer or Duration cell), or 400
// "invalid" "too large" on the column when it left the range or does not fit 64 bits.
std::expected<std::int64_t, ApiError> count_or_too_large(std::optional<i128> value, std::string_view column);
// The same for a checked count (checked_count_add, checked_count_mul).
inline std::expected<std::int64_t, ApiError> count_or_too_large(std::optional<std::int64_t> value,
                                                               std::string_view column) {
  return count_or_too_large(value ? std::optional<i128>(*value) : std::nullopt, column);
}

// `total` += `seconds` for a sum of Durations, or 400 "invalid" "too large" on the column.
std::expected<void, ApiError> add_seconds_or_too_large(std::int64_t& total, std::int64_t seconds,
                                                       std::string_view column);

}  // namespace tarnivel
