/*
 * Tests how excise duty is worked out, first as arithmetic on scaled integers and then as stored
 * amounts in the books. A line's amount is set when the line is written, from its own volume,
 * alcohol and rate together with the basis and minimum of the rate row that fits its return. The
 * return's amount is the sum of its lines and follows when they are added, moved, changed or
 * removed. Rates, periods and warehouses therefore have to be in the books before the lines that
 * need them.
 */
#include "logic/assets/excise_amounts.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::excise_amounts_test {
namespace {

using namespace fixed_asset_test;

// Gives a decimal as an integer with the stated number of decimals, so 2.5 at scale 10 is
// 25000000000. The parsed result is dereferenced unchecked, so the text has to be a valid decimal.
i128 scaled(std::string_view text, std::uint32_t scale) { return *parse_decimal(text, scale, scale); }

// Duty is rate x volume, times the percentage points of alcohol when charged per percent: 10.00 x
// 2.5 x 5 = 125.00. The minimum counts per hectolitre, 12.00 x 2.5 = 30.00, and replaces a lower
// duty. A minimum of 0 sets no floor: the duty of -0.02 stays below zero.
TEST(ExciseDuty, PerHectolitreOrPerPercentOfAlcoholWithAMinimum) {
  struct Case {
    const char* rate;
    const char* volume;
    const char* alcohol;
    bool per_alcohol;
    const char* minimum;
    const char* duty;
  };
  const Case cases[] = {
      {"10.00", "2.5", "0.05", false, "0", "25.00"},
      {"10.00", "2.5", "0.05", true, "0", "125.00"},
      {"10.00", "2.5", "0.05", false, "12.00", "30.00"},
      {"10.00", "2.5", "0.05", true, "12.00", "125.00"},
      {"10.00", "2.5", "0.05", false, "-1.00", "25.00"},
      {"0.333", "0.015", "0", false, "0", "0.00"},     // 0.004995: rounded once, to nothing
      {"0.333", "0.0151", "0", false, "0", "0.01"},    // 0.0050283
      {"-10.00", "0.0015", "0", false, "0", "-0.02"},  // -0.015: half away from zero
      {"1.23", "0.033", "0.065", true, "0", "0.26"},   // 0.263835
  };
  for (const Case& c : cases) {
    // Alcohol is a fraction with 6 decimals and the other figures have 10; the duty comes back in
    // cents.
    const std::optional<i128> duty = excise_duty(scaled(c.rate, 10), scaled(c.volume, 10), scaled(c.alcohol, 6),
                                                 c.per_alcohol, scaled(c.minimum, 10));
    ASSERT_TRUE(duty) << c.rate << " x " << c.volume << " x " << c.alcohol;
    EXPECT_EQ(format_decimal(*duty, 2, 2), c.duty) << c.rate << " x " << c.volume << " x " << c.alcohol;
  }
}

TEST(ExciseDuty, ADutyBeyondTheRangeIsRefusedNotWrapped) {
  // With its 10 decimals this is 10^34, which still fits in 128 bits, while the product of two
  // such figures does not.
  const i128 huge = scaled("1000000000000000000000000", 10);
  const i128 one = scaled("1", 10);
  struct Case {
    i128 rate, volume, alcohol;
    bool per_alcohol;
    i128 minimum;
  };
  const Case cases[] = {
      {huge, huge, 0, false, 0},                    // rate x volume
      {huge, huge, scaled("0.05", 6), true, 0},     // rate x volume x percent of alcohol
      {one, huge, scaled("0.05", 6), false, huge},  // the minimum x volume
  };
  // In the last case rate x volume is a mere 10^24; it is the minimum's 10^48 that goes beyond the
  // range.
  for (const Case& c : cases) EXPECT_FALSE(excise_duty(c.rate, c.volume, c.alcohol, c.per_alcohol, c.minimum));
}

// Writes returns and lines without an amount, so an amount that is read back was set during the
// write.
class ExciseHook : public ::testing::Test {
 protected:
  ExciseBooks books;

  std::uint64_t excise_return(std::optional<std::uint64_t> warehouse = std::nullopt) {
    return books.insert("excise_return",
                        {{"period", period(2024, 3)}, {"excise_warehouse", warehouse ? ref(*warehouse) : Value()}});
  }
  std::uint64_t line(std::uint64_t return_id, std::string_view category, std::string_view volume,
                     std::string_view alcohol, std::string_view rate) {
    return books.insert("excise_return_line",
                        {{"return", ref(return_id)},
                         {"category", category.empty() ? Value() : books.category("excise_return_line", category)},
                         {"volume", quantity(volume)},
                         {"alcohol", alcohol.empty() ? Value() : percentage(alcohol)},
                         {"rate", price(rate)}});
  }
  std::string amount_of(std::string_view table_name, std::uint64_t id) {
    return words(books.cell_of(table_name, id, "amount"));
  }
};

TEST_F(ExciseHook, LinesTakeTheirBasisAndMinimumFromTheRateOfTheReturnsMonth) {
  books.month(2024, 3, "2024-03-01", "2024-03-31");
  // The rate rows carry a rate of 0, so the amounts below can come only from the lines' own 10.00.
  // What the rows lend is the basis and the minimum.
  books.rate("beer", "2024-01-01", std::nullopt, "", "0", "hectolitre_alcohol");
  books.rate("wine", "2024-01-01", std::nullopt, "", "0", "hectolitre", "12.00");
  // Valid until the day before the month's last day: not the rate of March.
  books.rate("spirits", "2024-01-01", "2024-03-30", "", "0", "hectolitre_alcohol");
  const std::uint64_t shop = books.insert("warehouse", {{"name", text("Shop")}});
  const std::uint64_t brewery =
      books.insert("excise_warehouse",
                   {{"name", text("Brewery")}, {"warehouse", ref(shop)}, {"small_brewery", Value::Boolean{true}}});
  // Same category and dates as the ordinary beer row but another basis, so the amount tells which
  // row was chosen: 25.00 or 125.00.
  books.rate("beer", "2024-01-01", std::nullopt, "", "0", "hectolitre", "", true);

  const std::uint64_t march = excise_return();
  const std::uint64_t beer = line(march, "beer", "2.5", "0.05", "10.00");
  const std::uint64_t wine = line(march, "wine", "2.5", "0.12", "10.00");
  const std::uint64_t spirits = line(march, "spirits", "2.5", "0.4", "10.00");
  const std::uint64_t plain = line(march, "", "1.5", "0.3", "10.00");
  // Beer is 10.00 x 2.5 x 5. Wine comes to 25.00 and is lifted to 12.00 x 2.5 = 30.00. Spirits and
  // the line without a category have no fitting rate row and are charged per hectolitre with no
  // minimum.
  EXPECT_EQ(amount_of("excise_return_line", beer), "125.00");
  EXPECT_EQ(amount_of("excise_return_line", wine), "30.00");
  EXPECT_EQ(amount_of("excise_return_line", spirits), "25.00");
  EXPECT_EQ(amount_of("excise_return_line", plain), "15.00");
  EXPECT_EQ(amount_of("excise_return", march), "195.00");

  // A small brewery's return takes only the small brewery's rows.
  const std::uint64_t small = excise_return(brewery);
  EXPECT_EQ(amount_of("excise_return_line", line(small, "beer", "2.5", "0.05", "10.00")), "25.00");
  EXPECT_EQ(amount_of("excise_return", small), "25.00");

  // A line moved to another return changes both totals; the last line gone leaves 0.00.
  ASSERT_TRUE(books.change("excise_return_line", plain, {{"return", ref(small)}}));
  // The plain line's 15.00 leaves one total and joins the other: 195.00 - 15.00 and 25.00 + 15.00.
  EXPECT_EQ(amount_of("excise_return", march), "180.00");
  EXPECT_EQ(amount_of("excise_return", small), "40.00");
  for (std::uint64_t id : {beer, wine, spirits}) ASSERT_TRUE(books.remove("excise_return_line", id));
  EXPECT_EQ(amount_of("excise_return", march), "0.00");

  // The amount is worked out again only when the line is written.
  ASSERT_TRUE(books.change("excise_return_line", plain, {{"volume", quantity("3")}}));
  EXPECT_EQ(amount_of("excise_return_line", plain), "30.00");
  EXPECT_EQ(amount_of("excise_return", small), "55.00");
}

TEST_F(ExciseHook, WithoutTheReturnsPeriodTheRateIsThatOfToday) {
  const std::string today = format_date(books.today());
  const std::string yesterday = format_date(books.today() - 1);
  // The row ends today, and its last day still counts. If it were missed, the basis would fall
  // back to the hectolitre and the amount would be 1.00 instead of 5.00.
  books.rate("beer", yesterday, today, "", "0", "hectolitre_alcohol");
  const std::uint64_t unplanned = excise_return();  // March 2024 has no period row
  EXPECT_EQ(amount_of("excise_return_line", line(unplanned, "beer", "1", "0.05", "1.00")), "5.00");
}

}  // namespace
}  // namespace tarnivel
