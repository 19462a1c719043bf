// Exact decimal measures: a signed 128-bit integer holding the value times 10^scale.
//
// Decimal text ("1234.50", "-0.05", "7") is read by parse_decimal and written by
// format_decimal; it is the client form of the decimal cells. (The stored form writes the
// held integer itself: append_i128 in json_writer.h.)
//
// The decimal cells and their forms:
//
//   variant       scale  most decimals read  fewest decimals written
//   Amount          2          2                     2
//   Price          10         10                     2
//   Quantity       10         10                     0
//   Percentage      6          6                     2   (a fraction: 0.21 is 21 %)
//   Temperature     2          2                     2
//   Money amount    2          2                     2
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace tarnivel {

// One of each decimal variant, as the integer it holds, and the factors between scales.
inline constexpr i128 kOneAmount = 100;                  // 1.00
inline constexpr i128 kOnePrice = 10'000'000'000;        // 1 at ten decimals
inline constexpr i128 kOneQuantity = 10'000'000'000;     // 1 at ten decimals
inline constexpr i128 kOnePercentage = 1'000'000;        // 100 %, six decimals
inline constexpr i128 kAmountToPrice = kOnePrice / kOneAmount;
// A Duration in seconds times an hourly Price gives cents after division by this.
inline constexpr i128 kHourPriceToCents = 3600 * kAmountToPrice;

inline i128 magnitude(i128 value) { return value < 0 ? -value : value; }
// The magnitude of any i128, the least one included: negating in the unsigned domain
// keeps it exact.
inline u128 unsigned_magnitude(i128 value) {
  return value < 0 ? u128(0) - static_cast<u128>(value) : static_cast<u128>(value);
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// True when every character is an ASCII digit (and for the empty text).
bool all_digits(std::string_view text);

struct DecimalForm {
  std::uint32_t scale = 0;           // decimals held; also the most decimals read
  std::uint32_t fewest_written = 0;  // format_decimal's fewest decimals
};

// The form of a decimal cell variant (Money: its amount); none for every other variant.
std::optional<DecimalForm> decimal_form_of(Value::Tag tag);

// Reads decimal text: an optional leading "-", one or more ASCII digits, and optionally
// "." followed by one or more digits. Nothing is trimmed; no "+", comma or separator.
// Trailing zeros of the fraction are ignored. Refusals, checked in this order:
//   "a decimal string, such as \"1234.50\""   malformed text
//   "at most <most_decimals> decimals"         more significant decimals than allowed
//   "too large"                                more than 30 digits before the point, or
//                                              a magnitude beyond the signed 128-bit range
// Never rounds or cuts: a text is read exactly or refused. "-0" gives 0.
// Callers pass most_decimals == scale; a larger most_decimals is treated as scale.
std::expected<i128, std::string> parse_decimal(std::string_view text, std::uint32_t scale,
                                               std::uint32_t most_decimals);

// A whole number as paths, queries and headers carry it: an optional single "+", then
// one or more ASCII digits (leading zeros allowed), within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Writes `value` (held at `scale`) as decimal text: "-" when negative, the whole part
// without leading zeros ("0" when zero), then "." and the fraction with trailing zeros
// dropped down to `fewest_decimals` (no point when no fraction digit remains).
// REQUIRES: fewest_decimals <= scale. Works for every i128, the least one included.
std::string format_decimal(i128 value, std::uint32_t scale, std::uint32_t fewest_decimals);

}  // namespace tarnivel
