#include "types/checked_decimal.h"

#include "types/decimal.h"

#include <limits>

namespace tarnivel {

namespace {

constexpr u128 kLow64 = (u128(1) << 64) - 1;

// An unsigned 256-bit number as two 128-bit halves.
struct U256 {
  u128 high = 0;
  u128 low = 0;
};

U256 multiply(u128 a, u128 b) {
  const u128 a0 = a & kLow64, a1 = a >> 64, b0 = b & kLow64, b1 = b >> 64;
  const u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u128 middle = (p00 >> 64) + (p01 & kLow64) + (p10 & kLow64);
  U256 out;
  out.low = (middle << 64) | (p00 & kLow64);
  out.high = p11 + (p01 >> 64) + (p10 >> 64) + (middle >> 64);
  return out;
}

// The signed result of a magnitude and a sign, or none when it leaves the range.
std::optional<i128> signed_of(u128 magnitude, bool negative) {
  constexpr u128 kMax = static_cast<u128>(std::numeric_limits<i128>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<i128>(u128(0) - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<i128>(magnitude);
}

// Rounds quotient + remainder/divisor half up, in magnitudes; none on overflow.
std::optional<u128> round_half_up(u128 quotient, u128 remainder, u128 divisor) {
  if (remainder >= divisor - remainder) {  // remainder * 2 >= divisor, without overflow
    if (quotient == std::numeric_limits<u128>::max()) return std::nullopt;
    ++quotient;
  }
  return quotient;
}

}  // namespace

std::optional<i128> checked_add(i128 a, i128 b) {
  i128 out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<i128> checked_sub(i128 a, i128 b) {
  i128 out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<i128> checked_magnitude(i128 value) { return value < 0 ? checked_sub(0, value) : value; }

std::optional<i128> checked_mul(i128 a, i128 b) {
  i128 out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_count_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_count_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<i128> checked_sum(std::span<const i128> values) {
  i128 total = 0;
  for (i128 value : values) {
    if (__builtin_add_overflow(total, value, &total)) return std::nullopt;
  }
  return total;
}

std::optional<i128> checked_div_round(i128 dividend, i128 divisor) {
  if (divisor == 0) return std::nullopt;
  const u128 n = unsigned_magnitude(dividend), d = unsigned_magnitude(divisor);
  auto rounded = round_half_up(n / d, n % d, d);
  if (!rounded) return std::nullopt;
  return signed_of(*rounded, (dividend < 0) != (divisor < 0));
}

std::optional<i128> checked_mul_div(i128 a, i128 b, i128 divisor) {
  if (divisor == 0) return std::nullopt;
  const bool negative = ((a < 0) != (b < 0)) != (divisor < 0);
  const u128 d = unsigned_magnitude(divisor);
  const U256 product = multiply(unsigned_magnitude(a), unsigned_magnitude(b));
  if (product.high == 0) {
    auto rounded = round_half_up(product.low / d, product.low % d, d);
    if (!rounded) return std::nullopt;
    return signed_of(*rounded, negative);
  }
  // A quotient of 128 bits or more cannot be an i128.
  if (product.high >= d) return std::nullopt;
  // Long division of the 256-bit product by d, one bit at a time; the remainder stays
  // below d, and `carry` holds the bit shifted out of it when d needs all 128 bits.
  u128 remainder = product.high, quotient = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const bool carry = (remainder >> 127) != 0;
    remainder = (remainder << 1) | ((product.low >> bit) & 1);
    quotient <<= 1;
    if (carry || remainder >= d) {
      remainder -= d;
      quotient |= 1;
    }
  }
  auto rounded = round_half_up(quotient, remainder, d);
  if (!rounded) return std::nullopt;
  return signed_of(*rounded, negative);
}

}  // namespace tarnivel
