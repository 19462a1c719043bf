/*
 * Exercises what happens to a temperature reading as it is stored: its in_range flag is worked out
 * from the limits of its unit, and a missing date or time is filled in. The tests insert readings
 * through the Plant and read the stored cells back, since the result is in the row and not in an
 * answer.
 */
#include "logic/trade/food_safety_registers.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::food_safety_registers_test {
namespace {

using namespace trade_test;

// Parses to hundredths of a degree, so "7.01" becomes 701 and lies just over a limit of 7.00.
Value degrees(std::string_view text) { return Value::Temperature{units(text, 2)}; }

TEST(FoodSafetyHook, DecidesWhetherAReadingLiesWithinItsUnitsLimits) {
  Plant plant;
  const std::uint64_t fridge = plant.insert("food_safety_unit", {{"name", text("Koeling")}, {"minimum", degrees("0")},
                                                                 {"maximum", degrees("7")}});
  const std::uint64_t open = plant.insert("food_safety_unit", {{"name", text("Vrij")}});
  const std::uint64_t capped = plant.insert("food_safety_unit", {{"name", text("Vriezer")}, {"maximum", degrees("-18")}});
  struct Case {
    std::uint64_t unit;
    const char* reading;
    bool in_range;
  };
  // Both limits are inclusive, and a limit left empty does not restrict: the unit with only a
  // maximum of -18 accepts -40, and the one without limits accepts 99.
  for (const Case& c : {Case{fridge, "7.00", true}, Case{fridge, "7.01", false}, Case{fridge, "-0.01", false},
                        Case{fridge, "0.00", true}, Case{open, "99", true}, Case{capped, "-40", true},
                        Case{capped, "-17.99", false}}) {
    // The row goes in with the opposite flag, so a match proves that the stored value was computed
    // and not just kept.
    const std::uint64_t id = plant.insert("food_safety_temperature", {{"unit", ref(c.unit)}, {"reading", degrees(c.reading)},
                                                                      {"in_range", Value::Boolean{!c.in_range}}});
    EXPECT_EQ(plant.cell_of("food_safety_temperature", id, "in_range"), Value::Boolean{c.in_range}) << c.reading;
  }
  // Without a reading there is nothing to compare, and the row stays in range.
  const std::uint64_t unread = plant.insert("food_safety_temperature", {{"unit", ref(fridge)}, {"in_range", yes()}});
  EXPECT_EQ(plant.cell_of("food_safety_temperature", unread, "in_range"), yes());
  EXPECT_TRUE(plant.remove("food_safety_temperature", unread));
}

TEST(FoodSafetyHook, StampsAReadingWithoutDateOrTimeToTheMinute) {
  Plant plant;
  const std::uint64_t fridge = plant.insert("food_safety_unit", {{"name", text("Koeling")}});
  const std::uint64_t bare = plant.insert("food_safety_temperature", {{"unit", ref(fridge)}, {"reading", degrees("4")}});
  const Value stamped = plant.cell_of("food_safety_temperature", bare, "time");
  const auto* time = stamped.get_if<Value::Time>();
  // Must stop the test here, as the next line dereferences the pointer.
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->seconds % 60, 0u);
  EXPECT_TRUE(plant.cell_of("food_safety_temperature", bare, "date").is<Value::Date>());
  // Date and time are filled separately: a given date is kept while the missing time is still
  // stamped.
  const std::uint64_t dated = plant.insert("food_safety_temperature",
                                           {{"unit", ref(fridge)}, {"reading", degrees("4")}, {"date", day("2026-01-02")}});
  EXPECT_EQ(plant.cell_of("food_safety_temperature", dated, "date"), day("2026-01-02"));
  EXPECT_TRUE(plant.cell_of("food_safety_temperature", dated, "time").is<Value::Time>());

  // The result is in seconds despite the name: 14 * 3600 + 37 * 60 = 52620.
  EXPECT_EQ(minute_of_day(LocalParts{2026, 3, 2, 14, 37}), 52620u);
}

}  // namespace
}  // namespace tarnivel
