/*
 * Declares allergens per product and checks the card that pivots them into one row per product
 * with a column per allergen. A cell reads "contains", "trace" or null.
 */
#include "logic/trade/food_safety_allergens.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::food_safety_allergens_test {
namespace {

using namespace trade_test;

TEST(AllergenCard, OneRowPerProductOneColumnPerAllergen) {
  Plant plant;
  EXPECT_EQ(plant.report_rows("allergen_card"), "[]");
  auto empty = plant.report("allergen_card");
  ASSERT_TRUE(empty);
  // The product column plus 14 allergens; the columns are there even when the card has no rows.
  EXPECT_EQ(empty->at("columns").as_array().size(), 15u);

  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t cake = plant.product("Taart");
  auto declare = [&](std::uint64_t product, std::string_view allergen, Value trace) {
    plant.insert("product_allergen", {{"product", ref(product)},
                                      {"allergen", plant.choice("product_allergen", "allergen", allergen)},
                                      {"trace", std::move(trace)}});
  };
  declare(cake, "milk", Value::Boolean{false});
  declare(bread, "gluten", Value::Boolean{false});
  declare(cake, "nuts", yes());
  declare(bread, "sesame", Value::Boolean{false});
  // Sesame is declared twice for the bread, first as contained and then as a trace; the card shows
  // one cell, "trace".
  declare(bread, "sesame", yes());
  // Builds an expected row from the filled cells alone. Positions count from 0 at the first
  // allergen, after the product: gluten is 0, sesame 10.
  auto row = [&](std::uint64_t product, std::vector<std::pair<std::size_t, std::string>> cells) {
    std::vector<std::string> columns(14, "null");
    for (auto& [position, value] : cells) columns[position] = "\"" + value + "\"";
    std::string out = "[" + std::to_string(product);
    for (const auto& column : columns) out += "," + column;
    return out + "]";
  };
  EXPECT_EQ(plant.report_rows("allergen_card"),
            "[" + row(bread, {{0, "contains"}, {10, "trace"}}) + "," + row(cake, {{6, "contains"}, {7, "trace"}}) + "]");
}

}  // namespace
}  // namespace tarnivel
