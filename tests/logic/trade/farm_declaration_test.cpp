/*
 * Runs the action that fills a combined declaration with one line per crop grown in its year, then
 * reads the stored lines back. The action replaces earlier lines, so the test runs it repeatedly
 * on one declaration while a second one of the same year stands by to show that its lines are left
 * alone.
 */
#include "logic/trade/farm_declaration.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::farm_declaration_test {
namespace {

using namespace trade_test;

TEST(CombinedDeclaration, RebuildsItsLinesFromTheCropsOfItsYear) {
  Plant plant;
  const std::uint64_t field = plant.insert("parcel", {{"name", text("Akker")}});
  const std::uint64_t wheat = plant.insert("crop", {{"name", text("Tarwe")}});
  auto cultivation = [&](std::int64_t year, Value area) {
    return plant.insert("parcel_crop", {{"parcel", ref(field)}, {"crop", ref(wheat)}, {"year", whole(year)},
                                        {"area", std::move(area)}});
  };
  const std::uint64_t first = cultivation(2026, qty("12500"));
  // A crop without an area still gets a line, with area 0.
  const std::uint64_t bare = cultivation(2026, Value());
  cultivation(2025, qty("1"));
  const std::uint64_t declaration = plant.insert("combined_declaration", {{"year", whole(2026)}});
  const std::uint64_t twin = plant.insert("combined_declaration", {{"year", whole(2026)}});
  // The twin is filled first, so the later runs on the other declaration could damage its lines if
  // they cleared by year instead of by declaration.
  ASSERT_TRUE(plant.run("fill_declaration", twin));

  // Writes the lines as "cultivation:area " in stored order, so an expected text fixes both
  // content and order.
  auto lines = [&](std::uint64_t id) {
    const Table table = plant.table("combined_declaration_line").table;
    std::string out;
    for (const Row& line : plant.rows_where("combined_declaration_line", "declaration", ref(id)))
      out += std::to_string(*reference_id(cell(table, line, "cultivation"))) + ":" + decimal(cell(table, line, "area")) + " ";
    return out;
  };
  const std::string expected = std::to_string(first) + ":12500 " + std::to_string(bare) + ":0 ";
  ASSERT_TRUE(plant.run("fill_declaration", declaration));
  EXPECT_EQ(lines(declaration), expected);
  ASSERT_TRUE(plant.run("fill_declaration", declaration));
  EXPECT_EQ(lines(declaration), expected);
  // Two lines for each of the two declarations: a second run that added instead of replacing would
  // leave six.
  EXPECT_EQ(plant.rows("combined_declaration_line").size(), 4u);
  EXPECT_EQ(lines(twin), expected);

  // A crop moved to another year loses its line at the next run.
  ASSERT_TRUE(plant.change("parcel_crop", first, {{"year", whole(2027)}}));
  ASSERT_TRUE(plant.run("fill_declaration", declaration));
  EXPECT_EQ(lines(declaration), std::to_string(bare) + ":0 ");

  // A year without crops is no refusal; the run succeeds and leaves no lines.
  const std::uint64_t empty = plant.insert("combined_declaration", {{"year", whole(2030)}});
  ASSERT_TRUE(plant.run("fill_declaration", empty));
  EXPECT_EQ(lines(empty), "");
}

}  // namespace
}  // namespace tarnivel
