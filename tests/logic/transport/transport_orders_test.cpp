// Numbering of transport orders at commit: yearly series by the local loading date.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/transport_fixture.h"

namespace tarnivel::transport_orders_test {
namespace {

using namespace transport_test;

TEST(TransportOrders, AreNumberedByTheLocalYearOfLoadingAndKeepTheirNumbers) {
  Depot depot;
  const FoundTable orders = depot.table("transport_order");
  auto w = depot.write();
  const std::uint64_t first = add_row(w, orders.number, make_row(orders.table, {{"load_at", when("2026-03-02T08:00:00Z")}}));
  const std::uint64_t second = add_row(w, orders.number, make_row(orders.table, {{"load_at", when("2026-05-02T08:00:00Z")}}));
  // 23:30 UTC on New Year's Eve is already 1 January in Amsterdam.
  const std::uint64_t new_year = add_row(w, orders.number, make_row(orders.table, {{"load_at", when("2026-12-31T23:30:00Z")}}));
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  EXPECT_EQ(serial(depot.cell_of("transport_order", first, "number")), "TR2026-0001");
  EXPECT_EQ(serial(depot.cell_of("transport_order", second, "number")), "TR2026-0002");
  EXPECT_EQ(serial(depot.cell_of("transport_order", new_year, "number")), "TR2027-0001");

  ASSERT_TRUE(depot.change("transport_order", first, {{"load_at", when("2027-02-01T08:00:00Z")}}));
  EXPECT_EQ(serial(depot.cell_of("transport_order", first, "number")), "TR2026-0001");

  const std::uint64_t undated = depot.insert("transport_order", {});
  const std::string year = std::to_string(civil_from_day(depot.today()).year);
  EXPECT_EQ(serial(depot.cell_of("transport_order", undated, "number")).substr(0, 7), "TR" + year + "-");
}

}  // namespace
}  // namespace tarnivel
