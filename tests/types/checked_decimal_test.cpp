/*
 * Checks the overflow-aware arithmetic on 128-bit and 64-bit integers at the ends of their ranges
 * and just past them. A result that fits comes back as a value; one that does not fit, or a
 * division by zero, comes back as an empty optional. The tables hold either computed results
 * beside the wanted ones or operands that the loop passes on. Quotients go to the nearest whole
 * number, with halves away from zero.
 */
#include "types/checked_decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace tarnivel::checked_decimal_test {
namespace {

constexpr i128 kMax = std::numeric_limits<i128>::max();
// Lies one further from zero than kMax, so neither its magnitude nor its product with -1 fits.
constexpr i128 kMin = std::numeric_limits<i128>::min();
// A Price of 28 whole digits: 38 digits held, near the top of the range.
constexpr i128 kLargestPrice = [] {
  // Reaches 10^38, which is still below the top of about 1.7 x 10^38, and the return takes off one
  // to give 38 nines. One more round would overflow, which a constant expression does not allow.
  i128 v = 1;
  for (int i = 0; i < 38; ++i) v *= 10;
  return v - 1;
}();

TEST(CheckedDecimal, AddSubtractMultiplyAndSum) {
  struct Case {
    const char* what;
    std::optional<i128> got;
    std::optional<i128> want;
  };
  const std::vector<i128> fits = {kMax - 2, 1, 1};
  const std::vector<i128> spills = {kMax - 1, 1, 1};
  // The full total, kMax - 1, would fit, but adding from left to right gives kMax + 1 after the
  // second element.
  const std::vector<i128> comes_back = {kMax, 1, -2};  // the running total leaves the range first
  const Case cases[] = {
      {"add", checked_add(2, 3), 5},
      {"add at the top", checked_add(kMax, 0), kMax},
      {"add over the top", checked_add(kMax, 1), std::nullopt},
      {"add under the bottom", checked_add(kMin, -1), std::nullopt},
      {"subtract", checked_sub(2, 3), -1},
      {"subtract under the bottom", checked_sub(kMin, 1), std::nullopt},
      {"magnitude of a negative", checked_magnitude(-5), 5},
      {"magnitude of the top", checked_magnitude(kMax), kMax},
      {"magnitude of the bottom", checked_magnitude(kMin), std::nullopt},
      {"multiply", checked_mul(-4, 5), -20},
      {"multiply two stored prices", checked_mul(kLargestPrice, kLargestPrice), std::nullopt},
      {"multiply the least by -1", checked_mul(kMin, -1), std::nullopt},
      {"sum", checked_sum(fits), kMax},
      {"sum over the top", checked_sum(spills), std::nullopt},
      {"sum whose total passes the top on the way", checked_sum(comes_back), std::nullopt},
      {"sum of nothing", checked_sum({}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CheckedDecimal, CountsInSixtyFourBits) {
  // This is 2^63 - 1, so top / 2 + 1 is 2^62, and doubling that gives 2^63, one more than fits.
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* what;
    std::optional<std::int64_t> got;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"add", checked_count_add(2, -3), -1},
      {"add over the top", checked_count_add(top, 1), std::nullopt},
      {"add under the bottom", checked_count_add(bottom, -1), std::nullopt},
      {"multiply", checked_count_mul(-4, 5), -20},
      {"minutes of a year of days", checked_count_mul(366, 1440), 527040},
      {"multiply over the top", checked_count_mul(top / 2 + 1, 2), std::nullopt},
      {"multiply the least by -1", checked_count_mul(bottom, -1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CheckedDecimal, DivisionRoundsHalvesAwayFromZero) {
  struct Case {
    i128 dividend, divisor;
    std::optional<i128> want;
  };
  // The sign does not change the rounding: 7 / -2 is -3.5 and becomes -4. kMax is odd, so half of
  // it ends in .5 and goes up to kMax / 2 + 1.
  const Case cases[] = {
      {7, 2, 4},   {-7, 2, -4}, {7, -2, -4}, {-7, -2, 4}, {5, 3, 2},      {4, 3, 1},
      {1, 3, 0},   {0, 5, 0},   {5, 0, std::nullopt},     {kMin, -1, std::nullopt},
      {kMin, 1, kMin},          {kMax, kMax, 1},          {kMax, 2, kMax / 2 + 1},
  };
  for (const Case& c : cases) {
    // The casts keep the low 64 bits, so in a failure message kMin reads as 0 and kMax as -1.
    EXPECT_EQ(checked_div_round(c.dividend, c.divisor), c.want)
        << static_cast<long long>(c.dividend) << " / " << static_cast<long long>(c.divisor);
  }
}

TEST(CheckedDecimal, MultiplyThenDivideKeepsTheWholeProduct) {
  // Quantities and prices hold ten decimals and amounts two, so a product has twenty, and dividing
  // by 10^18 leaves two: 25,000,000,000 x 33,333,333,333 / 10^18 is 833.33, rounded to 833 cents.
  constexpr i128 kE18 = 1'000'000'000'000'000'000;
  struct Case {
    const char* what;
    i128 a, b, divisor;
    std::optional<i128> want;
  };
  // kMax is 4q + 3, so three times kMax over 4 is 3q + 2.25 and rounds down to 3q + 2. For kMin, 2
  // and -2 the quotient would be 2^127, one past kMax.
  const Case cases[] = {
      // 2.5 pieces at 3.3333333333 a piece: 8.33333333325, an amount of 8.33.
      {"quantity times price to cents", 25'000'000'000, 33'333'333'333, kE18, 833},
      // Half a piece at one cent: half a cent, rounded away from zero.
      {"a half cent rounds away from zero", 5'000'000'000, 100'000'000, kE18, 1},
      {"and below zero too", -5'000'000'000, 100'000'000, kE18, -1},
      {"divisor 0", 1, 1, 0, std::nullopt},
      // Both factors near the top: the product needs 253 bits, the quotient fits.
      {"a large price squared over itself", kLargestPrice, kLargestPrice, kLargestPrice, kLargestPrice},
      {"a product beyond 128 bits brought back", kMax, 4, 8, kMax / 2 + 1},
      {"a quotient beyond the range", kMax, 4, 2, std::nullopt},
      {"the least value exactly", kMin, 2, 2, kMin},
      {"one past the least value", kMin, 2, -2, std::nullopt},
      {"a divisor of 128 bits", kMax, kMax, kMax, kMax},
      {"a 256-bit long division that rounds", kMax, 3, 2, std::nullopt},
      {"a product that fits, divided exactly", kMax / 3, 3, 2, (kMax / 3 * 3) / 2},
      {"a product of all 128 bits, rounded up", kMax, 2, 4, kMax / 2 + 1},
      {"a 256-bit long division that rounds down", kMax, 3, 4, (kMax / 4) * 3 + 2},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_mul_div(c.a, c.b, c.divisor), c.want) << c.what;
}

}  // namespace
}  // namespace tarnivel::checked_decimal_test
