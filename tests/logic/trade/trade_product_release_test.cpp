// The trade and production modules over the release the product ships, with the whole
// registry: bread baked from flour in stock through a production order's work orders,
// then costed and checked against the work centre's load, and valued at what its
// production cost; flour of two lots taken by
// two lines of one bill; by-products that would take more than the whole cost.
#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::trade_product_release_test {
namespace {

using namespace stock_test;

using release_test::product_release_text;

// A bakery's store with its opening and production stock, on the shipped release.
struct Bakery {
  Books books{MODULES, product_release_text()};
  std::uint64_t warehouse = 0, store = 0, opening = 0;
  Bakery() {
    books.settings({{"name", text("Bakkerij")}});
    warehouse = books.insert("warehouse", {{"code", code("HQ")}, {"name", text("Bakkerij")}, {"main", yes()}});
    store = location("STORE", "internal");
    opening = location("OPEN", "inventory");
  }
  std::uint64_t location(const char* code_text, const char* usage) {
    return books.insert("location", {{"warehouse", ref(warehouse)}, {"code", code(code_text)}, {"name", text(code_text)},
                                     {"usage", books.choice("location", "usage", usage)}});
  }
  std::uint64_t product(const char* name, Value cost, const char* tracking = "none") {
    return books.insert("product", {{"name", text(name)}, {"stock", yes()}, {"cost", std::move(cost)},
                                    {"costing", books.choice("product", "costing", "fifo")},
                                    {"tracking", books.choice("product", "tracking", tracking)}});
  }
  // Opening stock in the store, of a lot when one is given.
  void open_with(std::uint64_t product_id, const char* quantity, Value lot = Value()) {
    books.insert("stock_move", {{"kind", books.choice("stock_move", "kind", "opening")},
                                {"state", books.choice("stock_move", "state", "done")}, {"date", day("2026-03-01")},
                                {"product", ref(product_id)}, {"quantity", qty(quantity)}, {"from", ref(opening)},
                                {"to", ref(store)}, {"unit_cost", price("1.20")}, {"lot", std::move(lot)}});
  }
  std::uint64_t order(std::uint64_t product_id, const char* quantity) {
    return books.insert("production_order", {{"product", ref(product_id)}, {"quantity", qty(quantity)},
                                             {"planned", day("2026-03-10")}, {"components_from", ref(store)},
                                             {"finished_to", ref(store)}});
  }
  // The quantities of the store's levels of the lot, each followed by ";".
  std::string held_of_lot(std::uint64_t lot) {
    const Table levels = books.table("stock_level").table;
    std::string held;
    for (const Row& level : books.rows("stock_level"))
      if (cell(levels, level, "location") == ref(store) && cell(levels, level, "lot") == ref(lot))
        held += decimal(cell(levels, level, "quantity")) + ";";
    return held;
  }
};

TEST(TradeInTheProductRelease, BreadIsBakedFromFlourInStockAndReported) {
  Bakery bakery;
  Books& books = bakery.books;
  const std::uint64_t store = bakery.store;
  const std::uint64_t flour = bakery.product("Meel", price("1.20"));
  const std::uint64_t bread = bakery.product("Brood", Value());
  bakery.open_with(flour, "100");

  const std::uint64_t bom = books.insert("bom", {{"product", ref(bread)}, {"quantity", qty("10")}});
  books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("5")}});
  const std::uint64_t oven = books.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("60")}});
  books.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"work_centre", ref(oven)},
                             {"duration", Value::Duration{1800}}});

  const std::uint64_t order = bakery.order(bread, "20");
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
  const std::uint64_t flour = bakery.product("Meel", price("1.20"));
  const std::uint64_t bread = bakery.product("Brood", Value());
  bakery.open_with(flour, "100");
  const std::uint64_t bom = books.insert("bom", {{"product", ref(bread)}, {"quantity", qty("10")}});
  books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("5")}});
  const std::uint64_t oven = books.insert("work_centre", {{"name", text("Oven")}, {"cost_per_hour", price("60")}});
  books.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"work_centre", ref(oven)},
                             {"duration", Value::Duration{1800}}});
  const std::uint64_t order = bakery.order(bread, "20");
  ASSERT_TRUE(books.run("confirm_production", order));
  ASSERT_TRUE(books.run("plan_work", order));
  auto produced = books.run("produce", order);
  ASSERT_TRUE(produced) << body(produced.error());

  const Table layers = books.table("valuation_layer").table;
  std::vector<std::string> bread_layers;
  for (const Row& layer : books.rows("valuation_layer"))
    if (cell(layers, layer, "product") == ref(bread))
      bread_layers.push_back(decimal(cell(layers, layer, "quantity")) + " at " + decimal(cell(layers, layer, "unit_cost")) +
                             " = " + decimal(cell(layers, layer, "value")));
  EXPECT_EQ(bread_layers, (std::vector<std::string>{"20 at 3.60 = 72.00"}));
  EXPECT_EQ(decimal(books.cell_of("product", bread, "cost")), "3.60");
  EXPECT_EQ(decimal(books.cell_of("production_order", order, "cost")), "72.00");
}

TEST(TradeInTheProductRelease, LinesShareTheLotsAndByProductsNoMoreThanTheCost) {
  // Flour in two lots, taken by two lines of one bill: the second line takes what the
  // first one left, and a shortfall is named before the stock ledger meets a lotless move.
  Bakery bakery;
  Books& books = bakery.books;
  const std::uint64_t flour = bakery.product("Meel", price("1.20"), "lot");
  const std::uint64_t bread = bakery.product("Brood", Value());
  const std::uint64_t early = books.insert("lot", {{"product", ref(flour)}, {"number", code("A")}, {"expiry", day("2026-04-01")}});
  const std::uint64_t late = books.insert("lot", {{"product", ref(flour)}, {"number", code("B")}, {"expiry", day("2026-05-01")}});
  bakery.open_with(flour, "3", ref(early));
  bakery.open_with(flour, "5", ref(late));
  const std::uint64_t bom = books.insert("bom", {{"product", ref(bread)}, {"quantity", qty("1")}});
  books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("2")}});
  books.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("2")}});

  const std::uint64_t two = bakery.order(bread, "1");
  ASSERT_TRUE(books.run("confirm_production", two));
  auto produced = books.run("produce", two);
  ASSERT_TRUE(produced) << body(produced.error());
  EXPECT_EQ(bakery.held_of_lot(early), "0;");
  EXPECT_EQ(bakery.held_of_lot(late), "4;");

  const std::uint64_t more = bakery.order(bread, "2");
  ASSERT_TRUE(books.run("confirm_production", more));
  auto short_of = books.run("produce", more);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(body(short_of.error()),
            R"({"code":"invalid","params":{"why":"not enough of Meel in its lots here: 4 short"},"column":"quantity"})");
  EXPECT_EQ(bakery.held_of_lot(late), "4;");

  // The by-products' shares of the bill's cost stay within the whole.
  const std::uint64_t bran = bakery.product("Zemelen", Value());
  books.insert("bom_byproduct", {{"bom", ref(bom)}, {"product", ref(bran)}, {"cost_share", fraction("0.6")}});
  const FoundTable byproducts = books.table("bom_byproduct");
  auto w = books.write();
  add_row(w, byproducts.number, make_row(byproducts.table, {{"bom", ref(bom)}, {"product", ref(flour)},
                                                            {"cost_share", fraction("0.5")}}));
  auto above = books.commit_answer(std::move(w));
  ASSERT_FALSE(above);
  EXPECT_EQ(body(above.error()),
            R"({"code":"invalid","params":{"type":"Percentage","why":"the by-products' cost shares add up to more than the whole"},)"
            R"("column":"cost_share"})");
}

}  // namespace
}  // namespace tarnivel
