/*
 * Checks how the bake_list report sets a day's demand beside the production that plan_baking has
 * planned for it. A single test stores demand and production orders in a Plant, reads the report
 * as JSON text, runs the planning and reads again. A row holds the product, the standing quantity,
 * the ordered quantity, their sum and the quantity on the day's production orders. The steps build
 * on rows stored earlier in the test, so their order matters.
 */
#include "logic/trade/bakery_list.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::bakery_list_test {
namespace {

using namespace trade_test;

TEST(BakeList, DemandBesideWhatTheDaysOrdersPlan) {
  Plant plant;
  const std::uint64_t loaf = plant.product("Brood");
  plant.insert("bom", {{"product", ref(loaf)}});
  const std::string day_argument = R"({"date": "2026-03-10"})";
  // Planned for the 11th, so the report for the 10th stays empty: neither the order of another day
  // nor a product without demand makes a row.
  plant.insert("production_order", {{"product", ref(loaf)}, {"planned", day("2026-03-11")}, {"quantity", qty("7")}});
  EXPECT_EQ(plant.report_rows("bake_list", day_argument), "[]");

  plant.insert("bake_standard", {{"product", ref(loaf)}, {"quantity", qty("40")},
                                 {"days", Value::Recurrence{{1, TimeUnit::Day, 0, std::nullopt}}},
                                 {"valid", Value::Validity{day_number("2026-03-01"), std::nullopt}}});
  const std::uint64_t document = plant.insert(
      "sales_document", {{"type", plant.choice("sales_document", "type", "order")},
                         {"state", plant.choice("sales_document", "state", "sent")}, {"client", ref(plant.client)},
                         {"date", day("2026-03-01")}, {"collect_on", day("2026-03-10")}});
  plant.insert("sales_line", {{"document", ref(document)}, {"product", ref(loaf)}, {"quantity", qty("10")}});
  const std::string product = std::to_string(loaf);
  EXPECT_EQ(plant.report_rows("bake_list", day_argument), "[[" + product + R"(,"40","10","50","0"]])");

  ASSERT_TRUE(plant.run("plan_baking", std::nullopt, day_argument));
  EXPECT_EQ(plant.report_rows("bake_list", day_argument), "[[" + product + R"(,"40","10","50","50"]])");
  // With 30 confirmed, the next planning has to cut the draft from 50 to 20. The last column then
  // stays at 30 + 20 = 50, where an untouched draft would make it 80.
  plant.insert("production_order", {{"product", ref(loaf)}, {"planned", day("2026-03-10")}, {"quantity", qty("30")},
                                    {"state", plant.choice("production_order", "state", "confirmed")}});
  ASSERT_TRUE(plant.run("plan_baking", std::nullopt, day_argument));
  EXPECT_EQ(plant.report_rows("bake_list", day_argument), "[[" + product + R"(,"40","10","50","50"]])");
  // A number is no date. The answer is searched for the column it names, not compared whole.
  EXPECT_NE(plant.report_rows("bake_list", R"({"date": 5})").find(R"("column":"date")"), std::string::npos);
}

}  // namespace
}  // namespace tarnivel
