/*
 * Checks how a captured number series is matched against a row's cell, and how product sums become
 * the rows of a valuation report. The valuation tests call valuation_row again and again on one
 * ValuationWalk, which carries the position between calls; a call gives a row, an empty optional
 * at the end, or an error.
 */
#include "logic/common/trading.h"

#include <gtest/gtest.h>

#include "types/api_error.h"
#include "types/decimal.h"

namespace tarnivel::trading_test {
namespace {

// The number stands at position 1, behind a text cell, so a capture of position 1 shows that
// positions count from 0.
Row numbered(Value number) { return Row{{Value::Text{"x"}, std::move(number)}, 1, 1}; }

TEST(RowTextMatches, OnlyASerialNumberOfExactlyTheCapturedSeries) {
  const SeriesCapture capture{1, "CON2026-"};
  struct Case {
    Value cell;
    bool matches;
    std::uint64_t number;
  };
  const Case cases[] = {
      {Value::SerialNumber{"CON2026-", 7, 4}, true, 7},
      {Value::SerialNumber{"CON2026-", 12345, 2}, true, 12345},
      {Value::SerialNumber{"CON2026", 7, 4}, false, 0},
      {Value::SerialNumber{"CON2026-X", 7, 4}, false, 0},
      {Value::SerialNumber{"con2026-", 7, 4}, false, 0},
      {Value::Text{"CON2026-0007"}, false, 0},
      {Value(), false, 0},
  };
  for (const Case& c : cases) {
    const auto [matches, number] = row_text_matches(capture, numbered(c.cell));
    EXPECT_EQ(matches, c.matches);
    EXPECT_EQ(number, c.number);
  }
  EXPECT_EQ(row_text_matches(SeriesCapture{std::nullopt, "CON2026-"}, numbered(Value::SerialNumber{"CON2026-", 7, 4})),
            (std::pair<bool, std::uint64_t>{false, 0}));
  // A position beyond the row matches nothing.
  EXPECT_EQ(row_text_matches(SeriesCapture{5, "CON2026-"}, numbered(Value::SerialNumber{"CON2026-", 7, 4})),
            (std::pair<bool, std::uint64_t>{false, 0}));
}

// Prints stored units as decimals: the second argument of format_decimal is the scale, the third
// the fewest decimals shown. So 30'000'000'000 quantity units print as "3" and 1000 amount units
// as "10.00".
std::string text_of(const Value& value) {
  if (value.is_null()) return "null";
  if (const auto* r = value.get_if<Value::Reference>()) return std::to_string(r->id);
  if (const auto* q = value.get_if<Value::Quantity>()) return format_decimal(q->units, 10, 0);
  if (const auto* p = value.get_if<Value::Price>()) return format_decimal(p->units, 10, 2);
  if (const auto* a = value.get_if<Value::Amount>()) return format_decimal(a->units, 2, 2);
  return "?";
}

TEST(ValuationRow, OneRowPerProductWithSomethingAndItsUnitCost) {
  constexpr i128 piece = 10'000'000'000;
  // An entry is a product id with its quantity units and its value in cents. Product 5 has neither
  // and gets no row; product 6 has value without quantity, so its unit cost is null instead of a
  // division by zero. For product 4, 20.00 over 3 pieces rounds to 6.6666666667.
  const ValuationSums sums = {{3, {3 * piece, 1000}},  {4, {3 * piece, 2000}}, {5, {0, 0}},
                              {6, {0, 500}},           {7, {2 * piece, -1}}};
  ValuationWalk walk{sums.begin(), sums.end()};
  std::vector<std::string> rows;
  for (auto row = valuation_row(walk); row && *row; row = valuation_row(walk)) {
    std::string line;
    for (const Value& cell : **row) line += text_of(cell) + " ";
    rows.push_back(line);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"3 3 3.3333333333 10.00 ", "4 3 6.6666666667 20.00 ", "6 0 null 5.00 ",
                                            "7 2 -0.005 -0.01 "}));
  // The loop above also stops on an error, so this further call shows that the walk ended normally
  // and stays at its end.
  auto done = valuation_row(walk);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, std::nullopt);
}

TEST(ValuationRow, AUnitCostBeyondTheRangeIsRefusedOnItsColumn) {
  // A value of 10^28 cents over the least quantity there is.
  const i128 value = i128{10'000'000'000'000} * 1'000'000'000'000'000;
  // One unit is 10^-10 of a piece, so the unit cost would be 10^36, or 10^46 at ten decimals,
  // while a signed 128-bit integer ends near 1.7 * 10^38.
  const ValuationSums sums = {{3, {1, value}}};
  ValuationWalk walk{sums.begin(), sums.end()};
  auto row = valuation_row(walk);
  ASSERT_FALSE(row);
  EXPECT_EQ(render_error_body(row.error()), R"({"code":"invalid","params":{"why":"too large"},"column":"unit_cost"})");
}

}  // namespace
}  // namespace tarnivel
