#include "logic/common/rounding.h"

#include <limits>

#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

// Quantity times price is at scale 20, and 26 with a discount percentage; an Amount is at 2.
constexpr i128 kLineAmountDivisor = 1'000'000'000'000'000'000;
constexpr i128 kDiscountedLineAmountDivisor = kLineAmountDivisor * 1'000'000;
constexpr i128 kSecondsInAnHour = 3600;

}  // namespace

i128 divide_decimal(i128 dividend, i128 divisor) {
  if (divisor == 0) return 0;
  i128 quotient = dividend / divisor;
  i128 remainder = dividend % divisor;
  // |r| < |divisor|, so doubling the magnitudes cannot overflow where the divisor is
  // below half the range; compare without doubling to stay safe everywhere.
  u128 r = remainder < 0 ? -static_cast<u128>(remainder) : static_cast<u128>(remainder);
  u128 d = divisor < 0 ? -static_cast<u128>(divisor) : static_cast<u128>(divisor);
  // r > 0 here, so the dividend is not 0 and the signs decide the direction.
  if (r >= d - r) quotient += (dividend < 0) == (divisor < 0) ? 1 : -1;
  return quotient;
}

std::optional<i128> line_amount(i128 quantity, i128 price, const Value& discount) {
  const auto* percentage = discount.get_if<Value::Percentage>();
  if (percentage == nullptr) return checked_mul_div(quantity, price, kLineAmountDivisor);  // scale 20 to 2
  // Quantity times price times the share left after the discount, from scale 26 to 2,
  // rounded once: the share goes onto whichever factor still fits.
  const std::optional<i128> remaining = checked_sub(1'000'000, percentage->units);
  if (!remaining) return std::nullopt;
  if (std::optional<i128> discounted = checked_mul(price, *remaining))
    return checked_mul_div(quantity, *discounted, kDiscountedLineAmountDivisor);
  if (std::optional<i128> discounted = checked_mul(quantity, *remaining))
    return checked_mul_div(*discounted, price, kDiscountedLineAmountDivisor);
  return std::nullopt;
}

i128 count_quantity(std::int64_t count) {
  // A 64-bit count times 10^10 stays far inside 128 bits.
  return *checked_mul(count, kOneQuantity);
}

i128 hours_quantity(std::int64_t seconds) {
  // 64-bit seconds times 10^10 stay far inside 128 bits.
  return *checked_mul(seconds, kOneQuantity) / kSecondsInAnHour;
}

i128 count_percentage(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return 0;
  // A 64-bit count times 10^6 stays far inside 128 bits.
  return *checked_mul(part, kOnePercentage) / whole;
}

std::expected<i128, ApiError> or_too_large(std::optional<i128> value, std::string_view column) {
  if (value) return *value;
  return std::unexpected(set_error_column(make_invalid_error("too large"), column));
}

std::expected<std::int64_t, ApiError> count_or_too_large(std::optional<i128> value, std::string_view column) {
  if (value && *value >= std::numeric_limits<std::int64_t>::min() && *value <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(*value);
  return std::unexpected(set_error_column(make_invalid_error("too large"), column));
}

std::expected<void, ApiError> add_or_too_large(i128& total, i128 value, std::string_view column) {
  auto sum = or_too_large(checked_add(total, value), column);
  if (!sum) return std::unexpected(std::move(sum.error()));
  total = *sum;
  return {};
}

std::expected<void, ApiError> add_or_too_large(i128& total, std::optional<i128> value, std::string_view column) {
  if (!value) return std::unexpected(or_too_large(std::nullopt, column).error());
  return add_or_too_large(total, *value, column);
}

std::expected<void, ApiError> add_seconds_or_too_large(std::int64_t& total, std::int64_t seconds,
                                                       std::string_view column) {
  auto sum = count_or_too_large(checked_count_add(total, seconds), column);
  if (!sum) return std::unexpected(std::move(sum.error()));
  total = *sum;
  return {};
}

}  // namespace tarnivel
