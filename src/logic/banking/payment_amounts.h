// Amounts as the banking and payment modules add them up: the scaled 128-bit payload of
// a decimal cell taken as stored (cell_decimal, accessors.h), summed in two's-complement
// arithmetic that wraps instead of overflowing, so that amounts from outside input can
// never make a sum undefined.
#pragma once

#include "types/value.h"

namespace tarnivel {

inline i128 add_amounts(i128 a, i128 b) {
  return static_cast<i128>(static_cast<u128>(a) + static_cast<u128>(b));
}
inline i128 subtract_amounts(i128 a, i128 b) {
  return static_cast<i128>(static_cast<u128>(a) - static_cast<u128>(b));
}
inline i128 negate_amount(i128 a) { return static_cast<i128>(u128{0} - static_cast<u128>(a)); }

}  // namespace tarnivel
