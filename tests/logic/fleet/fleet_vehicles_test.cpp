/*
 * Runs the actions assign_driver, plan_service and sell_vehicle on a car and checks the rows they
 * leave behind. An action is started by name with its parameters as JSON text, after which
 * driver_assignment, vehicle_service and the car's own row in object are read back. The car's
 * driver cell and its open assignment record the same fact twice, so assigning and selling are
 * checked on both. Refused parameters are compared as whole JSON bodies, which fixes the code, the
 * reason and the column named.
 */
#include "logic/fleet/fleet_vehicles.h"

#include <gtest/gtest.h>

#include "logic/fleet/fleet_fixture.h"

namespace tarnivel::fleet_vehicles_test {
namespace {

using namespace fleet_test;

class FleetVehicles : public ::testing::Test {
 protected:
  // Declared before eva, whose initialiser inserts through it; members are initialised in the
  // order of declaration.
  Fleet fleet;
  std::uint64_t eva = fleet.insert("relation", {{"name", text("Eva")}});

  // Gives "" on success and the error's body on refusal, so one comparison covers both outcomes.
  // The text in extra is pasted in unescaped after the from value, so it has to begin with a comma
  // and be valid JSON.
  std::string assign(std::uint64_t driver, std::string_view from, std::string_view extra = "") {
    const std::string params = R"({"driver": )" + std::to_string(driver) + R"(, "from": ")" + std::string(from) + "\"" +
                               std::string(extra) + "}";
    auto done = fleet.run("assign_driver", fleet.car, params);
    return done ? "" : body(done.error());
  }
  // "driver from..to" of the car's assignments, in id order.
  std::vector<std::string> assignments() {
    // The table is read whole, with no filter on vehicle: the result is the car's list because
    // these tests give assignments to no other vehicle.
    FoundTable t = fleet.table("driver_assignment");
    std::vector<std::string> out;
    for (const Row& row : fleet.rows("driver_assignment"))
      out.push_back(cell_words(cell(t.table, row, "driver")) + " " + cell_words(cell(t.table, row, "valid")));
    return out;
  }
};

TEST_F(FleetVehicles, AssigningADriverClosesTheRunningAssignment) {
  EXPECT_EQ(assign(fleet.driver, "2026-01-01"), "");
  // The open assignment is closed on the day before the new one begins: a start of 2026-03-01
  // gives an end of 2026-02-28. The end of a validity is thus its last day, not the day after.
  EXPECT_EQ(assign(eva, "2026-03-01", R"(, "private_use": true, "contribution": "75.00")"), "");
  EXPECT_EQ(assignments(), (std::vector<std::string>{ref_text(fleet.driver) + " 2026-01-01..2026-02-28",
                                                     ref_text(eva) + " 2026-03-01.."}));
  EXPECT_EQ(fleet.cell_of("object", fleet.car, "driver"), ref(eva));
  FoundTable t = fleet.table("driver_assignment");
  const Row latest = fleet.rows("driver_assignment").back();
  EXPECT_EQ(cell(t.table, latest, "private_use"), yes());
  EXPECT_EQ(money(cell(t.table, latest, "contribution")), "75.00");

  // Beginning on or before the open assignment's first day: refused, nothing changes.
  const std::string refused =
      R"({"code":"invalid","params":{"why":"an assignment begins after this day"},"column":"from"})";
  // Closing an assignment that began on 2026-03-01 for a successor of the same day would end it on
  // 2026-02-28, before its own start.
  EXPECT_EQ(assign(fleet.driver, "2026-03-01"), refused);
  EXPECT_EQ(assign(fleet.driver, "2026-02-15"), refused);
  EXPECT_EQ(assignments().size(), 2u);
  EXPECT_EQ(fleet.cell_of("object", fleet.car, "driver"), ref(eva));

  // private_use given as a text is no boolean: false.
  EXPECT_EQ(assign(fleet.driver, "2026-06-01", R"(, "private_use": "true")"), "");
  EXPECT_EQ(cell(t.table, fleet.rows("driver_assignment").back(), "private_use"), Value::Boolean{false});
  // Index 1 is still Eva's row, since the two refused calls added none; the accepted one is the
  // third and ends hers on 2026-05-31.
  EXPECT_EQ(assignments()[1], ref_text(eva) + " 2026-03-01..2026-05-31");

  // Both driver and from are absent, and the refusal names driver: it is the first of the two to
  // be reported.
  auto no_driver = fleet.run("assign_driver", fleet.car, "{}");
  ASSERT_FALSE(no_driver);
  EXPECT_EQ(body(no_driver.error()), R"({"code":"required","params":{},"column":"driver"})");
}

TEST_F(FleetVehicles, PlanningAService) {
  // One service is given a kind without a description and the other a description without a kind,
  // so each shows what fills the other's gap: the kind's word, and "maintenance".
  ASSERT_TRUE(fleet.run("plan_service", fleet.car, R"({"date": "2026-04-01", "kind": "repair"})"));
  ASSERT_TRUE(fleet.run("plan_service", fleet.car, R"({"date": "2026-05-01", "description": "Grote beurt"})"));
  FoundTable t = fleet.table("vehicle_service");
  const std::vector<Row> services = fleet.rows("vehicle_service");
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(cell(t.table, services[0], "description"), text("repair"));
  EXPECT_EQ(*enum_choice_of(t.table, services[0].values, "kind"), "repair");
  EXPECT_EQ(*enum_choice_of(t.table, services[0].values, "state"), "planned");
  EXPECT_EQ(cell(t.table, services[1], "description"), text("Grote beurt"));
  EXPECT_EQ(*enum_choice_of(t.table, services[1].values, "kind"), "maintenance");
  EXPECT_EQ(cell(t.table, services[1], "date"), day("2026-05-01"));

  // An unknown kind is refused, not replaced by the "maintenance" that a missing kind gets.
  auto misspelt = fleet.run("plan_service", fleet.car, R"({"date": "2026-04-01", "kind": "reparatie"})");
  ASSERT_FALSE(misspelt);
  EXPECT_EQ(body(misspelt.error()), R"({"code":"invalid","params":{"why":"a kind of service"},"column":"kind"})");
  auto no_date = fleet.run("plan_service", fleet.car, "{}");
  ASSERT_FALSE(no_date);
  EXPECT_EQ(body(no_date.error()), R"({"code":"required","params":{},"column":"date"})");
}

TEST_F(FleetVehicles, SellingEndsAssignmentsAndCancelsPlannedServices) {
  // Days are integers counted from the fixture's today, so the expected ranges hold on whatever
  // date the test runs. The two assignments adjoin: one ends at today - 100, the next begins at
  // today - 99.
  const std::int32_t today = fleet.today();
  fleet.insert("driver_assignment", {{"vehicle", ref(fleet.car)}, {"driver", ref(fleet.driver)},
                                     {"valid", Value::Validity{today - 400, today - 100}}});
  fleet.insert("driver_assignment", {{"vehicle", ref(fleet.car)}, {"driver", ref(eva)},
                                     {"valid", Value::Validity{today - 99, std::nullopt}}});
  const std::uint64_t planned = fleet.insert("vehicle_service", {{"vehicle", ref(fleet.car)},
                                                                 {"state", fleet.choice("vehicle_service", "state", "planned")}});
  // No state is given here, and the row reads as done afterwards: this is the service that selling
  // has to leave alone.
  const std::uint64_t done = fleet.insert("vehicle_service", {{"vehicle", ref(fleet.car)}});
  ASSERT_TRUE(fleet.run("sell_vehicle", fleet.car));
  EXPECT_EQ(fleet.choice_of("object", fleet.car, "state"), "sold");
  // The closed assignment keeps its end, and the open one gets today as its last day.
  EXPECT_EQ(assignments(), (std::vector<std::string>{ref_text(fleet.driver) + " " + cell_words(Value::Validity{today - 400, today - 100}),
                                                     ref_text(eva) + " " + cell_words(Value::Validity{today - 99, today})}));
  EXPECT_EQ(fleet.choice_of("vehicle_service", planned, "state"), "cancelled");
  EXPECT_EQ(fleet.choice_of("vehicle_service", done, "state"), "done");
  EXPECT_EQ(fleet.cell_of("object", fleet.car, "driver"), Value());

  // A sold vehicle is sold once.
  auto again = fleet.run("sell_vehicle", fleet.car);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
}

TEST_F(FleetVehicles, SellingOnTheFirstDayOfAnAssignment) {
  // The boundary case: selling ends an assignment on the day itself, not the day before as a new
  // driver does, so one begun today becomes a valid range of one day.
  fleet.insert("driver_assignment", {{"vehicle", ref(fleet.car)}, {"driver", ref(eva)},
                                     {"valid", Value::Validity{fleet.today(), std::nullopt}}});
  ASSERT_TRUE(fleet.run("sell_vehicle", fleet.car));
  EXPECT_EQ(assignments(), (std::vector<std::string>{ref_text(eva) + " " + cell_words(Value::Validity{fleet.today(), fleet.today()})}));
}

}  // namespace
}  // namespace tarnivel
