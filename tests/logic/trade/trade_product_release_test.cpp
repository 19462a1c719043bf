// The trade and production modules over the release the product ships, with the whole
// registry: bread baked from flour in stock through a production order's work orders,
// then costed and checked against the work centre's load.
#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_sources.h"

namespace tarnivel::trade_product_release_test {
namespace {

using namespace stock_test;

std::string product_release_text() {
  auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  if (!assembled) throw std::runtime_error(assembled.error());
  return *assembled;
}

TEST(TradeInTheProductRelease, BreadIsBakedFromFlourInStockAndReported) {
  Books books(MODULES, product_release_text());
  books.settings({{"name", text("Bakkerij")}});
  const std::uint64_t warehouse = books.insert("warehouse", {{"code", code("HQ")}, {"name", text("Bakkerij")}, {"main", yes()}});
  auto location = [&](const char* code_text, const char* usage) {
    return books.insert("location", {{"warehouse", ref(warehouse)}, {"code", code(code_text)}, {"name", text(code_text)},
                                     {"usage", books.choice("location", "usage", usage)}});
  };
  const std::uint64_t store = location("STORE", "internal");
  const std::uint64_t opening = location("OPEN", "inventory");
  auto product = [&](const char* name, Value cost) {
    return books.insert("product", {{"name", text(name)}, {"stock", yes()}, {"cost", std::move(cost)},
                                    {"costing", books.choice("product", "costing", "fifo")}});
  };
  const std::uint64_t flour = product("Meel", price("1.20"));
  const std::uint64_t bread = product("Brood", Value());
  books.insert("stock_move", {{"kind", books.choice("stock_move", "kind", "opening")},
                              {"state", books.choice("stock_move", "state", "done")}, {"date", day("2026-03-01")},
                              {"product", ref(flour)}, {"quantity", qty("100")}, {"from", ref(opening)},
                              {"to", ref(store)}, {"unit_cost", price("1.20")}});

  const std::uint64_t bom = books.insert("bom", {{"product", ref(bread)}, {"quantity", qty("10")}});
  books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("5")}});
  const std::uint64_t oven = books.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("60")}});
  books.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"work_centre", ref(oven)},
                             {"duration", Value::Duration{1800}}});

  const std::uint64_t order = books.insert("production_order", {{"product", ref(bread)}, {"quantity", qty("20")},
                                                                {"planned", day("2026-03-10")},
                                                                {"components_from", ref(store)}, {"finished_to", ref(store)}});
  EXPECT_EQ(serial(books.cell_of("production_order", order, "number")), "PR2026-0001");
  EXPECT_EQ(books.cell_of("production_order", order, "bom"), ref(bom));

  ASSERT_TRUE(books.run("confirm_production", order));
  ASSERT_TRUE(books.run("plan_work", order));
  auto load = run_report(books.state, *books.engine, caller({}), "en", "work_centre_load", logic_test::parse_object("{}"));
  ASSERT_TRUE(load) << body(load.error());
  EXPECT_EQ(boost::json::serialize(load->at("rows")), "[[" + std::to_string(oven) + ",1,3600,0]]");

  auto produced = books.run("produce", order);
  ASSERT_TRUE(produced) << body(produced.error());
  EXPECT_EQ(decimal(books.cell_of("production_order", order, "produced")), "20");
  const Table levels = books.table("stock_level").table;
  std::string held;
  for (const Row& level : books.rows("stock_level"))
    if (cell(levels, level, "location") == ref(store))
      held += std::string(cell_text(books.cell_of("product", *reference_id(cell(levels, level, "product")), "name"))) +
              " " + decimal(cell(levels, level, "quantity")) + ";";
  EXPECT_EQ(held, "Meel 90;Brood 20;");

  auto cost = run_report(books.state, *books.engine, caller({}), "en", "production_cost",
                         logic_test::parse_object(R"({"production": )" + std::to_string(order) + "}"));
  ASSERT_TRUE(cost) << body(cost.error());
  EXPECT_EQ(boost::json::serialize(cost->at("rows").as_array()[0]), R"(["Component","12.00","12.00"])");

  ASSERT_TRUE(books.run("close_production", order));
  EXPECT_EQ(books.choice_of("production_order", order, "state"), "done");
  auto card = run_report(books.state, *books.engine, caller({}), "en", "allergen_card", logic_test::parse_object("{}"));
  ASSERT_TRUE(card) << body(card.error());
  EXPECT_EQ(card->at("columns").as_array().size(), 15u);
}

}  // namespace
}  // namespace tarnivel
