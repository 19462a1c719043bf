// The farm, parcels, bakery and food-safety modules on the release the product ships,
// worked by its staff as a client works them: a farm's crops declared, harvested and
// balanced against its rights and quota; a bakery's day planned from its standing and
// collected orders; a kitchen's temperatures and cleaning kept.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::farm_bakery_food_product_release_test {
namespace {

using logic_test::ShippedShop;

// Follows one crop through two parcels and three reports. Rows of 2025 are mixed in, so a report
// or action that ignored its year would give other figures.
TEST(FarmInTheShippedRelease, CropsAreDeclaredHarvestedAndBalanced) {
  ShippedShop farm;
  const std::uint64_t north = farm.made("parcel", {{"name", "Noordakker"}, {"area", "30000"}});
  const std::uint64_t south = farm.made("parcel", {{"name", "Zuidakker"}, {"area", "20000"}});
  const std::uint64_t wheat = farm.made("crop", {{"name", "Wintertarwe"}, {"code", "233"}});
  const std::uint64_t on_north = farm.made("parcel_crop", {{"parcel", north}, {"crop", wheat}, {"year", 2026}});
  const std::uint64_t on_south = farm.made("parcel_crop", {{"parcel", south}, {"crop", wheat}, {"year", 2026}});
  // Last year's crop on the north parcel. Counted by mistake, it would turn 2 parcels and an area
  // of 50000 into 3 and 80000.
  farm.made("parcel_crop", {{"parcel", north}, {"crop", wheat}, {"year", 2025}});
  // The parcel crop was made without an area and took over that of its parcel.
  EXPECT_EQ(farm.text_of("parcel_crop", on_north, "area"), "30000");
  farm.made("parcel_operation", {{"crop", on_north}, {"date", "2026-08-01"}, {"kind", "harvest"}, {"yield", "40000"}});
  farm.made("parcel_operation", {{"crop", on_south}, {"date", "2026-08-02"}, {"kind", "harvest"}, {"yield", "35000"}});
  // An operation without a yield, which must not disturb the harvest total.
  farm.made("parcel_operation", {{"crop", on_south}, {"date", "2026-05-02"}, {"kind", "spraying"}});
  // The row holds the crop, the number of parcel crops, their area, the yield and the yield per
  // 10000 of area: 75000 / (50000 / 10000) = 15000.
  EXPECT_EQ(farm.report_rows("yield_per_crop", {{"year", 2026}}),
            "[[" + std::to_string(wheat) + R"(,2,"50000","75000","15000"]])");

  // The combined declaration takes the year's crops with their areas.
  const std::uint64_t declaration = farm.made("combined_declaration", {{"year", 2026}});
  ASSERT_TRUE(farm.act("fill_declaration", declaration));
  // The lines are joined in the order they are found, so this checks their number and order as
  // well as their contents.
  std::string declared;
  for (std::uint64_t line : farm.where("combined_declaration_line", "declaration", declaration))
    declared += farm.text_of("combined_declaration_line", line, "cultivation") + ":" +
                farm.text_of("combined_declaration_line", line, "area") + " ";
  // Two lines, for the parcel crops of 2026; the one of 2025 is not declared.
  EXPECT_EQ(declared, std::to_string(on_north) + ":30000 " + std::to_string(on_south) + ":20000 ");

  // Rights and manure in the administration's language.
  farm.made("phosphate_right", {{"year", 2026}, {"kind", "allocation"}, {"quantity", "200"}});
  // Sold rights are entered as a positive quantity. The kind is what makes them count against the
  // balance.
  farm.made("phosphate_right", {{"year", 2026}, {"kind", "sale"}, {"quantity", "30"}});
  farm.made("phosphate_right", {{"year", 2025}, {"kind", "purchase"}, {"quantity", "1000"}});
  // The sale appears as -30 and the closing row, with null for its kind, holds 200 - 30 = 170. The
  // purchase of 1000 belongs to 2025 and stays out.
  EXPECT_EQ(farm.report_rows("phosphate_balance", {{"year", 2026}}),
            R"([["Toekenning","200"],["Verkoop","-30"],[null,"170"]])");
  farm.made("manure_transport", {{"date", "2026-01-10"}, {"direction", "in"}, {"quantity", "1000"}, {"nitrogen", "5"},
                                 {"phosphate", "2"}});
  farm.made("manure_transport", {{"date", "2026-11-10"}, {"direction", "out"}, {"quantity", "300"}, {"nitrogen", "1.5"},
                                 {"phosphate", "0.5"}});
  // Outgoing manure is shown as a positive figure, unlike the sold rights above, and is subtracted
  // in the closing row: 1000 - 300 = 700, 5 - 1.5 = 3.5 and 2 - 0.5 = 1.5. That row has no count
  // of transports.
  EXPECT_EQ(farm.report_rows("manure_balance", {{"year", 2026}}),
            R"([["Aanvoer",1,"1000","5","2"],["Afvoer",1,"300","1.5","0.5"],[null,null,"700","3.5","1.5"]])");
}

// Stored rights and transports that each hold their quantity but whose sums or balance
// leave the range (an allocation of the least quantity counts as its magnitude): the
// balance is refused on the column concerned, never wrapped.
TEST(FarmInTheShippedRelease, BalancesBeyondTheRangeAreTooLarge) {
  // A row is first made with an ordinary small value. The named column is then overwritten with
  // the raw number that brings the sum to the edge of the range.
  struct Stored {
    const char* table;
    boost::json::object made;
    const char* column;
    i128 stored;
  };
  // The column here is the one the refusal must name.
  struct Case {
    const char* report;
    std::vector<Stored> rows;
    const char* column;
  };
  // Fits in an i128 by itself, while two of them added together do not.
  const i128 over_half = logic_test::kOverHalfTheRange;
  const Case cases[] = {
      {"phosphate_balance",
       {{"phosphate_right", {{"year", 2026}, {"kind", "allocation"}, {"quantity", "1"}}, "quantity", over_half},
        {"phosphate_right", {{"year", 2026}, {"kind", "allocation"}, {"quantity", "1"}}, "quantity", over_half}},
       "quantity"},
      {"phosphate_balance",
       {{"phosphate_right", {{"year", 2026}, {"kind", "allocation"}, {"quantity", "1"}}, "quantity",
         std::numeric_limits<i128>::min()}},
       "quantity"},
      {"manure_balance",
       {{"manure_transport", {{"date", "2026-01-10"}, {"direction", "in"}, {"nitrogen", "1"}}, "nitrogen", over_half},
        {"manure_transport", {{"date", "2026-02-10"}, {"direction", "in"}, {"nitrogen", "1"}}, "nitrogen", over_half}},
       "nitrogen"},
      {"manure_balance",
       {{"manure_transport", {{"date", "2026-01-10"}, {"direction", "in"}, {"phosphate", "1"}}, "phosphate", over_half},
        {"manure_transport", {{"date", "2026-02-10"}, {"direction", "out"}, {"phosphate", "1"}}, "phosphate",
         -over_half}},
       "phosphate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.report) + " " + c.column);
    // Each case gets its own administration, so the huge quantities of one case cannot tip the sum
    // of another.
    ShippedShop farm;
    for (const Stored& row : c.rows) {
      const std::uint64_t id = farm.made(row.table, row.made);
      // Writes the cell without going through the client's input. An empty answer means it was
      // stored, so a later refusal comes from the report.
      ASSERT_EQ(farm.store_cells(row.table, id, {{row.column, Value::Quantity{row.stored}}}), "");
    }
    // The last phosphate case needs one row: the least i128 is -2^127, and its magnitude is one
    // more than the greatest value. In the last manure case both directions fit, but subtracting
    // the negative outgoing figure from the incoming one goes past the end.
    EXPECT_EQ(farm.report_rows(c.report, {{"year", 2026}}), logic_test::too_large_text(c.column));
  }
}

// Takes the catch of one trip off a quota that has been partly leased out.
TEST(FarmInTheShippedRelease, AQuotaIsTakenUpByTheYearsLandings) {
  ShippedShop fleet;
  fleet.made("quota", {{"year", 2026}, {"species", "COD"}, {"kind", "allocation"}, {"quantity", "1000"}});
  fleet.made("quota", {{"year", 2026}, {"species", "COD"}, {"kind", "lease_out"}, {"quantity", "200"}});
  const std::uint64_t trip = fleet.made("fishing_trip", {{"vessel", "UK 12"}, {"departure", "2026-04-01T04:00:00Z"}});
  // Caught and landed differ on purpose, to show which of the two uses up the quota.
  fleet.made("catch", {{"trip", trip}, {"species", "COD"}, {"quantity", "260"}, {"landed", "200"}});
  // The quota is 1000 - 200 = 800, the landings are 200, 600 is left and the uptake is 200 / 800 =
  // 0.25. Had the 260 caught been counted, 540 would be left.
  EXPECT_EQ(fleet.report_rows("quota_uptake", {{"year", 2026}}), R"([["COD","800","200","600","0.25"]])");
}

// Runs the bake list and the planning on rows entered as a client enters them, in JSON, with a
// customer on the standing order and a real bill of materials.
TEST(BakeryInTheShippedRelease, TheDayIsPlannedFromStandingAndCollectedOrders) {
  ShippedShop bakery;
  const std::uint64_t v9 = bakery.shipped("vat_code", "V9");
  const std::uint64_t loaf = bakery.made("product", {{"name", "Volkoren"}, {"vat_code", v9}, {"stock", true}});
  const std::uint64_t flour = bakery.made("product", {{"name", "Meel"}, {"stock", true}});
  // The bill is written for 10 loaves. The planned quantity further down is still the 50 loaves
  // demanded, not a number of batches.
  const std::uint64_t bom = bakery.made("bom", {{"product", loaf}, {"quantity", "10"}});
  bakery.made("bom_line", {{"bom", bom}, {"product", flour}, {"quantity", "5"}});
  const std::uint64_t shop = bakery.made("relation", {{"kind", "client"}, {"name", "Winkel Centrum"}});
  bakery.made("bake_standard", {{"product", loaf}, {"customer", shop}, {"quantity", "40"},
                                {"days", {{"every", 1}, {"unit", "day"}}}, {"valid", {{"from", "2026-03-01"}, {"to", nullptr}}}});
  const std::uint64_t client = bakery.made("relation", {{"kind", "client"}, {"name", "Jansen"}});
  const std::uint64_t order = bakery.made("sales_document", {{"type", "order"}, {"state", "accepted"}, {"client", client},
                                                             {"date", "2026-03-01"}, {"collect_on", "2026-03-10"}});
  bakery.made("sales_line", {{"document", order}, {"product", loaf}, {"quantity", "10"}, {"price", "3.50"}, {"vat_code", v9}});

  // The report and the action get the same argument, so both look at the same day.
  const boost::json::object on_the_day{{"date", "2026-03-10"}};
  const std::string product = std::to_string(loaf);
  // Standing 40 and ordered 10 make 50 to bake, with 0 planned so far. Flour has no demand of its
  // own and gets no row.
  EXPECT_EQ(bakery.report_rows("bake_list", on_the_day), "[[" + product + R"(,"40","10","50","0"]])");
  ASSERT_TRUE(bakery.act("plan_baking", std::nullopt, on_the_day));
  const auto planned = bakery.where("production_order", "product", loaf);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(bakery.text_of("production_order", planned[0], "quantity"), "50");
  EXPECT_EQ(bakery.text_of("production_order", planned[0], "planned"), "2026-03-10");
  EXPECT_EQ(bakery.choice_of("production_order", planned[0], "state"), "draft");
  // The draft takes up the product's bill without being told which one to use.
  EXPECT_EQ(bakery.text_of("production_order", planned[0], "bom"), std::to_string(bom));
  EXPECT_EQ(bakery.report_rows("bake_list", on_the_day), "[[" + product + R"(,"40","10","50","50"]])");
  // Planned again, the day's draft is kept as it is.
  ASSERT_TRUE(bakery.act("plan_baking", std::nullopt, on_the_day));
  // A second draft would also count as planned and bring the day to 100 for a demand of 50.
  EXPECT_EQ(bakery.where("production_order", "product", loaf).size(), 1u);
}

// Standing orders and a collected order whose stored quantities sum beyond the range: the
// bake list and the planning are refused on the sum concerned, never planned wrapped.
TEST(BakeryInTheShippedRelease, ADemandBeyondTheRangeIsTooLarge) {
  // The parts of a demand, with the column whose sum is the first to leave the range.
  struct Case {
    std::vector<i128> standing;  // one standing order each
    i128 ordered;                // on a collected order at no price, cut to the quantity precision
    const char* column;
  };
  // In the first case the two standing quantities already overflow together, so the standing
  // column is refused. In the second, standing and ordered each fit and their sum does not, which
  // is refused on the bake column.
  const i128 over_half = logic_test::kOverHalfTheRange;
  const Case cases[] = {
      {{over_half, over_half}, 0, "standing"},
      {{std::numeric_limits<i128>::max()}, over_half, "bake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    ShippedShop bakery;
    const std::uint64_t loaf = bakery.made("product", {{"name", "Volkoren"}, {"stock", true}});
    const std::uint64_t shop = bakery.made("relation", {{"kind", "client"}, {"name", "Winkel Centrum"}});
    for (i128 quantity : c.standing) {
      const std::uint64_t standing =
          bakery.made("bake_standard", {{"product", loaf}, {"customer", shop}, {"quantity", "1"},
                                        {"days", {{"every", 1}, {"unit", "day"}}}, {"valid", {{"from", "2026-03-01"}}}});
      // The order was entered with a quantity of 1 and gets its real one here, past the checks on
      // a client's input.
      ASSERT_EQ(bakery.store_cells("bake_standard", standing, {{"quantity", Value::Quantity{quantity}}}), "");
    }
    const std::uint64_t order = bakery.made("sales_document", {{"type", "order"}, {"state", "accepted"}, {"client", shop},
                                                               {"date", "2026-03-01"}, {"collect_on", "2026-03-10"}});
    // At a price of 0 the line's amount stays 0 however large the quantity becomes, so the
    // quantity is the figure that goes out of range.
    const std::uint64_t line = bakery.made("sales_line", {{"document", order}, {"product", loaf}, {"quantity", "1"},
                                                          {"price", "0"}});
    ASSERT_EQ(bakery.store_cells("sales_line", line, {{"quantity", Value::Quantity{c.ordered}}}), "");
    const boost::json::object on_the_day{{"date", "2026-03-10"}};
    EXPECT_EQ(bakery.report_rows("bake_list", on_the_day), logic_test::too_large_text(c.column));
    // The planning must give the same refusal as the report. The run is made as staff and its
    // answer is turned into text, so the two can be compared.
    EXPECT_EQ(logic_test::answer_text(bakery.run("staff", "plan_baking", std::nullopt, on_the_day)),
              logic_test::too_large_text(c.column));
  }
}

// Covers two routines of a kitchen: a round that records several temperatures at once, and a
// cleaning task that is completed and scheduled again.
TEST(FoodSafetyInTheShippedRelease, TemperaturesAreTakenAndCleaningIsKept) {
  ShippedShop kitchen;
  const std::uint64_t fridge = kitchen.made("food_safety_unit", {{"name", "Koeling"}, {"maximum", "7"}});
  // A maximum below zero: -12 is warmer than -18 and so out of range, although it is the lower of
  // the two readings taken.
  const std::uint64_t freezer = kitchen.made("food_safety_unit", {{"name", "Vriezer"}, {"maximum", "-18"}});
  // Boost.JSON makes an object of a braced list of string and value pairs, so the readings are
  // keyed by the unit's id written as text.
  ASSERT_TRUE(kitchen.act("temperature_round", std::nullopt,
                          {{"readings", {{std::to_string(fridge), "4.5"}, {std::to_string(freezer), "-12"}}}}));
  const auto of_fridge = kitchen.where("food_safety_temperature", "unit", fridge);
  const auto of_freezer = kitchen.where("food_safety_temperature", "unit", freezer);
  ASSERT_EQ(of_fridge.size(), 1u);
  ASSERT_EQ(of_freezer.size(), 1u);
  // The reading entered as 4.5 comes back with two decimals.
  EXPECT_EQ(kitchen.text_of("food_safety_temperature", of_fridge[0], "reading"), "4.50");
  EXPECT_EQ(kitchen.text_of("food_safety_temperature", of_fridge[0], "in_range"), "true");
  // A reading out of range is recorded and marked; the round is not refused because of it.
  EXPECT_EQ(kitchen.text_of("food_safety_temperature", of_freezer[0], "in_range"), "false");
  // Readings of one round share a single time, so they can be recognised as taken together.
  EXPECT_EQ(kitchen.text_of("food_safety_temperature", of_fridge[0], "time"),
            kitchen.text_of("food_safety_temperature", of_freezer[0], "time"));

  // A daily task done: recorded today, due again tomorrow.
  const std::uint64_t cook = kitchen.made("relation", {{"kind", "employee"}, {"name", "Kok"}});
  // The task is entered with a due date of 2026-01-01, so the test can tell counting on from the
  // old due date apart from counting from the day it is done.
  const std::uint64_t daily = kitchen.made("food_safety_cleaning_task", {{"name", "Werkbanken"}, {"area", "Keuken"},
                                                                          {"frequency", {{"every", 1}, {"unit", "day"}}},
                                                                          {"next_due", "2026-01-01"}});
  ASSERT_TRUE(kitchen.act("complete_cleaning", daily, {{"done_by", cook}, {"remarks", "grondig"}}));
  const auto cleanings = kitchen.where("food_safety_cleaning", "task", daily);
  ASSERT_EQ(cleanings.size(), 1u);
  EXPECT_EQ(kitchen.text_of("food_safety_cleaning", cleanings[0], "done_by"), std::to_string(cook));
  EXPECT_EQ(kitchen.text_of("food_safety_cleaning", cleanings[0], "remarks"), "grondig");
  // The day of completion is read back from the cleaning record, so the check needs no clock of
  // its own.
  auto done_on = parse_date(kitchen.text_of("food_safety_cleaning", cleanings[0], "date"));
  ASSERT_TRUE(done_on);
  // Next due is one day after the cleaning was done, not one day after the old due date, which
  // would give 2026-01-02.
  EXPECT_EQ(kitchen.text_of("food_safety_cleaning_task", daily, "next_due"), format_date(*done_on + 1));
}

}  // namespace
}  // namespace tarnivel::farm_bakery_food_product_release_test
