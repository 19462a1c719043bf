// The trade and production modules over the release the product ships, with the whole
// registry: bread baked from flour in stock through a production order's work orders,
// valued at what its production cost, then costed and checked against the work
// centre's load.
#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::trade_product_release_test {
namespace {

using namespace stock_test;

using release_test::product_release_text;

// Flour in stock at 1.20 a kilo (first in, first out); bread baked by the ten from five
// kilos of flour in half an hour of an oven that costs 60.00 an hour; an order for 20.
struct Bakery {
  Books books{MODULES, product_release_text()};
  std::uint64_t warehouse = 0, store = 0, flour = 0, bread = 0, bom = 0, oven = 0, order = 0;

  Bakery() {
    books.settings({{"name", text("Bakkerij")}});
    warehouse = books.insert("warehouse", {{"code", code("HQ")}, {"name", text("Bakkerij")}, {"main", yes()}});
    store = location("STORE", "internal");
    const std::uint64_t opening = location("OPEN", "inventory");
    flour = product("Meel", price("1.20"));
    bread = product("Brood", Value());
    books.insert("stock_move", {{"kind", books.choice("stock_move", "kind", "opening")},
                                {"state", books.choice("stock_move", "state", "done")}, {"date", day("2026-03-01")},
                                {"product", ref(flour)}, {"quantity", qty("100")}, {"from", ref(opening)},
                                {"to", ref(store)}, {"unit_cost", price("1.20")}});
    bom = books.insert("bom", {{"product", ref(bread)}, {"quantity", qty("10")}});
    books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("5")}});
    oven = books.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("60")}});
    books.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"work_centre", ref(oven)},
                               {"duration", Value::Duration{1800}}});
    order = books.insert("production_order", {{"product", ref(bread)}, {"quantity", qty("20")},
                                              {"planned", day("2026-03-10")},
                                              {"components_from", ref(store)}, {"finished_to", ref(store)}});
  }

  std::uint64_t location(const char* code_text, const char* usage) {
    return books.insert("location", {{"warehouse", ref(warehouse)}, {"code", code(code_text)}, {"name", text(code_text)},
                                     {"usage", books.choice("location", "usage", usage)}});
  }
  std::uint64_t product(const char* name, Value cost) {
    return books.insert("product", {{"name", text(name)}, {"stock", yes()}, {"cost", std::move(cost)},
                                    {"costing", books.choice("product", "costing", "fifo")}});
  }
};

TEST(TradeInTheProductRelease, BreadIsBakedFromFlourInStockAndReported) {
  Bakery bakery;
  Books& books = bakery.books;
  const std::uint64_t store = bakery.store, bom = bakery.bom, oven = bakery.oven, order = bakery.order;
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

// The stock commit hook values the bread that a production brings out at what the
// production cost: the flour it consumed (10 kilos at 1.20) and the oven's hour (60.00),
// 72.00 for 20 loaves; the order's cost grows by the same value.
TEST(TradeInTheProductRelease, ProducedBreadIsValuedAtItsProductionCost) {
  Bakery bakery;
  Books& books = bakery.books;
  ASSERT_TRUE(books.run("confirm_production", bakery.order));
  ASSERT_TRUE(books.run("plan_work", bakery.order));
  auto produced = books.run("produce", bakery.order);
  ASSERT_TRUE(produced) << body(produced.error());

  const Table layers = books.table("valuation_layer").table;
  std::vector<std::string> bread_layers;
  for (const Row& layer : books.rows("valuation_layer"))
    if (cell(layers, layer, "product") == ref(bakery.bread))
      bread_layers.push_back(decimal(cell(layers, layer, "quantity")) + " at " + decimal(cell(layers, layer, "unit_cost")) +
                             " = " + decimal(cell(layers, layer, "value")));
  EXPECT_EQ(bread_layers, (std::vector<std::string>{"20 at 3.60 = 72.00"}));
  EXPECT_EQ(decimal(books.cell_of("product", bakery.bread, "cost")), "3.60");
  EXPECT_EQ(decimal(books.cell_of("production_order", bakery.order, "cost")), "72.00");
}

}  // namespace
}  // namespace tarnivel
