/*
 * Covers taking finished products apart again: unbuild_order proposes an unbuild from a done
 * production order, and process_unbuild turns an unbuild into stock moves. What comes back follows
 * the order's consumption moves if the unbuild names an order, and otherwise the product's bill.
 * Workshop builds the orders, past moves and unbuilds, and its moves helper writes the resulting
 * stock moves as one line of text, so that a single comparison checks kind, product, quantity,
 * cost and order together.
 */
#include "logic/trade/manufacturing_unbuild.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_unbuild_test {
namespace {

using namespace trade_test;

// One finished product and two components. The components' prices differ from the unit costs used
// in the tests, so it shows which of the two a move was given.
struct Workshop {
  Plant plant;
  std::uint64_t chair = 0, wood = 0, glue = 0;
  Workshop() {
    chair = plant.product("Stoel");
    // Components that keep no stock: the stock ledger leaves their moves' unit costs alone.
    wood = plant.product("Hout", price("2.50"), "none", false);
    glue = plant.product("Lijm", price("0.75"), "none", false);
  }
  std::uint64_t order_id() { return plant.table("production_order").number; }
  // The ordered quantity is 10 whatever was produced, so a test with another produced quantity
  // shows which of the two is used.
  std::uint64_t done_order(std::string_view produced, Value lot = Value()) {
    return plant.insert("production_order",
                        {{"product", ref(chair)}, {"quantity", qty("10")}, {"produced", qty(produced)},
                         {"state", plant.choice("production_order", "state", "done")},
                         {"components_from", ref(plant.storage)}, {"finished_to", ref(plant.storage)},
                         {"lot", std::move(lot)}});
  }
  // By default this is a finished consumption move, the sort that counts as consumed. State and
  // kind can be changed to write moves that must be passed over.
  void consumed(std::uint64_t order, std::uint64_t product, std::string_view quantity, Value unit_cost,
                std::string_view state = "done", std::string_view kind = "consumption") {
    plant.insert("stock_move", {{"kind", plant.choice("stock_move", "kind", kind)},
                                {"state", plant.choice("stock_move", "state", state)},
                                {"date", day("2026-03-02")}, {"product", ref(product)}, {"quantity", qty(quantity)},
                                {"done_quantity", qty(quantity)}, {"from", ref(plant.storage)},
                                {"to", ref(plant.production)}, {"unit_cost", std::move(unit_cost)},
                                {"source", any(plant.table("production_order").number, order)}});
  }
  // Without a production order the reference stays null, and the bill then decides what comes
  // back.
  std::uint64_t unbuild(std::string_view quantity, Value production = Value()) {
    return plant.insert("unbuild", {{"product", ref(chair)}, {"quantity", qty(quantity)}, {"date", day("2026-03-05")},
                                    {"production", std::move(production)}});
  }
  // The unbuild's moves as "kind product quantity" lines in id order, the components
  // coming back with " @unit_cost". The finished product's move is valued by the stock
  // ledger at the commit, so its unit cost is not the unbuild's.
  std::string moves(std::uint64_t unbuild_id) {
    const Table table = plant.table("stock_move").table;
    std::string out;
    // The moves are found by their source, which is the unbuild itself, so the order's earlier
    // consumption moves stay out of the text.
    for (const Row& move : plant.rows_where("stock_move", "source", any(plant.table("unbuild").number, unbuild_id))) {
      auto name = plant.cell_of("product", *reference_id(cell(table, move, "product")), "name");
      const std::string kind = plant.choice_of("stock_move", move.id, "kind");
      out += kind + " " + std::string(cell_text(name)) + " " + decimal(cell(table, move, "quantity"));
      if (kind == "production") out += " @" + decimal(cell(table, move, "unit_cost"));
      out += ";";
    }
    return out;
  }
};

TEST(Unbuilding, AnUnbuildOrderProposesToTakeTheOutputApart) {
  Workshop shop;
  const std::uint64_t lot = shop.plant.insert("lot", {{"product", ref(shop.chair)}, {"number", code("S1")}});
  const std::uint64_t order = shop.done_order("7", ref(lot));
  ASSERT_TRUE(shop.plant.run("unbuild_order", order));
  auto made = shop.plant.rows_where("unbuild", "production", ref(order));
  ASSERT_EQ(made.size(), 1u);
  const std::uint64_t id = made[0].id;
  EXPECT_EQ(shop.plant.cell_of("unbuild", id, "product"), ref(shop.chair));
  // The proposal takes the 7 that were produced, not the 10 ordered.
  EXPECT_EQ(shop.plant.text_of("unbuild", id, "quantity"), "7");
  EXPECT_EQ(shop.plant.cell_of("unbuild", id, "lot"), ref(lot));
  EXPECT_EQ(shop.plant.choice_of("unbuild", id, "state"), "draft");
  EXPECT_TRUE(shop.plant.cell_of("unbuild", id, "date").is<Value::Date>());
  // Only the prefix is compared, because the proposal is dated by the command and the rest of the
  // number depends on that date.
  EXPECT_EQ(serial(shop.plant.cell_of("unbuild", id, "number")).substr(0, 3), "DEM");
}

TEST(Unbuilding, ComponentsComeBackInProportionAtTheCostTheyWereConsumedAt) {
  Workshop shop;
  const std::uint64_t order = shop.done_order("10");
  // Two consumptions of one product become one returning move: 12 + 8 = 20, and half of it comes
  // back because 5 of the 10 produced are taken apart. The unit cost is the later move's 2.10, not
  // the average of 2.04.
  shop.consumed(order, shop.wood, "12", price("2.00"));
  shop.consumed(order, shop.wood, "8", price("2.10"));
  // Neither glue move counts: the first is still a draft, the second is a production move and not
  // a consumption.
  shop.consumed(order, shop.glue, "5", price("1.00"), "draft");
  shop.consumed(order, shop.glue, "5", price("1.00"), "done", "production");
  const std::uint64_t unbuild = shop.unbuild("5", ref(order));
  auto processed = shop.plant.run("process_unbuild", unbuild);
  ASSERT_TRUE(processed) << body(processed.error());
  EXPECT_EQ(shop.moves(unbuild), "consumption Stoel 5;production Hout 10 @2.10;");

  // Here 3 were produced, so unbuilding 1 returns a third of each component: 0.3333333333 of 1 and
  // 0.6666666667 of 2. Going by the ordered 10 would give a tenth.
  const std::uint64_t third = shop.done_order("3");
  // A consumption without a unit cost comes back at 0.00. The product's own price of 2.50 is not
  // used in its place.
  shop.consumed(third, shop.wood, "1", Value());
  shop.consumed(third, shop.glue, "2", price("0.50"));
  const std::uint64_t one = shop.unbuild("1", ref(third));
  ASSERT_TRUE(shop.plant.run("process_unbuild", one));
  EXPECT_EQ(shop.moves(one), "consumption Stoel 1;production Hout 0.3333333333 @0.00;production Lijm 0.6666666667 @0.50;");

  // Nothing produced: every consumed component comes back whole.
  const std::uint64_t none = shop.done_order("0");
  shop.consumed(none, shop.wood, "4", price("3"));
  // There is no produced quantity to divide by, so the unbuild's own quantity of 1 plays no part
  // in the 4 wood that return.
  const std::uint64_t all = shop.unbuild("1", ref(none));
  ASSERT_TRUE(shop.plant.run("process_unbuild", all));
  EXPECT_EQ(shop.moves(all), "consumption Stoel 1;production Hout 4 @3.00;");
}

TEST(Unbuilding, WithoutAnOrderTheBillSaysWhatComesBackAtTheComponentsCost) {
  Workshop shop;
  const std::uint64_t bom = shop.plant.insert("bom", {{"product", ref(shop.chair)}, {"quantity", qty("2")}});
  shop.plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(shop.glue)}, {"quantity", qty("1")}});
  shop.plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(shop.wood)}, {"quantity", qty("3")}});
  shop.plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(shop.glue)}, {"quantity", qty("0")}});
  // The bill makes 2 and 4 are taken apart, so its 3 wood become 6, valued at the product's own
  // 2.50 since there is no consumption to take a cost from.
  const std::uint64_t unbuild = shop.unbuild("4");
  ASSERT_TRUE(shop.plant.run("process_unbuild", unbuild));
  // Glue's later line (0) wins and brings nothing back.
  EXPECT_EQ(shop.moves(unbuild), "consumption Stoel 4;production Hout 6 @2.50;");
  const Table table = shop.plant.table("stock_move").table;
  for (const Row& move : shop.plant.rows_where("stock_move", "source", any(shop.plant.table("unbuild").number, unbuild))) {
    // Each move must run between storage and production: what goes into storage comes from
    // production, and the finished product goes the other way. The unbuild names neither place, so
    // both are filled in for it.
    EXPECT_EQ(cell(table, move, "from"), ref(cell(table, move, "to") == ref(shop.plant.storage) ? shop.plant.production
                                                                                                 : shop.plant.storage));
  }

  // A product without a bill can still be unbuilt. Only the product itself is used up and nothing
  // comes back.
  const std::uint64_t lone = shop.plant.product("Kruk");
  const std::uint64_t bare = shop.plant.insert("unbuild", {{"product", ref(lone)}, {"quantity", qty("1")},
                                                           {"date", day("2026-03-05")}});
  ASSERT_TRUE(shop.plant.run("process_unbuild", bare));
  EXPECT_EQ(shop.moves(bare), "consumption Kruk 1;");
}

TEST(Unbuilding, RefusesANonPositiveQuantityAndWritesNothing) {
  Workshop shop;
  // Zero and below get the same refusal as a quantity that was never filled in.
  for (const char* quantity : {"0", "-1"}) {
    const std::uint64_t unbuild = shop.unbuild(quantity);
    EXPECT_EQ(shop.plant.refusal("process_unbuild", unbuild), R"({"code":"required","params":{},"column":"quantity"})");
  }
  // The whole table is checked, not just these unbuilds' moves. That works because Workshop itself
  // inserts only products.
  EXPECT_TRUE(shop.plant.rows("stock_move").empty());
}

}  // namespace
}  // namespace tarnivel
