/*
 * Tests the lookups behind excise: which rate row fits a category, alcohol, kind of brewery and
 * day, which days a period runs from and to, and whether a return is a small brewery's. The rows
 * are inserted first and then looked up through a reader. Where no row fits, a lookup answers with
 * nothing or false instead of an error.
 */
#include "logic/assets/excise_rates.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::excise_rates_test {
namespace {

using namespace fixed_asset_test;

TEST(ExciseRates, TheHighestBandBelowTheAlcoholOfTheRightKindApplies) {
  ExciseBooks books;
  const std::uint64_t low = books.rate("beer", "2024-01-01", std::nullopt, "", "8.00");
  // The fourth argument is the alcohol above which the band applies; empty stands for the lowest
  // band.
  const std::uint64_t high = books.rate("beer", "2024-01-01", std::nullopt, "0.085", "20.00");
  const std::uint64_t brewery = books.rate("beer", "2024-01-01", std::nullopt, "", "6.00", "hectolitre", "", true);
  const std::uint64_t low_again = books.rate("beer", "2024-01-01", "2024-12-31", "", "9.00");
  // Either of the two bands above 10 % would win for 12 % if its dates were ignored, since the
  // highest fitting band goes first.
  books.rate("beer", "2024-01-01", "2024-03-30", "0.1", "30.00");  // over before the end of March
  books.rate("beer", "2024-04-01", std::nullopt, "0.1", "31.00");  // not begun yet

  struct Case {
    const char* what;
    const char* alcohol;
    bool small_brewery;
    std::optional<std::uint64_t> rate;
  };
  const Case cases[] = {
      {"12 % takes the band above 8.5 %", "0.12", false, high},
      {"exactly 8.5 % takes the band below, the later of two equal rows", "0.085", false, low_again},
      {"no alcohol", "0", false, low_again},
      {"a small brewery's own rate", "0.05", true, brewery},
      {"a small brewery has no higher band", "0.12", true, brewery},
  };
  auto reader = begin_read(*books.engine, system_context());
  for (const Case& c : cases) {
    // Alcohol goes in with 6 decimals, so 8.5 % is 85000, exactly the bound of the higher band and
    // thus not above it.
    std::optional<Row> found =
        find_excise_rate(reader, "beer", *parse_decimal(c.alcohol, 6, 6), c.small_brewery, day_number("2024-03-31"));
    ASSERT_EQ(found.has_value(), c.rate.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->id, *c.rate) << c.what;
    }
  }
  EXPECT_FALSE(find_excise_rate(reader, "wine", 0, false, day_number("2024-03-31")));
  EXPECT_FALSE(find_excise_rate(reader, "beer", 0, false, day_number("2023-12-31")));
  (void)low;
}

TEST(ExciseRates, PeriodsAndSmallBreweries) {
  ExciseBooks books;
  books.month(2024, 3, "2024-03-01", "2024-03-31");
  books.insert("period", {{"period", period(2024, 4)}, {"start", day("2024-04-01")}});
  auto reader = begin_read(*books.engine, system_context());
  std::optional<ExcisePeriod> march = find_excise_period(reader, period(2024, 3));
  ASSERT_TRUE(march);
  EXPECT_EQ(march->first, day_number("2024-03-01"));
  EXPECT_EQ(march->last, day_number("2024-03-31"));
  // A row without an end counts as no period at all, just like a month without a row or a null
  // period.
  EXPECT_FALSE(find_excise_period(reader, period(2024, 4)));  // no end
  EXPECT_FALSE(find_excise_period(reader, period(2024, 5)));
  EXPECT_FALSE(find_excise_period(reader, Value()));

  const std::uint64_t shop = books.insert("warehouse", {{"name", text("Shop")}});
  const std::uint64_t brewery =
      books.insert("excise_warehouse",
                   {{"name", text("Brewery")}, {"warehouse", ref(shop)}, {"small_brewery", Value::Boolean{true}}});
  const std::uint64_t bonded = books.insert("excise_warehouse", {{"name", text("Bonded")}, {"warehouse", ref(shop)}});
  const FoundTable returns = books.table("excise_return");
  // Begun after the warehouses went in; the first reader was opened before they existed.
  auto later = begin_read(*books.engine, system_context());
  // The warehouses are wrapped in Value so that the pairs share one type, which a braced list in a
  // loop requires.
  for (const auto& [warehouse, small] : {std::pair{Value(ref(brewery)), true}, std::pair{Value(ref(bonded)), false},
                                         std::pair{Value(), false}, std::pair{Value(ref(999)), false}}) {
    // The row is made in memory and not stored, so it can refer to a warehouse 999 that does not
    // exist.
    const Row row{make_row(returns.table, {{"excise_warehouse", warehouse}})};
    EXPECT_EQ(is_small_brewery_return(later, returns.table, row), small);
  }
}

}  // namespace
}  // namespace tarnivel
