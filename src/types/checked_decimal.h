// Checked arithmetic on the integers that decimal cells hold (decimal.h).
//
// A decimal cell holds up to 30 whole digits besides its decimals, so the product of two
// stored values, or a long enough sum, can leave the signed 128-bit range; in plain
// `__int128` arithmetic that is undefined behaviour. Every product or sum of stored
// values is formed here instead, and an overflow comes back as none for the caller to
// refuse ("too large").
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "types/value.h"

namespace tarnivel {

std::optional<i128> checked_add(i128 a, i128 b);
std::optional<i128> checked_sub(i128 a, i128 b);
std::optional<i128> checked_mul(i128 a, i128 b);
// The value with its sign dropped; none for the least i128, whose magnitude leaves the range.
std::optional<i128> checked_magnitude(i128 value);
std::optional<i128> checked_sum(std::span<const i128> values);

// dividend / divisor rounded to the nearest integer, halves away from zero. None when the
// divisor is 0 or the quotient leaves the range (the least i128 divided by -1).
std::optional<i128> checked_div_round(i128 dividend, i128 divisor);

// a * b / divisor, rounded once from the exact value, halves away from zero. The product
// is held exactly in 256 bits, so only a quotient outside the range is refused. None when
// the divisor is 0. Used to multiply two scaled decimals and bring the result back to the
// scale wanted (quantity times price to an amount: divisor 10^18).
std::optional<i128> checked_mul_div(i128 a, i128 b, i128 divisor);

// Counts, days, minutes and other whole numbers held in 64 bits (Integer and Duration
// cells), for the products and sums of them that a caller's input can drive out of range.
std::optional<std::int64_t> checked_count_add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_count_mul(std::int64_t a, std::int64_t b);

}  // namespace tarnivel
