// Reservations beyond the range on the release the product ships: two reserved moves of
// 9 * 10^27 each leave the 128-bit range of the level's reserved quantity, so the second
// is refused as too large on its quantity, and the level keeps what it held instead of
// wrapping round to a negative reservation.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::stock_reservation_range_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedShop;

TEST(StockInTheShippedRelease, ReservationsBeyondTheRangeAreRefusedAsTooLarge) {
  ShippedShop shop;
  const std::uint64_t flour = shop.made("product", {{"name", "Meel"}, {"vat_code", shop.shipped("vat_code", "V21")},
                                                    {"stock", true}});
  const boost::json::object move{{"kind", "delivery"}, {"state", "reserved"}, {"date", "2026-03-06"},
                                 {"product", flour}, {"quantity", "9000000000000000000000000000"},
                                 {"from", shop.store()}, {"to", shop.location("shipping")}};
  auto reserved_in_store = [&] {
    for (std::uint64_t level : shop.where("stock_level", "product", flour))
      if (shop.cell_of("stock_level", level, "location") == Value(Value::Reference{shop.store()}))
        return shop.text_of("stock_level", level, "reserved");
    return std::string("no level");
  };
  const std::uint64_t far = shop.made("stock_move", move);
  EXPECT_EQ(reserved_in_store(), "9000000000000000000000000000");
  auto beyond = shop.insert(shop.role(), "stock_move", move);
  EXPECT_EQ(beyond ? "stored as " + std::to_string(id_of(beyond)) : answer_text(beyond),
            logic_test::too_large_text("quantity", "Quantity"));
  EXPECT_EQ(reserved_in_store(), "9000000000000000000000000000");
  auto removed = shop.remove(shop.role(), "stock_move", far);
  ASSERT_TRUE(removed) << answer_text(removed);
  EXPECT_EQ(reserved_in_store(), "0");
}

}  // namespace
}  // namespace tarnivel::stock_reservation_range_product_release_test
