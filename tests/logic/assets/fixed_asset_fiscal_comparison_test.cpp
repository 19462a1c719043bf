/*
 * Checks the report that compares a year's fiscal depreciation with the commercial one for each
 * asset. The tests put assets in the active state directly and mostly insert depreciation rows by
 * hand, so the two books can differ freely; the last test uses a real schedule instead. The report
 * is fetched as a client gets it, and its rows are compared as JSON text. Separate cases push the
 * sums and the difference past the range of an amount.
 */
#include "logic/assets/fixed_asset_fiscal_comparison.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_fiscal_comparison_test {
namespace {

using namespace fixed_asset_test;
using Rows = std::vector<std::string>;

class FiscalVersusCommercial : public ::testing::Test {
 protected:
  AssetBooks books;

  // Sets the state by a plain change instead of the activation action, so no plan is made and the
  // asset has just the rows a test inserts. The check is an EXPECT because GoogleTest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::uint64_t active_asset(std::string_view name, std::string_view cost, Cells cells) {
    const std::uint64_t asset = books.asset("2024-01-10", cost, cells);
    EXPECT_TRUE(
        books.change("asset", asset, {{"name", text(name)}, {"state", books.choice("asset", "state", "active")}}));
    return asset;
  }
  // A depreciation row of the book for the period, planned.
  void row(std::uint64_t asset, std::string_view book, std::int16_t year, std::uint8_t month,
           std::string_view amount_text) {
    // The date and the book value after are the same whatever the period, so the expected figures
    // can only come from the period, the amount and the asset's cost.
    books.insert("depreciation", {{"asset", ref(asset)},
                                  {"book", books.choice("depreciation", "book", book)},
                                  {"period", period(year, month)},
                                  {"date", day("2024-01-31")},
                                  {"amount", amount(amount_text)},
                                  {"book_value_after", amount("0.00")}});
  }
  // A refusal comes back as a single element holding the error's JSON, so a caller can look at it
  // through front().
  Rows rows(std::string_view params) {
    auto answer = books.report_json("fiscal_versus_commercial", params);
    if (!answer) return {body(answer.error())};
    return json_rows(*answer);
  }
};

TEST_F(FiscalVersusCommercial, SetsTheYearsBooksSideBySide) {
  const Value arbitrary = books.choice("asset", "fiscal_method", "arbitrary");
  const std::uint64_t same = active_asset("Same", "10000.00", {});
  row(same, "commercial", 2024, 6, "1000.00");
  row(same, "fiscal", 2024, 6, "4000.00");  // not read: the fiscal book follows
  const std::uint64_t faster = active_asset("Faster", "10000.00", {{"fiscal_method", arbitrary}});
  row(faster, "commercial", 2023, 12, "500.00");
  row(faster, "commercial", 2024, 1, "2000.00");
  row(faster, "fiscal", 2024, 1, "3000.00");
  row(faster, "fiscal", 2024, 2, "2000.00");
  row(faster, "fiscal", 2025, 1, "1000.00");
  const std::uint64_t slower = active_asset("Slower", "10000.00", {{"fiscal_method", arbitrary}});
  row(slower, "commercial", 2024, 3, "5000.00");
  row(slower, "fiscal", 2024, 3, "2000.00");
  // Left a draft: it takes number VA2024-0004 but is not listed, hence the gap before VA2024-0005
  // below.
  books.asset("2024-01-10", "999.00", {{"name", text("Draft")}});
  // A sold asset is still listed; without rows its book values stay at the cost of 300.00.
  const std::uint64_t sold = active_asset("Sold", "300.00", {});
  ASSERT_TRUE(books.change("asset", sold, {{"state", books.choice("asset", "state", "sold")}}));

  // For Faster, the fiscal year is 3000 + 2000 = 5000 and the difference 5000 - 2000 = 3000. Its
  // commercial book value also counts 2023: 10000 - 500 - 2000 = 7500. The fiscal row of 2025 is
  // left out, which gives 10000 - 5000 = 5000. Slower shows that the difference is fiscal less
  // commercial and may be negative.
  EXPECT_EQ(rows(R"({"year": 2024})"),
            (Rows{R"(["VA2024-0001","Same","1000.00","1000.00","0.00","9000.00","9000.00"])",
                  R"(["VA2024-0002","Faster","2000.00","5000.00","3000.00","7500.00","5000.00"])",
                  R"(["VA2024-0003","Slower","5000.00","2000.00","-3000.00","5000.00","8000.00"])",
                  R"(["VA2024-0005","Sold","0.00","0.00","0.00","300.00","300.00"])"}));
  // A year before the first period, and one after every row.
  EXPECT_EQ(rows(R"({"year": 2022})")[1], R"(["VA2024-0002","Faster","0.00","0.00","0.00","10000.00","10000.00"])");
  // Earlier years lower the book values but not the year's figures: fiscal 10000 - 5000 - 1000 =
  // 4000, while commercial stays at 7500.
  EXPECT_EQ(rows(R"({"year": 2025})")[1], R"(["VA2024-0002","Faster","0.00","1000.00","1000.00","7500.00","4000.00"])");

  auto answer = books.report_json("fiscal_versus_commercial", R"({"year": 2024})");
  ASSERT_TRUE(answer);
  // Fixes the column order, which gives the positional values in the rows above their meaning.
  EXPECT_EQ(json_keys(*answer), "number name commercial fiscal difference book_value fiscal_book_value");
  EXPECT_NE(rows(R"({"year": "next"})").front().find(R"("column":"year")"), std::string::npos);
}

// Stored depreciation may reach the end of the range: a figure the report cannot hold
// is refused as too large on the column that would show it.
TEST(FiscalVersusCommercialRange, FiguresBeyondTheRangeAreTooLarge) {
  // One such amount fits in a cell, but two of them together do not.
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, i128>> rows;  // book, amount in 2024
    const char* column;
  };
  const Case cases[] = {
      {"the commercial sum", {{"commercial", half}, {"commercial", half}}, "commercial"},
      {"the fiscal sum", {{"fiscal", half}, {"fiscal", half}}, "fiscal"},
      {"fiscal less commercial", {{"commercial", -half}, {"fiscal", half}}, "difference"},
  };
  for (const Case& c : cases) {
    // New books for each case, so the rows of one case cannot add to the sums of the next.
    AssetBooks books;
    const std::uint64_t asset = books.asset("2024-01-10", "10000.00", {});
    // With the arbitrary method the fiscal rows are read; otherwise the fiscal figures would
    // follow the commercial book and the fiscal cases would test nothing.
    ASSERT_TRUE(books.change("asset", asset, {{"state", books.choice("asset", "state", "active")},
                                              {"fiscal_method", books.choice("asset", "fiscal_method", "arbitrary")}}));
    // Raised in the period cell and read again in the date cell. Braced lists are evaluated from
    // left to right, so the period has to stay ahead of the date; the first row gets month 1 in
    // both.
    std::uint8_t month = 0;
    for (const auto& [book, cents] : c.rows)
      books.insert("depreciation", {{"asset", ref(asset)},
                                    {"book", books.choice("depreciation", "book", book)},
                                    {"period", period(2024, ++month)},
                                    {"date", Value::Date{day_from_civil(2024, month, 28)}},
                                    {"amount", Value::Amount{cents}},
                                    {"book_value_after", amount("0.00")}});
    auto answer = books.report_json("fiscal_versus_commercial", R"({"year": 2024})");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST_F(FiscalVersusCommercial, PlannedRowsCountAndTheDefaultYearIsTodays) {
  const std::int64_t year = civil_from_day(books.today()).year;
  // Twelve months from January fall within one calendar year, so the whole cost of 1200.00 is
  // depreciated in the year reported and both book values end at 0.00.
  const std::uint64_t asset = books.asset(std::to_string(year) + "-01-10", "1200.00", {{"life", months(12)}});
  ASSERT_TRUE(books.change("asset", asset, {{"state", books.choice("asset", "state", "active")}}));
  ASSERT_TRUE(books.schedule(asset));
  const Rows listed = rows("{}");
  ASSERT_EQ(listed.size(), 1u);
  // Cuts off the number and name, as the number contains the current year.
  EXPECT_EQ(listed[0].substr(listed[0].find(",\"1200")), R"(,"1200.00","1200.00","0.00","0.00","0.00"])");
}

}  // namespace
}  // namespace tarnivel
