/*
 * Tests plan_baking, which turns a day's demand into draft production orders, and bake_demand,
 * which adds that demand up per product. The Bakery helper stores standing orders, sales orders
 * and production orders, runs the planning for kDay and hands back the resulting rows. Demand is
 * the standing quantity plus the ordered quantity, and what other production orders already cover
 * is taken off before the draft is written. Several tests plan more than once on the same data,
 * because a later run must adjust the existing draft and not add another.
 */
#include "logic/trade/bakery_planning.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::bakery_planning_test {
namespace {

using namespace trade_test;

// The day that plan() asks for and that ordered() and planned() use, so rows stored with the
// defaults fall on the planned day.
constexpr const char* kDay = "2026-03-10";

// Holds two products that differ in one respect: loaf has a bill of materials and roll has none.
// Tests use roll to see what planning does without a bill.
struct Bakery {
  Plant plant;
  std::uint64_t loaf = 0, roll = 0;
  Bakery() {
    loaf = plant.product("Brood");
    roll = plant.product("Bol");
    plant.insert("bom", {{"product", ref(loaf)}});
  }
  // Stores a standing order that recurs once per the given number of days, counted from its first
  // valid day. Without a last day it stays valid with no end.
  void standing(std::uint64_t product, std::string_view quantity, std::uint16_t every, std::string_view from,
                std::optional<std::int32_t> to = {}) {
    plant.insert("bake_standard", {{"product", ref(product)}, {"quantity", qty(quantity)},
                                   {"days", Value::Recurrence{{every, TimeUnit::Day, 0, std::nullopt}}},
                                   {"valid", Value::Validity{day_number(from), to}}});
  }
  // Stores a sales document with one line. The defaults make it count as demand on kDay, so a test
  // passes just the argument whose effect it checks.
  void ordered(std::uint64_t product, std::string_view quantity, std::string_view type = "order",
               std::string_view state = "accepted", std::string_view collect_on = kDay) {
    const std::uint64_t document = plant.insert(
        "sales_document", {{"type", plant.choice("sales_document", "type", type)},
                           {"state", plant.choice("sales_document", "state", state)}, {"client", ref(plant.client)},
                           {"date", day("2026-03-01")}, {"collect_on", day(collect_on)}});
    plant.insert("sales_line", {{"document", ref(document)}, {"product", ref(product)}, {"quantity", qty(quantity)}});
  }
  std::uint64_t planned(std::uint64_t product, std::string_view quantity, std::string_view state) {
    return plant.insert("production_order", {{"product", ref(product)}, {"quantity", qty(quantity)},
                                             {"state", plant.choice("production_order", "state", state)},
                                             {"planned", day(kDay)}});
  }
  // Returns the product's production orders in whatever state, so cancelled and confirmed ones
  // count in the sizes the tests compare.
  std::vector<Row> orders_of(std::uint64_t product) { return plant.rows_where("production_order", "product", ref(product)); }
  // Gives an empty string on success and the refusal's body otherwise, so a failed ASSERT_EQ
  // against "" prints why the planning was refused.
  std::string plan() {
    auto answer = plant.run("plan_baking", std::nullopt, std::string(R"({"date": ")") + kDay + "\"}");
    return answer ? "" : body(answer.error());
  }
};

TEST(BakePlanning, MakesOneDraftOrderForTheDaysDemand) {
  Bakery bakery;
  bakery.standing(bakery.loaf, "40", 1, "2026-03-01");
  bakery.ordered(bakery.loaf, "10");
  ASSERT_EQ(bakery.plan(), "");
  auto orders = bakery.orders_of(bakery.loaf);
  ASSERT_EQ(orders.size(), 1u);
  const std::uint64_t draft = orders[0].id;
  EXPECT_EQ(bakery.plant.text_of("production_order", draft, "quantity"), "50");
  EXPECT_EQ(bakery.plant.choice_of("production_order", draft, "state"), "draft");
  EXPECT_EQ(bakery.plant.cell_of("production_order", draft, "planned"), day(kDay));
  EXPECT_EQ(bakery.plant.cell_of("production_order", draft, "components_from"), ref(bakery.plant.storage));
  EXPECT_EQ(bakery.plant.cell_of("production_order", draft, "finished_to"), ref(bakery.plant.storage));
  EXPECT_FALSE(bakery.plant.cell_of("production_order", draft, "bom").is_null());

  // Planning again with unchanged demand must find the draft it made before: still one order,
  // still 50.
  ASSERT_EQ(bakery.plan(), "");
  EXPECT_EQ(bakery.orders_of(bakery.loaf).size(), 1u);
  EXPECT_EQ(bakery.plant.text_of("production_order", draft, "quantity"), "50");

  // Confirmed production is taken off the demand: 50 - 30 leaves 20 for the draft.
  const std::uint64_t confirmed = bakery.planned(bakery.loaf, "30", "confirmed");
  ASSERT_EQ(bakery.plan(), "");
  EXPECT_EQ(bakery.plant.text_of("production_order", draft, "quantity"), "20");
  // With 60 confirmed against a demand of 50 the remainder would be -10. The draft is set to 0 and
  // keeps its row.
  ASSERT_TRUE(bakery.plant.change("production_order", confirmed, {{"quantity", qty("60")}}));
  ASSERT_EQ(bakery.plan(), "");
  EXPECT_EQ(bakery.plant.text_of("production_order", draft, "quantity"), "0");
}

TEST(BakePlanning, CoveredDemandOrNoBillMakesNothingButADraftIsStillAdjusted) {
  Bakery bakery;
  bakery.standing(bakery.loaf, "50", 1, "2026-03-01");
  // The confirmed 60 alone covers the demand of 50, so the two orders stored here remain the
  // product's only ones.
  bakery.planned(bakery.loaf, "60", "confirmed");
  bakery.planned(bakery.loaf, "99", "cancelled");
  // Roll has a demand of 12 but no bill of materials, so planning succeeds without making an order
  // for it.
  bakery.standing(bakery.roll, "12", 1, "2026-03-01");
  ASSERT_EQ(bakery.plan(), "");
  EXPECT_EQ(bakery.orders_of(bakery.loaf).size(), 2u);
  EXPECT_TRUE(bakery.orders_of(bakery.roll).empty());

  // The missing bill stops planning from creating an order, not from correcting one: the draft of
  // 100 goes down to the demand of 12.
  const std::uint64_t draft = bakery.planned(bakery.roll, "100", "draft");
  ASSERT_EQ(bakery.plan(), "");
  EXPECT_EQ(bakery.plant.text_of("production_order", draft, "quantity"), "12");
}

// The quantities are distinct powers of two, so the sum shows exactly which rows counted. A total
// of 17 can only be 1 + 16: the standing order that falls on the 10th and the sent order collected
// that day. The draft order, the quote and the order for the 11th stay out.
TEST(BakePlanning, WhatCountsAsDemandOnTheDay) {
  Bakery bakery;
  bakery.standing(bakery.loaf, "1", 2, "2026-03-02");                          // 2, 4, ... 10: yes
  bakery.standing(bakery.loaf, "2", 2, "2026-03-01");                          // 1, 3, ... 9: no
  bakery.standing(bakery.loaf, "4", 1, "2026-03-01", day_number("2026-03-09"));  // ended the day before
  bakery.standing(bakery.loaf, "8", 1, "2026-03-11");                          // starts after
  bakery.ordered(bakery.loaf, "16", "order", "sent");
  bakery.ordered(bakery.loaf, "32", "order", "draft");
  bakery.ordered(bakery.loaf, "64", "quote", "sent");
  bakery.ordered(bakery.loaf, "128", "order", "accepted", "2026-03-11");
  auto reader = begin_read(*bakery.plant.engine, system_context());
  const auto demand = bake_demand(reader, day_number(kDay));
  ASSERT_TRUE(demand);
  ASSERT_EQ(demand->size(), 1u);
  EXPECT_EQ(demand->at(bakery.loaf).standing, units("1", 10));
  EXPECT_EQ(demand->at(bakery.loaf).ordered, units("16", 10));
  EXPECT_EQ(demand->at(bakery.loaf).total, units("17", 10));
}

TEST(BakePlanning, WithoutADateItPlansTomorrowAndABadDateIsRefused) {
  Bakery bakery;
  auto reader = begin_read(*bakery.plant.engine, system_context());
  const std::int32_t tomorrow = today_of(reader) + 1;
  // Daily and without an end, so it falls on tomorrow whatever the current date is, provided
  // tomorrow is not before 2026.
  bakery.standing(bakery.loaf, "5", 1, "2026-01-01");
  ASSERT_TRUE(bakery.plant.run("plan_baking", std::nullopt));
  auto orders = bakery.orders_of(bakery.loaf);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(bakery.plant.cell_of("production_order", orders[0].id, "planned"), Value::Date{tomorrow});
  // A word that does not parse as a date is refused on the date column and does not fall back to
  // tomorrow.
  EXPECT_NE(bakery.plant.refusal("plan_baking", std::nullopt, R"({"date": "morgen"})").find(R"("column":"date")"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnivel
