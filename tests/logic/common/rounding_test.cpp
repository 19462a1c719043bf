#include "logic/common/rounding.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace tarnivel::rounding_test {
namespace {

TEST(DivideDecimal, RoundsHalvesAwayFromZero) {
  struct Case {
    i128 dividend, divisor, quotient;
  };
  const Case cases[] = {
      {7, 2, 4},   {-7, 2, -4}, {5, 3, 2},   {-5, 3, -2}, {1, 2, 1},  {-1, 2, -1},
      {-3, -2, 2}, {3, -2, -2}, {4, 3, 1},   {-4, 3, -1}, {1, 0, 0},  {0, 5, 0},
      {6, 3, 2},   {1, 3, 0},   {-1, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(divide_decimal(c.dividend, c.divisor) == c.quotient)
        << static_cast<long long>(c.dividend) << " / " << static_cast<long long>(c.divisor);
  }
}

TEST(DivideDecimal, HugeOperandsDoNotOverflowTheHalfTest) {
  const i128 max = std::numeric_limits<i128>::max();
  // max / (max - 1): quotient 1, remainder 1; far below half.
  EXPECT_TRUE(divide_decimal(max, max - 1) == 1);
  // (max - 1) / max: quotient 0, remainder max - 1, at least half: rounds to 1.
  EXPECT_TRUE(divide_decimal(max - 1, max) == 1);
  EXPECT_TRUE(divide_decimal(-(max - 1), max) == -1);
}

TEST(LineAmount, QuantityTimesPriceLessDiscount) {
  const i128 unit = 10'000'000'000;  // 1 at scale 10
  struct Case {
    const char* name;
    i128 quantity, price;
    Value discount;
    i128 amount;
  };
  const Case cases[] = {
      {"three at 1.99 less 10 %", 3 * unit, 19'900'000'000, Value::Percentage{100'000}, 537},
      {"one at 0.125", unit, 1'250'000'000, Value{}, 13},
      {"a refund of one at 0.125", -unit, 1'250'000'000, Value{}, -13},
      {"everything off", 3 * unit, 19'900'000'000, Value::Percentage{1'000'000}, 0},
      {"a discount of another kind is none", 2 * unit, 15'000'000'000, Value::Amount{100}, 300},
      {"half a unit at 0.01", unit / 2, 100'000'000, Value{}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(line_amount(c.quantity, c.price, c.discount) == c.amount) << c.name;
  }
}

// Quantities and prices near the 30 whole digits a cell holds: the amount is exact where
// it fits, though quantity times price at scale 20 does not, and none where it does not.
TEST(LineAmount, ExactOrNoneNearThirtyDigits) {
  const i128 unit = 10'000'000'000;  // 1 at scale 10
  const i128 huge = unit * 10'000'000'000'000'000 * 1'000'000'000'000;  // 10^28 at scale 10
  struct Case {
    const char* name;
    i128 quantity, price;
    Value discount;
    std::optional<i128> amount;
  };
  const Case cases[] = {
      {"10^28 at 1.00", huge, unit, Value{}, huge / 100'000'000},
      {"10^28 at 1.00 less 50 %", huge, unit, Value::Percentage{500'000}, huge / 200'000'000},
      {"1.00 at 10^28 less 50 %", unit, huge, Value::Percentage{500'000}, huge / 200'000'000},
      {"10^28 refunded at 0.50", -huge, unit / 2, Value{}, -huge / 200'000'000},
      {"10^28 at 10^28", huge, huge, Value{}, std::nullopt},
      {"10^28 at 10^28 less 10 %", huge, huge, Value::Percentage{100'000}, std::nullopt},
      {"10^28 at 1.00 with a surcharge of 10^28 %", huge, unit, Value::Percentage{-huge}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(line_amount(c.quantity, c.price, c.discount) == c.amount) << c.name;
  }
}

}  // namespace
}  // namespace tarnivel
