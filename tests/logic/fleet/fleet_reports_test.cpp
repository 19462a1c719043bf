/*
 * Runs the three fleet reports on stored rows and compares each result row as text, with cells
 * joined by bars and a dash for an empty cell. The report handlers are called directly with a
 * chosen day as today, so default periods are predictable. The fixture has no modules here, which
 * lets a test store states and dates that do not agree. Amounts per period are shared out by days.
 */
#include "logic/fleet/fleet_reports.h"

#include <gtest/gtest.h>

#include "logic/fleet/fleet_fixture.h"

namespace tarnivel::fleet_reports_test {
namespace {

using namespace fleet_test;

class FleetReports : public ::testing::Test {
 protected:
  // The inner braces are an empty span of modules. With the fleet module active, a contract stored
  // as running after its end would turn expired and the test of expiring contracts would lose its
  // first row.
  Fleet fleet{{}};

  void service(std::uint64_t vehicle, std::string_view date, std::string_view kind, std::string_view cost,
               std::string_view state = "done") {
    fleet.insert("vehicle_service", {{"vehicle", ref(vehicle)}, {"date", day(date)},
                                     {"kind", fleet.choice("vehicle_service", "kind", kind)}, {"cost", amount(cost)},
                                     {"state", fleet.choice("vehicle_service", "state", state)}});
  }
  std::uint64_t contract(std::uint64_t vehicle, Value valid, std::string_view monthly, std::string_view state = "running",
                         std::string_view kind = "lease") {
    return fleet.insert("vehicle_contract", {{"vehicle", ref(vehicle)}, {"valid", std::move(valid)},
                                             {"kind", fleet.choice("vehicle_contract", "kind", kind)},
                                             {"monthly", amount(monthly)},
                                             {"state", fleet.choice("vehicle_contract", "state", state)}});
  }
  // A failed report is recorded with its error text and gives an empty list, so the result is not
  // read when it holds no rows.
  std::vector<std::string> rows(ReportHandler handler, std::string_view today, std::string_view params) {
    auto result = fleet.report_on(handler, today, params);
    EXPECT_TRUE(result) << (result ? "" : body(result.error()));
    return result ? row_texts(*result) : std::vector<std::string>{};
  }
};

TEST_F(FleetReports, CostPerVehicle) {
  // This vehicle is marked as outside the fleet and the next object has no plate; neither may get
  // a row. The fixture's car leaves the mark empty and does count.
  const std::uint64_t spare = fleet.vehicle("SP0001", {{"fleet", Value::Boolean{false}}});
  const std::uint64_t loose = fleet.insert("object", {{"name", text("Aanhanger")}});  // no licence plate
  service(fleet.car, "2025-02-01", "fuel", "60.00");
  service(fleet.car, "2025-02-02", "charging", "15.00");
  service(fleet.car, "2025-03-01", "repair", "200.00");
  // Neither this planned repair nor the one of 31 December 2024 may reach the total; fuel and
  // charging share one column, 60.00 + 15.00 = 75.00.
  service(fleet.car, "2025-03-02", "repair", "999.00", "planned");
  service(fleet.car, "2024-12-31", "repair", "999.00");
  // Only the 365 days inside 2025 count. The result, 3,597.6098, is cut to 3,597.60 and not
  // rounded up.
  contract(fleet.car, validity("2024-01-01", "2025-12-31"), "300.00");  // 300.00 x 365 x 12 / 365.2425
  fleet.insert("odometer_reading", {{"vehicle", ref(fleet.car)}, {"date", day("2025-01-05")}, {"value", km(10000)}});
  fleet.insert("odometer_reading", {{"vehicle", ref(fleet.car)}, {"date", day("2025-12-20")},
                                    {"value", Value::Distance{12'345'678'900}}});
  // Falls after the year and must not raise the distance: 12,345.6789 - 10,000 gives 2,345 whole
  // kilometres.
  fleet.insert("odometer_reading", {{"vehicle", ref(fleet.car)}, {"date", day("2026-01-05")}, {"value", km(15000)}});
  // Without bounds the report takes the whole calendar year of today, so days after 1 June count
  // too. The cost per kilometre is 3,872.60 / 2,345 = 1.65.
  EXPECT_EQ(rows(cost_per_vehicle, "2025-06-01", "{}"),
            (std::vector<std::string>{ref_text(fleet.car) + " | 75.00 | 200.00 | 3597.60 | 3872.60 | 2345 | 1.65"}));
  (void)spare;
  (void)loose;

  // One reading in the span: no kilometres and no cost per kilometre.
  EXPECT_EQ(rows(cost_per_vehicle, "2025-06-01", R"({"from": "2025-12-01", "to": "2025-12-31"})"),
            (std::vector<std::string>{ref_text(fleet.car) + " | 0.00 | 0.00 | 305.55 | 305.55 | 0 | -"}));
}

// 1,000.00 / 2,345 is 0.4264, or 0.426 in tenths of a cent, which rounds to 0.43; dropping the
// last digit would give 0.42.
TEST_F(FleetReports, CostPerKilometreIsRoundedFromATenthOfACent) {
  service(fleet.car, "2025-03-01", "repair", "1000.00");
  fleet.insert("odometer_reading", {{"vehicle", ref(fleet.car)}, {"date", day("2025-01-05")}, {"value", km(10000)}});
  fleet.insert("odometer_reading", {{"vehicle", ref(fleet.car)}, {"date", day("2025-12-20")},
                                    {"value", Value::Distance{12'345'678'900}}});
  EXPECT_EQ(rows(cost_per_vehicle, "2025-06-01", "{}"),
            (std::vector<std::string>{ref_text(fleet.car) + " | 0.00 | 1000.00 | 0.00 | 1000.00 | 2345 | 0.43"}));
}

TEST_F(FleetReports, ContractsExpiring) {
  const std::uint64_t supplier = fleet.insert("relation", {{"name", text("Lease BV")}});
  // Stored first but expected last, which shows that the rows are sorted by end date and not by
  // id. Its end is the last day that the default horizon takes in.
  const std::uint64_t late = contract(fleet.car, validity("2025-01-01", "2026-02-28"), "300.00");
  const std::uint64_t insurance = contract(fleet.car, validity("2025-01-01", "2026-02-10"), "40.00", "running", "insurance");
  ASSERT_TRUE(fleet.change("vehicle_contract", insurance, {{"supplier", ref(supplier)}}));
  // Ends within the horizon but is left out for its state.
  contract(fleet.car, validity("2025-01-01", "2026-01-15"), "12.00", "expired");
  // One day past the default horizon; the contract after it has no end at all and so cannot
  // expire.
  contract(fleet.car, validity("2025-01-01", "2026-03-01"), "12.00");
  contract(fleet.car, validity("2025-01-01"), "12.00");
  // The report goes by the stored state and sets no lower limit on the end date, so this one is
  // still listed.
  const std::uint64_t passed = contract(fleet.car, validity("2024-01-01", "2024-12-31"), "9.00");  // still marked running
  // On 31 January: running contracts that end on or before 28 February, by end.
  EXPECT_EQ(rows(contracts_expiring, "2026-01-31", "{}"),
            (std::vector<std::string>{ref_text(fleet.car) + " | choice0 | - | 2024-12-31 | 9.00",
                                      ref_text(fleet.car) + " | choice1 | " + ref_text(supplier) + " | 2026-02-10 | 40.00",
                                      ref_text(fleet.car) + " | choice0 | - | 2026-02-28 | 300.00"}));
  // A given day replaces the default horizon and may lie before today; only the contract that
  // ended in 2024 qualifies.
  EXPECT_EQ(rows(contracts_expiring, "2026-01-31", R"({"until": "2025-06-30"})").size(), 1u);
  (void)late;
  (void)passed;
}

TEST_F(FleetReports, PrivateUseAdditionPerDriverAndVehicle) {
  // Two cars in 2025, changed in June, and a second driver; one assignment not private.
  const std::uint64_t second = fleet.vehicle("EL0002", {{"catalogue_value", amount("40000.00")},
                                                        {"fuel", fleet.choice("object", "fuel", "electric")}});
  // The fixture's car starts without a value or fuel, so both are set before its addition can be
  // computed.
  ASSERT_TRUE(fleet.change("object", fleet.car, {{"catalogue_value", amount("30000.00")},
                                                 {"fuel", fleet.choice("object", "fuel", "petrol")}}));
  const std::uint64_t eva = fleet.insert("relation", {{"name", text("Eva")}});
  auto assign = [&](std::uint64_t driver, std::uint64_t vehicle, Value valid, bool private_use, std::string_view monthly) {
    fleet.insert("driver_assignment", {{"vehicle", ref(vehicle)}, {"driver", ref(driver)}, {"valid", std::move(valid)},
                                       {"private_use", Value::Boolean{private_use}}, {"contribution", amount(monthly)}});
  };
  // Began in 2024, but only 1 January to 30 June falls in the year asked: 181 days. The next
  // assignment has no end and is cut at 31 December: 184 days.
  assign(fleet.driver, fleet.car, validity("2024-07-01", "2025-06-30"), true, "50.00");
  assign(fleet.driver, second, validity("2025-07-01"), true, "0.00");
  // Not private, so the second driver gets no row at all, not even one of 0.00.
  assign(eva, second, validity("2025-01-01", "2025-06-30"), false, "0.00");

  // Daan: 6,600.00 - 600.00 over 181 days plus 7,600.00 over 184 days of 365.
  const std::string addition = hundredths_text(i128{600000} * 181 / 365 + i128{760000} * 184 / 365);
  // The last column is the driver's total over both cars, 2,975.34 + 3,831.23 = 6,806.57, and it
  // is repeated on each row. The yearly amount before it stays that of a full year without
  // contribution, while the contribution is shared by days: 181 x 50.00 x 12 / 365 = 297.53.
  const std::string daan = ref_text(fleet.driver);
  EXPECT_EQ(rows(private_use_addition, "2026-02-01", R"({"year": 2025})"),
            (std::vector<std::string>{daan + " | " + ref_text(fleet.car) + " | 30000.00 | 6600.00 | 181 | " +
                                          hundredths_text(i128{181} * 5000 * 12 / 365) + " | " + addition,
                                      daan + " | " + ref_text(second) + " | 40000.00 | 7600.00 | 184 | 0.00 | " + addition}));
  // Without a year: today's, in which only the second car is driven.
  EXPECT_EQ(rows(private_use_addition, "2026-02-01", "{}").size(), 1u);
}

}  // namespace
}  // namespace tarnivel
