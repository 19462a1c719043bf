/*
 * Checks the addition for private use of a company car at two levels. First the yearly amount of
 * one vehicle is computed from a row that is built but not stored; then a driver's amount over a
 * span of days is computed from stored assignments, each less its monthly contribution. Both
 * calculations return nothing when a result cannot be held, which the helpers turn into the text
 * "too large". Expected shares are worked out in whole cents with integer division, so fractions
 * of a cent are dropped.
 */
#include "logic/fleet/fleet_private_use.h"

#include <gtest/gtest.h>

#include "logic/fleet/fleet_fixture.h"

namespace tarnivel::fleet_private_use_test {
namespace {

using namespace fleet_test;

class FleetPrivateUse : public ::testing::Test {
 protected:
  Fleet fleet;

  // An empty fuel or an absent percentage becomes a null cell, which is not the same as a
  // percentage of 0.
  std::string yearly(std::string_view catalogue, std::string_view fuel, std::optional<std::string_view> percent) {
    FoundTable vehicles = fleet.table("object");
    const std::vector<Value> row =
        make_row(vehicles.table, {{"catalogue_value", amount(catalogue)},
                                  {"fuel", fuel.empty() ? Value() : fleet.choice("object", "fuel", fuel)},
                                  {"addition_percentage", percent ? percentage(*percent) : Value()}});
    const std::optional<i128> addition = compute_vehicle_addition(vehicles.table, row);
    return addition ? hundredths_text(*addition) : "too large";
  }
  // The contribution is an amount per month, and the assignment goes to the fixture's own driver.
  void assign(std::uint64_t vehicle, Value valid, bool private_use = true, std::string_view contribution = "0.00") {
    fleet.insert("driver_assignment", {{"vehicle", ref(vehicle)}, {"driver", ref(fleet.driver)}, {"valid", std::move(valid)},
                                       {"private_use", Value::Boolean{private_use}}, {"contribution", amount(contribution)}});
  }
  // Opens a new read for each call, so it sees the assignments committed up to then. Both days
  // count as part of the span.
  std::string addition(std::string_view from, std::string_view to) {
    const std::optional<i128> total = compute_private_use_addition(begin_read(*fleet.engine, system_context()),
                                                                   fleet.driver, day_number(from), day_number(to));
    return total ? hundredths_text(*total) : "too large";
  }
};

// Without a percentage of its own, an electric car takes 18 % up to 30,000.00 and 22 % above:
// 40,000.00 gives 5,400.00 + 2,200.00 = 7,600.00. Hydrogen takes 18 % over the whole value, the
// other cases 22 %, also when no fuel is known. A stored percentage replaces all this, even when
// it is 0. Half a cent rounds away from zero: 0.25 x 22 % = 0.055 becomes 0.06, and -0.25 gives
// -0.06.
TEST_F(FleetPrivateUse, YearlyAdditionOfAVehicle) {
  struct Case {
    const char* catalogue;
    const char* fuel;
    std::optional<const char*> percent;
    const char* yearly;
  } cases[] = {
      {"40000.00", "electric", std::nullopt, "7600.00"},
      {"40000.00", "hydrogen", std::nullopt, "7200.00"},
      {"40000.00", "petrol", std::nullopt, "8800.00"},
      {"40000.00", "electric", "0.12", "4800.00"},
      {"40000.00", "petrol", "0", "0.00"},
      {"25000.00", "electric", std::nullopt, "4500.00"},
      {"50000.00", "electric", std::nullopt, "9800.00"},
      {"12345.67", "", std::nullopt, "2716.05"},
      {"0.25", "diesel", std::nullopt, "0.06"},
      {"-0.25", "diesel", std::nullopt, "-0.06"},
      // Ten million times a value of 30 digits cannot be held.
      {"999999999999999999999999999999.00", "petrol", "10000000", "too large"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(yearly(c.catalogue, c.fuel, c.percent ? std::optional<std::string_view>(*c.percent) : std::nullopt), c.yearly)
        << c.catalogue << " " << c.fuel;
}

TEST_F(FleetPrivateUse, AdditionOfADriverOverASpan) {
  // Yearly 7,600.00 less 12 x 100.00: 6,400.00 a year.
  const std::uint64_t electric = fleet.vehicle("EL0001", {{"catalogue_value", amount("40000.00")},
                                                          {"fuel", fleet.choice("object", "fuel", "electric")}});
  assign(electric, validity("2025-01-01", "2025-12-31"), true, "100.00");
  // By days this would be 6,400.00 x 31 / 365 = 543.56; a full calendar month counts as a twelfth
  // instead.
  EXPECT_EQ(addition("2025-03-01", "2025-03-31"), "533.33");  // a twelfth
  EXPECT_EQ(addition("2025-03-01", "2025-03-15"), "263.01");  // 15 of 365 days
  EXPECT_EQ(addition("2025-01-01", "2025-12-31"), "6400.00");
  EXPECT_EQ(addition("2026-01-01", "2026-01-31"), "0.00");    // after the assignment
  // A vehicle whose addition cannot be held makes the driver's addition too large.
  const std::uint64_t beyond =
      fleet.vehicle("XX0001", {{"catalogue_value", amount("999999999999999999999999999999.00")},
                               {"addition_percentage", percentage("10000000")}});
  assign(beyond, validity("2027-01-01", "2027-12-31"));
  EXPECT_EQ(addition("2027-03-01", "2027-03-31"), "too large");
}

TEST_F(FleetPrivateUse, SharesByDaysUnlessAWholeMonthIsCovered) {
  const std::uint64_t first = fleet.vehicle("EL0001", {{"catalogue_value", amount("40000.00")},
                                                       {"fuel", fleet.choice("object", "fuel", "electric")}});
  const std::uint64_t second = fleet.vehicle("PT0001", {{"catalogue_value", amount("30000.00")},
                                                        {"fuel", fleet.choice("object", "fuel", "petrol")}});
  // A change of car on the 16th: two shares by days (7,600.00 x 15 / 365 and 6,600.00 x 15 / 365).
  assign(first, validity("2025-01-01", "2025-06-15"));
  assign(second, validity("2025-06-16", "2025-12-31"));
  // Each share is cut to whole cents before adding: 312.32 + 271.23 = 583.55, where cutting only
  // the sum would give 583.56.
  EXPECT_EQ(addition("2025-06-01", "2025-06-30"), hundredths_text(i128{760000} * 15 / 365 + i128{660000} * 15 / 365));
  // Starting on the 2nd: by days even over the whole month; private use false adds nothing.
  assign(first, validity("2028-02-02"));
  // Covers the whole month, so it would add a twelfth of 6,600.00, 550.00, if the flag were
  // ignored.
  assign(second, validity("2028-02-01"), false);
  EXPECT_EQ(addition("2028-02-01", "2028-02-29"), hundredths_text(i128{760000} * 28 / 366));
}

TEST_F(FleetPrivateUse, FebruaryOfALeapYear) {
  const std::uint64_t car = fleet.vehicle("PT0002", {{"catalogue_value", amount("30000.00")},
                                                     {"fuel", fleet.choice("object", "fuel", "petrol")}});
  assign(car, validity("2028-01-01", "2028-12-31"), true, "50.00");  // 6,600.00 - 600.00 = 6,000.00 a year
  EXPECT_EQ(addition("2028-02-01", "2028-02-29"), "500.00");
  // In a leap year 28 February is not the end of the month, so this span goes by days: 459.01.
  EXPECT_EQ(addition("2028-02-01", "2028-02-28"), hundredths_text(i128{600000} * 28 / 366));
  // A contribution above the addition gives nothing.
  const std::uint64_t cheap = fleet.vehicle("PT0003", {{"catalogue_value", amount("1000.00")}});
  fleet.insert("driver_assignment", {{"vehicle", ref(cheap)}, {"driver", ref(fleet.driver)}, {"valid", validity("2029-01-01")},
                                     {"private_use", yes()}, {"contribution", amount("700.00")}});
  EXPECT_EQ(addition("2029-01-01", "2029-01-31"), "0.00");
}

}  // namespace
}  // namespace tarnivel
