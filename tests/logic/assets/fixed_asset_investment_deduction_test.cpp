/*
 * Checks the small-scale deduction as a plain function of a year's total, and the report that
 * lists a year's qualifying assets with their deductions. The report tests write assets through
 * bought, run the report and compare its rows as JSON text. The KIA is worked out over the sum of
 * its assets, so it appears in a closing row and not per asset.
 */
#include "logic/assets/fixed_asset_investment_deduction.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_investment_deduction_test {
namespace {

using namespace fixed_asset_test;
using Rows = std::vector<std::string>;

TEST(SmallScaleInvestmentDeduction, FollowsTheBracketsOfTheYearsTotal) {
  // The pairs sit on both sides of each bracket's edge. Up to 71683.00 the deduction is 28 % of
  // the total, then it stays at 20072.00, and above 132746.00 it shrinks by 7.56 % of the excess:
  // for 200000.00 that is 20072.00 - 67254.00 x 0.0756 = 14987.60.
  const std::pair<const char*, const char*> cases[] = {
      {"0.00", "0.00"},         {"2900.00", "0.00"},       {"2900.01", "812.00"},     {"71683.00", "20071.24"},
      {"71683.01", "20072.00"}, {"132746.00", "20072.00"}, {"200000.00", "14987.60"}, {"398236.00", "0.96"},
      {"398236.01", "0.00"},    {"1000000.00", "0.00"},
  };
  for (const auto& [total, deduction] : cases)
    EXPECT_EQ(format_decimal(small_scale_investment_deduction(*parse_decimal(total, 2, 2)), 2, 2), deduction) << total;
}

class InvestmentDeduction : public ::testing::Test {
 protected:
  AssetBooks books;

  // The name is made of the choice and the cost, so a report row shows which call it came from. A
  // draft is left as it was written.
  std::uint64_t bought(std::string_view purchased, std::string_view cost, std::string_view choice,
                       std::string_view state = "active") {
    const std::uint64_t asset =
        books.asset(purchased, cost,
                    {{"name", text(std::string(choice) + " " + std::string(cost))},
                     {"investment_deduction", books.choice("asset", "investment_deduction", choice)}});
    if (state != "draft") {
      EXPECT_TRUE(books.change("asset", asset, {{"state", books.choice("asset", "state", state)}}));
    }
    return asset;
  }
  // A refusal comes back as a single row, so it can be compared in the same way as an answer.
  Rows rows(std::string_view params) {
    auto answer = books.report_json("investment_deduction", params);
    if (!answer) return {body(answer.error())};
    return json_rows(*answer);
  }
};

TEST_F(InvestmentDeduction, ListsTheYearsQualifyingAssetsAndClosesWithTheKia) {
  // The numbers follow the order of these calls, so the gaps in the answer show what is left out:
  // 0001, 0003 and 0005 cost a cent too little, 0008 chose none and 0009 is a draft. A sold asset
  // still counts.
  bought("2024-01-01", "449.99", "kia");
  bought("2024-02-01", "450.00", "kia");
  bought("2024-03-01", "2499.99", "eia");
  bought("2024-03-02", "2500.00", "eia");
  bought("2024-03-03", "2499.99", "mia");
  bought("2024-03-04", "2500.00", "mia");
  bought("2024-04-01", "10.01", "vamil");
  bought("2024-05-01", "5000.00", "none");
  bought("2024-06-01", "3000.00", "kia", "draft");
  bought("2023-12-31", "3000.00", "kia");
  bought("2024-12-31", "2550.00", "kia", "sold");
  // The deductions are 40 % for eia, 45 % for mia and 75 % for vamil, where 10.01 gives 7.5075 and
  // so 7.51. The KIA is 28 % of 450.00 + 2550.00.
  EXPECT_EQ(rows(R"({"year": 2024})"), (Rows{R"(["VA2024-0002","kia 450.00","kia","450.00",null])",
                                             R"(["VA2024-0004","eia 2500.00","eia","2500.00","1000.00"])",
                                             R"(["VA2024-0006","mia 2500.00","mia","2500.00","1125.00"])",
                                             R"(["VA2024-0007","vamil 10.01","vamil","10.01","7.51"])",
                                             R"(["VA2024-0010","kia 2550.00","kia","2550.00",null])",
                                             R"([null,"KIA","kia","3000.00","840.00"])"}));
  auto answer = books.report_json("investment_deduction", R"({"year": 2024})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "number name investment_deduction cost deduction");

  // A year without qualifying assets still closes with the KIA row.
  EXPECT_EQ(rows(R"({"year": 2022})"), (Rows{R"([null,"KIA","kia","0.00","0.00"])"}));
  EXPECT_EQ(rows(R"({"year": "twenty"})").front().find(R"("column":"year")") != std::string::npos, true);
}

TEST_F(InvestmentDeduction, WithoutAYearTheCurrentCalendarYearCounts) {
  const std::string today = format_date(books.today());
  bought(today, "800.00", "vamil");
  const Rows listed = rows("{}");
  // One row is the asset, with 800.00 x 0.75 = 600.00, and the other is the closing KIA row.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].find("600.00"), std::string::npos);
}

}  // namespace
}  // namespace tarnivel
