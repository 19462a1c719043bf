// The fleet on the release the product ships, as its roles use it: a company car with its
// lease, fuel, repairs, readings and driver, the costs and the private-use addition of a
// year, the contracts that run out, a service planned and the car sold.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"

namespace tarnivel::fleet_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

using boost::json::object;

using logic_test::rows_text;

class FleetInTheShippedRelease : public logic_test::ShippedTest {};

TEST_F(FleetInTheShippedRelease, ACompanyCarThroughItsYear) {
  const std::uint64_t daan = shop.made("owner", "relation", {{"kind", "employee"}, {"name", "Daan Visser"}, {"is_person", true}});
  const std::uint64_t car = shop.made("staff", "object", {{"kind", "vehicle"}, {"name", "Bestelbus"},
                                                     {"licence_plate", "VGK12B"}, {"fuel", "petrol"},
                                                     {"catalogue_value", "30000.00"}});
  EXPECT_EQ(shop.choice_of("object", car, "state"), "in_use");

  shop.made("staff", "vehicle_contract", {{"vehicle", car}, {"kind", "lease"}, {"monthly", "300.00"},
                                     {"valid", {{"from", "2024-01-01"}, {"to", "2099-12-31"}}}});
  shop.made("staff", "vehicle_service", {{"vehicle", car}, {"date", "2025-02-01"}, {"kind", "fuel"},
                                    {"description", "Tanken"}, {"cost", "60.00"}, {"state", "done"}});
  shop.made("staff", "vehicle_service", {{"vehicle", car}, {"date", "2025-03-01"}, {"kind", "repair"},
                                    {"description", "Remmen"}, {"cost", "200.00"}, {"state", "done"}});
  shop.made("staff", "odometer_reading", {{"vehicle", car}, {"date", "2025-01-05"}, {"value", 10'000'000'000}});
  shop.made("staff", "odometer_reading", {{"vehicle", car}, {"date", "2025-12-20"}, {"value", 12'345'678'900}});
  shop.made("staff", "driver_assignment", {{"vehicle", car}, {"driver", daan}, {"private_use", true},
                                      {"contribution", "0.00"}, {"valid", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}}});

  // The lease of a year is 300.00 x 365 x 12 / 365.2425; 2,345 km driven.
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "cost_per_vehicle", {{"from", "2025-01-01"}, {"to", "2025-12-31"}})),
            "[[" + std::to_string(car) + R"(,"60.00","200.00","3597.60","3857.60",2345,"1.65"]])");
  // The lease runs, and is listed once its end falls within the horizon.
  EXPECT_EQ(shop.choice_of("vehicle_contract", shop.rows("vehicle_contract").front().id, "state"), "running");
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "contracts_expiring", {{"until", "2099-12-31"}})),
            "[[" + std::to_string(car) + R"(,"lease",null,"2099-12-31","300.00"]])");
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "contracts_expiring", {{"until", "2099-12-30"}})), "[]");
  // 22 % of the catalogue value of a petrol car, the whole year.
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "private_use_addition", {{"year", 2025}})),
            "[[" + std::to_string(daan) + "," + std::to_string(car) + R"(,"30000.00","6600.00",365,"0.00","6600.00"]])");

  auto planned = shop.run("staff", "plan_service", car, {{"date", "2026-04-01"}, {"kind", "inspection"}});
  ASSERT_TRUE(planned) << answer_text(planned);
  const std::uint64_t service = shop.rows("vehicle_service").back().id;
  EXPECT_EQ(shop.choice_of("vehicle_service", service, "state"), "planned");
  EXPECT_EQ(shop.choice_of("vehicle_service", service, "kind"), "inspection");
  EXPECT_EQ(shop.cell_of("vehicle_service", service, "vehicle"), Value(Value::Reference{car}));

  auto sold = shop.run("bookkeeper", "sell_vehicle", car);
  ASSERT_TRUE(sold) << answer_text(sold);
  EXPECT_EQ(shop.choice_of("object", car, "state"), "sold");
  EXPECT_EQ(shop.choice_of("vehicle_service", service, "state"), "cancelled");
}

}  // namespace
}  // namespace tarnivel::fleet_product_release_test
