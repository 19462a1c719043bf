/*
 * Pins down the output of three manufacturing reports: the cost of a bill, the open work per work
 * centre, and planned against actual production cost. Each test fills a Plant with rows, runs a
 * report with JSON parameters and compares the answer as text, so row order, number of decimals
 * and rounding are all part of what is checked. A refused report comes back through the same call
 * as an error body, which lets refusals be compared in the same way.
 */
#include "logic/trade/manufacturing_reports.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_reports_test {
namespace {

using namespace trade_test;

// Writes an id as bare digits, to be joined into the JSON parameters and the expected rows.
std::string id(std::uint64_t value) { return std::to_string(value); }

TEST(BomCost, RollsUpOneBatchAndItsCostPerUnit) {
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t flour = plant.product("Meel", price("4"));
  const std::uint64_t salt = plant.product("Zout");
  const std::uint64_t bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("3")}});
  // Scrap is added on top: 2.5 * 1.1 = 2.75, and at 4.00 each that makes 11.00.
  plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("2.5")}, {"scrap", fraction("0.1")}});
  // Salt was given no price. Its line still appears, at 0.00, instead of being left out.
  plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(salt)}, {"quantity", qty("1")}});
  // Set-up and clean-up count along with the operation: 1800 + 600 + 300 = 2700 s, or 0.75 hour,
  // which costs 45.00 at 60 an hour.
  const std::uint64_t oven = plant.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("60")},
                                                          {"setup", seconds(600)}, {"cleanup", seconds(300)}});
  plant.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"work_centre", ref(oven)}, {"duration", seconds(1800)}});
  const std::uint64_t bench = plant.insert("work_centre", {{"name", text("Bank")}});
  // One second is 1/3600 hour, shown as 0.0002777778 at ten decimals. The bench has no hourly
  // cost, so the step adds nothing to the total.
  plant.insert("operation", {{"bom", ref(bom)}, {"name", text("Wegen")}, {"work_centre", ref(bench)}, {"duration", seconds(1)}});
  // The last two rows are the batch and one unit: 11.00 + 45.00 = 56.00 for 3, and 56 / 3 =
  // 18.6666666667 each.
  EXPECT_EQ(plant.report_rows("bom_cost", R"({"bom": )" + id(bom) + "}"),
            "[[" + id(flour) + R"(,null,"2.75","4.00","11.00"],)" + "[" + id(salt) + R"(,null,"1","0.00","0.00"],)" +
                R"([null,"Bakken","0.75","60.00","45.00"],[null,"Wegen","0.0002777778","0.00","0.00"],)" +
                R"([null,null,"3",null,"56.00"],[null,null,"1","18.6666666667",null]])");

  // A bill for zero is reported as a batch of 0.0000000001, which leaves the cost per unit
  // something other than zero to divide by.
  const std::uint64_t empty = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("0")}});
  EXPECT_EQ(plant.report_rows("bom_cost", R"({"bom": )" + id(empty) + "}"),
            R"([[null,null,"0.0000000001",null,"0.00"],[null,null,"1","0.00",null]])");
  // Three different refusals: no bill given, an id that no bill has, and a value that is not an
  // id. The unknown id names no column.
  EXPECT_EQ(plant.report_rows("bom_cost"), R"({"code":"required","params":{},"column":"bom"})");
  EXPECT_EQ(plant.report_rows("bom_cost", R"({"bom": 999})"), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(plant.report_rows("bom_cost", R"({"bom": "x"})"), R"({"code":"invalid","params":{"why":"an id"},"column":"bom"})");
}

TEST(WorkCentreLoad, OpenWorkPerWorkCentreWithinThePlannedPeriod) {
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t oven = plant.insert("work_centre", {{"name", text("Oven")}});
  const std::uint64_t idle = plant.insert("work_centre", {{"name", text("Menger")}});
  // Passing Value() makes an order without a planned day.
  auto order = [&](Value planned) {
    return plant.insert("production_order", {{"product", ref(bread)}, {"planned", std::move(planned)}});
  };
  const std::uint64_t early = order(day("2026-03-01"));
  const std::uint64_t late = order(day("2026-03-31"));
  const std::uint64_t undated = order(Value());
  // Expected and logged time may each be null, so the sums must cope with work orders that lack
  // either.
  auto work = [&](std::uint64_t production, std::uint64_t centre, std::string_view state, Value expected, Value logged) {
    plant.insert("work_order", {{"production", ref(production)}, {"work_centre", ref(centre)},
                                {"state", plant.choice("work_order", "state", state)},
                                {"expected_duration", std::move(expected)}, {"duration", std::move(logged)}});
  };
  work(early, oven, "in_progress", seconds(7200), seconds(1800));
  work(late, oven, "pending", Value(), Value());
  work(undated, oven, "ready", seconds(60), Value());
  // The second centre gets only done and cancelled work. Neither is open, so the centre has no row
  // at all in the report.
  work(early, idle, "done", seconds(60), Value());
  work(late, idle, "cancelled", seconds(60), Value());
  // Three open work orders: 7200 + 0 + 60 = 7260 s expected and 1800 s logged. The one without
  // times still counts as an order.
  EXPECT_EQ(plant.report_rows("work_centre_load"), "[[" + id(oven) + R"(,3,7260,1800]])");
  // The order planned on the first day of the period counts and the one on 31 March drops out. The
  // undated order stays in, and the sums do not change because the dropped one had no times.
  EXPECT_EQ(plant.report_rows("work_centre_load", R"({"from": "2026-03-01", "to": "2026-03-30"})"),
            "[[" + id(oven) + R"(,2,7260,1800]])");
  // No date fits a period that ends before it starts, so only the undated order is left, with its
  // 60 seconds.
  EXPECT_EQ(plant.report_rows("work_centre_load", R"({"from": "2026-03-31", "to": "2026-03-01"})"),
            "[[" + id(oven) + R"(,1,60,0]])");
  EXPECT_NE(plant.report_rows("work_centre_load", R"({"from": "maart"})").find(R"("column":"from")"), std::string::npos);
}

TEST(ProductionCost, PlannedBesideActual) {
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t flour = plant.product("Meel", price("3.50"), "none", false);
  const std::uint64_t bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("5")}});
  // The bill makes 5 and the order asks for 10, so 4 flour are planned: 4 * 3.50 = 14.00.
  plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("2")}});
  const std::uint64_t order = plant.insert(
      "production_order", {{"product", ref(bread)}, {"quantity", qty("10")}, {"extra_cost", amount("25.00")}});
  const std::uint64_t centre = plant.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("40")}});
  // This work order is cancelled, yet its time is still costed: 1.5 hours planned and 2 hours
  // actual at 40 give 60.00 and 80.00.
  plant.insert("work_order", {{"production", ref(order)}, {"work_centre", ref(centre)},
                              {"expected_duration", seconds(5400)}, {"duration", seconds(7200)},
                              {"state", plant.choice("work_order", "state", "cancelled")}});
  // An hour of work without a work centre has no rate and adds nothing to the labour row.
  plant.insert("work_order", {{"production", ref(order)}, {"expected_duration", seconds(3600)}});
  for (const char* value : {"-12.34", "-5.66"}) {
    // The move's source names the production order, and the layer below names the move. That chain
    // ties the value to the order.
    const std::uint64_t move = plant.insert(
        "stock_move", {{"kind", plant.choice("stock_move", "kind", "consumption")}, {"date", day("2026-03-02")},
                       {"product", ref(flour)}, {"quantity", qty("1")}, {"from", ref(plant.storage)},
                       {"to", ref(plant.production)}, {"source", any(plant.table("production_order").number, order)}});
    plant.insert("valuation_layer", {{"product", ref(flour)}, {"move", ref(move)}, {"date", day("2026-03-02")},
                                     {"quantity", qty("-1")}, {"value", amount(value)}});
  }
  // The layers add up to -18.00 and are shown as a cost of 18.00. Extra cost is the same on both
  // sides, so the totals are 14 + 60 + 25 = 99 and 18 + 80 + 25 = 123.
  EXPECT_EQ(plant.report_rows("production_cost", R"({"production": )" + id(order) + "}"),
            R"([["Component","14.00","18.00"],["Labour account","60.00","80.00"],)"
            R"(["Extra cost","25.00","25.00"],["Cost","99.00","123.00"]])");

  // An order with no bill, work or moves still gets all four rows, at zero.
  const std::uint64_t bare = plant.insert("production_order", {{"product", ref(plant.product("Los"))}});
  EXPECT_EQ(plant.report_rows("production_cost", R"({"production": )" + id(bare) + "}"),
            R"([["Component","0.00","0.00"],["Labour account","0.00","0.00"],)"
            R"(["Extra cost","0.00","0.00"],["Cost","0.00","0.00"]])");
  EXPECT_EQ(plant.report_rows("production_cost"), R"({"code":"required","params":{},"column":"production"})");
}

TEST(BomCost, AFigureOutOfRangeIsRefusedTooLarge) {
  Plant plant;
  const char* const huge = "1000000000000000000000000000";
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t flour = plant.product("Meel", price(huge));
  const std::uint64_t bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("1")}});
  // Price and quantity are each accepted on their own. Only their product, a number of more than
  // fifty digits, is out of range, so the refusal comes from the report and not from the inserts.
  plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty(huge)}});
  EXPECT_EQ(plant.report_rows("bom_cost", R"({"bom": )" + id(bom) + "}"),
            R"({"code":"invalid","params":{"why":"too large"},"column":"value"})");
}

}  // namespace
}  // namespace tarnivel
