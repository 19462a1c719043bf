/*
 * Checks what the fleet module fills in when rows are written: a vehicle's odometer from its
 * readings, a contract's state from its period, and a service's cost from its purchase line. The
 * tests write through the fixture, which has the module active, and then read the derived cell
 * back. The last test takes the readings table out of the release and expects the stored values to
 * stay untouched.
 */
#include "logic/fleet/fleet_records.h"

#include <gtest/gtest.h>

#include "logic/fleet/fleet_fixture.h"

namespace tarnivel::fleet_records_test {
namespace {

using namespace fleet_test;

class FleetRecords : public ::testing::Test {
 protected:
  Fleet fleet;

  // Returns the id so that a test can later move or remove the reading.
  std::uint64_t reading(std::uint64_t vehicle, std::string_view date, std::int64_t kilometres) {
    return fleet.insert("odometer_reading", {{"vehicle", ref(vehicle)}, {"date", day(date)}, {"value", km(kilometres)}});
  }
  Value odometer(std::uint64_t vehicle) { return fleet.cell_of("object", vehicle, "odometer"); }
};

// The latest date decides, not the highest value, and on equal dates the highest id. The odometer
// is worked out again when a reading is added, removed or moved to another vehicle.
TEST_F(FleetRecords, TheOdometerFollowsTheLatestReading) {
  const std::uint64_t van = fleet.vehicle("VAN001");
  reading(fleet.car, "2026-03-01", 12000);
  const std::uint64_t later = reading(fleet.car, "2026-03-10", 12500);
  EXPECT_EQ(odometer(fleet.car), km(12500));
  const std::uint64_t same_day = reading(fleet.car, "2026-03-10", 12400);  // a higher id wins; it may go down
  EXPECT_EQ(odometer(fleet.car), km(12400));
  reading(fleet.car, "2026-02-01", 20000);  // earlier: no change
  EXPECT_EQ(odometer(fleet.car), km(12400));

  // Falls back to the other reading of 10 March, although the one of 1 February is higher.
  ASSERT_TRUE(fleet.remove("odometer_reading", same_day));
  EXPECT_EQ(odometer(fleet.car), km(12500));
  // Moving a reading touches two vehicles: the van gains 12,500 and the car drops back to its
  // reading of 1 March.
  ASSERT_TRUE(fleet.change("odometer_reading", later, {{"vehicle", ref(van)}}));
  EXPECT_EQ(odometer(van), km(12500));
  EXPECT_EQ(odometer(fleet.car), km(12000));

  // Without readings left the odometer stays where it was.
  ASSERT_TRUE(fleet.remove("odometer_reading", later));
  EXPECT_EQ(odometer(van), km(12500));
}

TEST_F(FleetRecords, ContractStatesFollowTheirDates) {
  struct Case {
    const char* name;
    // Periods are set relative to the fixture's today, so the outcome does not depend on the day
    // the test runs.
    Value valid;
    // Where the dates decide, this differs from the derived state, so a match proves that the
    // state was worked out and not just kept. A contract's last day still counts as running; an
    // ended contract, or one without a period, keeps its state.
    const char* state;  // as inserted
    const char* derived;
  } cases[] = {
      {"from tomorrow", Value::Validity{fleet.today() + 1, std::nullopt}, "running", "future"},
      {"ending today", Value::Validity{fleet.today() - 30, fleet.today()}, "future", "running"},
      {"ended yesterday", Value::Validity{fleet.today() - 30, fleet.today() - 1}, "running", "expired"},
      {"ended by hand", Value::Validity{fleet.today() - 30, fleet.today() + 30}, "ended", "ended"},
      {"no period", Value(), "future", "future"},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = fleet.insert("vehicle_contract", {{"vehicle", ref(fleet.car)}, {"valid", c.valid},
                                                               {"state", fleet.choice("vehicle_contract", "state", c.state)}});
    EXPECT_EQ(fleet.choice_of("vehicle_contract", id, "state"), c.derived) << c.name;
  }
}

TEST_F(FleetRecords, ServiceCostsComeFromTheirPurchaseLine) {
  const std::uint64_t line = fleet.insert("purchase_line", {{"net", amount("123.45")}});
  // No cost is given, so the line's net amount fills it in at the moment of inserting.
  const std::uint64_t service = fleet.insert("vehicle_service", {{"vehicle", ref(fleet.car)}, {"date", day("2026-03-02")},
                                                                 {"purchase_line", ref(line)}});
  EXPECT_EQ(money(fleet.cell_of("vehicle_service", service, "cost")), "123.45");
  // A later change of the line does not reach the service; a cost typed in stays.
  ASSERT_TRUE(fleet.change("purchase_line", line, {{"net", amount("200.00")}}));
  EXPECT_EQ(money(fleet.cell_of("vehicle_service", service, "cost")), "123.45");
  const std::uint64_t typed = fleet.insert("vehicle_service", {{"vehicle", ref(fleet.car)}, {"date", day("2026-03-02")},
                                                               {"cost", amount("10.00")}, {"purchase_line", ref(line)}});
  EXPECT_EQ(money(fleet.cell_of("vehicle_service", typed, "cost")), "10.00");
}

TEST(FleetRecordsRelease, WithoutOdometerReadingsNothingIsDerived) {
  std::string tables = kFleetTables;
  const std::size_t start = tables.find(R"("odometer_reading")");
  const std::size_t end = tables.find(R"("vehicle_contract")");
  // Erasing up to the next table's name also takes the comma in between, so the text stays valid
  // JSON.
  tables.erase(start, end - start);
  Fleet fleet(fleet_modules(), fleet_release_text(tables));
  // Starts in ten days and would become future if states were derived; here the default remains.
  const std::uint64_t id = fleet.insert("vehicle_contract", {{"vehicle", ref(fleet.car)},
                                                             {"valid", Value::Validity{fleet.today() + 10, std::nullopt}}});
  EXPECT_EQ(fleet.choice_of("vehicle_contract", id, "state"), "running");
  const std::uint64_t line = fleet.insert("purchase_line", {{"net", amount("5.00")}});
  // The cost stays at its default as well, though the line has a net amount of 5.00.
  const std::uint64_t service = fleet.insert("vehicle_service", {{"vehicle", ref(fleet.car)}, {"purchase_line", ref(line)}});
  EXPECT_EQ(money(fleet.cell_of("vehicle_service", service, "cost")), "0.00");
}

}  // namespace
}  // namespace tarnivel
