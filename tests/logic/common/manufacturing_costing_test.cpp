/*
 * Checks what a production order's output is worth: the components consumed in the same
 * transaction plus a share of labour and extra cost, divided over the main product and its
 * by-products. A fixture sets up a bakery with one order, and its helpers write stock moves and
 * valuation layers into a transaction that the test holds. The costing functions then read that
 * same transaction, so the moves and layers must be written before a value is asked for.
 */
#include "logic/common/manufacturing_costing.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_costing_test {
namespace {

using namespace trade_test;

// An order of 20 loaves with work orders of 30 and 60 minutes at 40.00 an hour (labour
// 60.00) and an extra cost of 30.00.
struct Bakehouse {
  // Declared first, so that it exists when the constructor's body inserts the rows and keeps their
  // ids.
  Plant plant;
  std::uint64_t bread = 0, flour = 0, bran = 0, bom = 0, centre = 0, order = 0;
  Bakehouse() {
    bread = plant.product("Brood");
    flour = plant.product("Meel");
    bran = plant.product("Zemelen");
    bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("10")}});
    centre = plant.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("40")}});
    order = plant.insert("production_order",
                         {{"product", ref(bread)}, {"quantity", qty("20")}, {"extra_cost", amount("30.00")}});
    // Half an hour at 40.00 gives 20.00.
    plant.insert("work_order", {{"production", ref(order)}, {"work_centre", ref(centre)}, {"duration", seconds(1800)}});
    // Without a `duration` the expected one counts: an hour gives 40.00, and with the 20.00 above
    // the labour is 60.00.
    plant.insert("work_order",
                 {{"production", ref(order)}, {"work_centre", ref(centre)}, {"expected_duration", seconds(3600)}});
    // Cancelled, so its two hours, worth 80.00, must stay out of the labour.
    plant.insert("work_order", {{"production", ref(order)}, {"work_centre", ref(centre)}, {"duration", seconds(7200)},
                                {"state", plant.choice("work_order", "state", "cancelled")}});
  }

  std::uint64_t move(WriteTransaction& w, std::string_view kind, std::uint64_t product, std::string_view quantity,
                     std::string_view state = "done") {
    // The locations are the same for every kind, so `kind` alone tells consumption from output
    // here. `source` ties the move to the order, and `state` lets a test add a move that is not
    // done.
    FoundTable moves = plant.table("stock_move");
    return add_row(w, moves.number,
                   make_row(moves.table, {{"kind", plant.choice("stock_move", "kind", kind)},
                                          {"state", plant.choice("stock_move", "state", state)},
                                          {"date", day("2026-03-02")}, {"product", ref(product)},
                                          {"quantity", qty(quantity)}, {"from", ref(plant.storage)},
                                          {"to", ref(plant.production)},
                                          {"source", any(plant.table("production_order").number, order)}}));
  }
  void layer(WriteTransaction& w, std::uint64_t move_id, std::uint64_t product, std::string_view value) {
    // The quantity is a fixed -1 whatever the move holds; the tests look at the value only.
    FoundTable layers = plant.table("valuation_layer");
    add_row(w, layers.number, make_row(layers.table, {{"product", ref(product)}, {"move", ref(move_id)},
                                                      {"date", day("2026-03-02")}, {"quantity", qty("-1")},
                                                      {"value", amount(value)}}));
  }
  // Consumes components worth 120.00 in the transaction.
  void consume(WriteTransaction& w) {
    layer(w, move(w, "consumption", flour, "5"), flour, "-100.00");
    layer(w, move(w, "consumption", flour, "1"), flour, "-20.00");
  }
};

// Folds the three outcomes into one string, so that a failing check shows the error's own text. A
// unit cost has ten decimals and is printed with at least two: `16.50`, but `4.125`.
std::string unit_cost(const std::expected<std::optional<i128>, std::string>& value) {
  if (!value) return value.error();
  return *value ? format_decimal(**value, 10, 2) : "none";
}

TEST(ProductionCosting, LabourAndExtraCostFallOnTheProducedShare) {
  Bakehouse house;
  auto reader = begin_read(*house.plant.engine, system_context());
  EXPECT_EQ(labour_cost_of_production(reader, house.order), 6000);
  // In cents: 60.00 labour and 30.00 extra cost are 90.00, and 10 of the 20 ordered loaves carry
  // half, 45.00.
  EXPECT_EQ(conversion_cost_share(reader, house.order, units("10", 10)), 4500);
  ASSERT_TRUE(house.plant.change("production_order", house.order, {{"quantity", qty("0")}}));
  auto later = begin_read(*house.plant.engine, system_context());
  // An ordered quantity of zero gives no ratio to divide by, and the whole 90.00 is charged.
  EXPECT_EQ(conversion_cost_share(later, house.order, units("10", 10)), 9000);
}

TEST(ProductionCosting, AShareBeyondTheRangeIsNone) {
  Bakehouse house;
  ASSERT_TRUE(
      house.plant.change("production_order", house.order, {{"extra_cost", amount("1000000000000000000000000000.00")}}));
  auto reader = begin_read(*house.plant.engine, system_context());
  // One loaf carries a twentieth of the huge cost, which still fits. The next quantity multiplies
  // the same cost out of range, and the answer is no value instead of a wrapped number.
  EXPECT_TRUE(conversion_cost_share(reader, house.order, units("1", 10)));
  EXPECT_FALSE(conversion_cost_share(reader, house.order, units("100000000000000000", 10)));
}

TEST(ProductionCosting, ValuesTheOutputFromWhatTheTransactionConsumedAndTheConversionShare) {
  Bakehouse house;
  auto w = house.plant.write();
  house.consume(w);
  const std::uint64_t output = house.move(w, "production", house.bread, "10");
  // 120.00 of components and 45.00 of conversion make 165.00, over 10 loaves 16.50 each. A
  // quantity of zero and a move that is no production both give no value, which is not an error.
  EXPECT_EQ(unit_cost(production_output_value(w, output, units("10", 10))), "16.50");
  EXPECT_EQ(unit_cost(production_output_value(w, output, 0)), "none");
  const std::uint64_t consumed = house.move(w, "consumption", house.flour, "1");
  EXPECT_EQ(unit_cost(production_output_value(w, consumed, units("1", 10))), "none");
}

TEST(ProductionCosting, SplitsTheValueOverTheMainProductAndItsByProducts) {
  Bakehouse house;
  house.plant.insert("bom_byproduct", {{"bom", ref(house.bom)}, {"product", ref(house.bran)}, {"quantity", qty("2")},
                                       {"cost_share", fraction("0.05")}});
  // Same product as the row before, with share 0.1 instead of 0.05. Bran gets 16.50 of the 165.00,
  // so 4.125 for each of its 4; with 0.05 it would be 2.0625. Bread keeps the other 148.50, or
  // 14.85 each.
  house.plant.insert("bom_byproduct", {{"bom", ref(house.bom)}, {"product", ref(house.bran)}, {"quantity", qty("2")},
                                       {"cost_share", fraction("0.1")}});
  auto w = house.plant.write();
  house.consume(w);
  // The 4 of bran do not raise the produced quantity: conversion stays at 10 of 20 loaves, 45.00.
  const std::uint64_t bran = house.move(w, "production", house.bran, "4");
  const std::uint64_t bread = house.move(w, "production", house.bread, "10");
  // 165.00 in all; the later by-product row of a product counts.
  EXPECT_EQ(unit_cost(production_output_value(w, bran, units("4", 10))), "4.125");
  EXPECT_EQ(unit_cost(production_output_value(w, bread, units("10", 10))), "14.85");

  // Booked in cents. The order's cost ends at 148.50, so the 16.50 booked for the by-product is
  // not added to it.
  book_production_cost(w, bread, 14850);
  book_production_cost(w, bran, 1650);
  FoundTable orders = house.plant.table("production_order");
  EXPECT_EQ(decimal(cell(orders.table, *w.get_row(orders.number, house.order), "cost")), "148.50");
}

TEST(ProductionCosting, CountsEveryProductionOfTheTransactionButNoEarlierConsumption) {
  Bakehouse house;
  {
    // Committed in a transaction of its own, so the 120.00 lies outside the one valued below. Had
    // it counted, the result would be 165.00 over 4, or 41.25.
    auto w = house.plant.write();
    house.consume(w);
    ASSERT_TRUE(house.plant.commit_answer(std::move(w)));
  }
  auto w = house.plant.write();
  const std::uint64_t first = house.move(w, "production", house.bread, "4");
  house.move(w, "production", house.bread, "6");
  // A draft does not count as produced. With its 30 the share would be taken over 40 loaves
  // instead of 10.
  house.move(w, "production", house.bread, "30", "draft");
  // Only the share of labour and extra cost: 45.00 over the 10 produced in all, per move.
  EXPECT_EQ(unit_cost(production_output_value(w, first, units("4", 10))), "11.25");
}

}  // namespace
}  // namespace tarnivel
