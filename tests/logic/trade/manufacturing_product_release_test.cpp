// Manufacturing on the release the product ships, worked by its staff as a client works
// it: a bill of bread costed, an order baked step by step through its work orders and
// taken apart again, and an order cancelled before it started.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::manufacturing_product_release_test {
namespace {

using logic_test::ShippedShop;

// A bakery with flour in its store, bread on a bill of ten loaves from five kilos of flour
// and half an hour in the oven at 60.00 an hour.
struct Bakehouse : ShippedShop {
  std::uint64_t flour = 0, bread = 0, bom = 0, oven = 0;

  Bakehouse() {
    flour = made("product", {{"name", "Meel"}, {"stock", true}, {"costing", "fifo"}, {"cost", "1.20"}});
    bread = made("product", {{"name", "Brood"}, {"stock", true}, {"costing", "fifo"}});
    opening(flour, "100", "1.20");
    bom = made("bom", {{"product", bread}, {"quantity", "10"}});
    made("bom_line", {{"bom", bom}, {"product", flour}, {"quantity", "5"}});
    oven = made("work_centre", {{"name", "Oven"}, {"cost_per_hour", "60"}});
    made("operation", {{"bom", bom}, {"name", "Bakken"}, {"work_centre", oven}, {"duration", 1800}});
  }
  std::uint64_t order(const char* quantity) {
    return made("production_order", {{"product", bread}, {"quantity", quantity}, {"planned", "2026-03-10"},
                                     {"components_from", store()}, {"finished_to", store()}});
  }
  // "product quantity;" of the store's levels.
  std::string held() {
    std::string out;
    for (std::uint64_t level : where("stock_level", "location", store())) {
      const boost::json::value row = seen("stock_level", level);
      out += std::string(seen("product", row.at("product").to_number<std::uint64_t>()).at("name").as_string()) + " " +
             std::string(row.at("quantity").as_string()) + ";";
    }
    return out;
  }
};

TEST(ManufacturingInTheShippedRelease, ABillIsCostedPerBatchAndPerUnit) {
  Bakehouse bakery;
  EXPECT_EQ(bakery.report_rows("bom_cost", {{"bom", bakery.bom}}),
            "[[" + std::to_string(bakery.flour) + R"(,null,"5","1.20","6.00"],)" +
                R"([null,"Bakken","0.5","60.00","30.00"],[null,null,"10",null,"36.00"],[null,null,"1","3.60",null]])");
}

TEST(ManufacturingInTheShippedRelease, AnOrderIsBakedStepByStepAndTakenApartAgain) {
  Bakehouse bakery;
  const std::uint64_t order = bakery.order("20");
  bakery.act("confirm_production", order);
  const auto steps = bakery.where("work_order", "production", order);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(bakery.seen("work_order", steps[0]).at("expected_duration"), 3600);

  bakery.act("start_production", order);
  EXPECT_EQ(bakery.choice_of("production_order", order, "state"), "in_progress");
  EXPECT_EQ(bakery.choice_of("work_order", steps[0], "state"), "ready");
  bakery.act("start_work", steps[0]);
  EXPECT_EQ(bakery.choice_of("work_order", steps[0], "state"), "in_progress");
  EXPECT_TRUE(bakery.seen("production_order", order).at("started").is_string());
  bakery.act("finish_work", steps[0]);
  EXPECT_EQ(bakery.choice_of("work_order", steps[0], "state"), "done");
  EXPECT_TRUE(bakery.seen("work_order", steps[0]).at("finished").is_string());
  EXPECT_TRUE(bakery.seen("work_order", steps[0]).at("duration").is_number());

  bakery.act("produce", order);
  bakery.act("close_production", order);
  EXPECT_EQ(bakery.choice_of("production_order", order, "state"), "done");
  EXPECT_EQ(bakery.held(), "Meel 90;Brood 20;");

  // Five of the loaves taken apart: their flour comes back to the store.
  bakery.act("unbuild_order", order);
  const auto unbuilds = bakery.where("unbuild", "production", order);
  ASSERT_EQ(unbuilds.size(), 1u);
  const std::uint64_t unbuild = unbuilds[0];
  EXPECT_EQ(bakery.seen("unbuild", unbuild).at("quantity"), "20");
  EXPECT_EQ(bakery.choice_of("unbuild", unbuild, "state"), "draft");
  ASSERT_TRUE(bakery.changed("unbuild", unbuild, {{"quantity", "5"}}));
  bakery.act("process_unbuild", unbuild);
  EXPECT_EQ(bakery.choice_of("unbuild", unbuild, "state"), "done");
  EXPECT_EQ(bakery.held(), "Meel 92.5;Brood 15;");

  // A done unbuild is not set back by a write to be taken apart a second time.
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Enum","why":"done is set by process_unbuild"},"column":"state"})";
  auto back = bakery.change(bakery.role(), "unbuild", unbuild, {{"state", "draft"}});
  EXPECT_EQ(back ? "" : logic_test::answer_text(back), refused);
  auto again = bakery.run(bakery.role(), "process_unbuild", unbuild);
  EXPECT_EQ(again ? "" : logic_test::answer_text(again), R"({"code":"state","params":{},"column":null,"state":"done"})");
  EXPECT_EQ(bakery.choice_of("unbuild", unbuild, "state"), "done");
  EXPECT_EQ(bakery.held(), "Meel 92.5;Brood 15;");
}

TEST(ManufacturingInTheShippedRelease, ACancelledOrderStopsItsWork) {
  Bakehouse bakery;
  const std::uint64_t order = bakery.order("10");
  bakery.act("confirm_production", order);
  bakery.act("cancel_production", order);
  EXPECT_EQ(bakery.choice_of("production_order", order, "state"), "cancelled");
  for (std::uint64_t step : bakery.where("work_order", "production", order))
    EXPECT_EQ(bakery.choice_of("work_order", step, "state"), "cancelled");
  EXPECT_EQ(bakery.held(), "Meel 100;");
}

}  // namespace
}  // namespace tarnivel::manufacturing_product_release_test
