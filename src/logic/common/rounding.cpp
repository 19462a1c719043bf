#include "logic/common/rounding.h"

namespace tarnivel {
namespace {

int sign_of(i128 value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

i128 power_of_ten(unsigned exponent) {
  i128 power = 1;
  for (unsigned i = 0; i < exponent; ++i) power *= 10;
  return power;
}

}  // namespace

i128 divide_decimal(i128 dividend, i128 divisor) {
  if (divisor == 0) return 0;
  i128 quotient = dividend / divisor;
  i128 remainder = dividend - quotient * divisor;
  // |r| < |divisor|, so doubling the magnitudes cannot overflow where the divisor is
  // below half the range; compare without doubling to stay safe everywhere.
  u128 r = remainder < 0 ? -static_cast<u128>(remainder) : static_cast<u128>(remainder);
  u128 d = divisor < 0 ? -static_cast<u128>(divisor) : static_cast<u128>(divisor);
  if (r >= d - r) quotient += sign_of(dividend) * sign_of(divisor);
  return quotient;
}

i128 line_amount(i128 quantity, i128 price, const Value& discount) {
  i128 product = quantity * price;  // scale 20
  unsigned exponent = 18;
  if (const auto* percentage = discount.get_if<Value::Percentage>()) {
    product *= 1'000'000 - percentage->units;  // scale 26
    exponent = 24;
  }
  return divide_decimal(product, power_of_ten(exponent));
}

}  // namespace tarnivel
