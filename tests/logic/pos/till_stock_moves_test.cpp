/*
 * Posts till orders and checks which goods move, from where, to where and on which day. The tests
 * sell and pay in an open session and then run post_order; Stock turns the resulting stock_move
 * rows into short strings to compare. A refund is posted through its session instead, closed and
 * then posted. Without a main warehouse posting makes one, so the expected places depend on what a
 * test inserted beforehand.
 */
#include "logic/pos/till_stock_moves.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_stock_moves_test {
namespace {

using namespace pos_test;

struct Stock : Till {
  using Till::Till;

  // "product quantity from > to date source-line" per move, locations by warehouse code
  // and usage.
  std::vector<std::string> moves() {
    FoundTable t = table("stock_move");
    std::vector<std::string> out;
    for (const Row& row : rows("stock_move")) {
      // Kind and state are checked here and left out of the string, so a test that reads the moves
      // also requires finished deliveries, refunds included.
      EXPECT_EQ(enum_choice_of(t.table, row.values, "kind").value_or(""), "delivery");
      EXPECT_EQ(enum_choice_of(t.table, row.values, "state").value_or(""), "done");
      // Only the id of the source is printed; a move without one reads "line -".
      const auto* source = cell(t.table, row, "source").get_if<Value::AnyReference>();
      out.push_back(
          std::string(cell_text(cell_of("product", cell(t.table, row, "product").get<Value::Reference>().id, "name"))) +
          " " + volume(cell(t.table, row, "quantity")) + " " + place(cell(t.table, row, "from")) + " > " +
          place(cell(t.table, row, "to")) + " " + format_date(cell(t.table, row, "date").get<Value::Date>().day) +
          " line " + (source ? std::to_string(source->id) : "-"));
    }
    return out;
  }
  // Goes from the location to its warehouse, because the warehouse code tells two sites apart
  // while the usage tells stock from shipping.
  std::string place(const Value& location) {
    const std::uint64_t id = location.get<Value::Reference>().id;
    const std::uint64_t warehouse = cell_of("location", id, "warehouse").get<Value::Reference>().id;
    return std::string(cell_text(cell_of("warehouse", warehouse, "code"))) + "/" + choice_of("location", id, "usage");
  }
};

TEST(PostOrder, GoodsLeaveTheMainWarehouse) {
  Stock shop;
  const std::uint64_t session = shop.open_session();
  // Two loaves at 2.50 and a coffee make 7.50. 23:30 UTC is 00:30 the next day in Amsterdam, hence
  // 2026-03-08 below. The coffee brings no move.
  const Till::Sale sale = shop.sell(session, {shop.line_of(shop.bread, "2"), shop.line_of(shop.coffee)},
                                    {{shop.card_method, "7.50"}}, {}, "2026-03-07T23:30:00Z");
  ASSERT_TRUE(shop.run("pay", sale.order));
  ASSERT_TRUE(shop.run("post_order", sale.order));
  EXPECT_EQ(shop.state_of("till_order", sale.order), "posted");
  // A main warehouse with its two locations was made; the day is Amsterdam's.
  EXPECT_EQ(shop.moves(), std::vector<std::string>{"Brood 2 WAREHOUSE/internal > WAREHOUSE/shipping "
                                                   "2026-03-08 line " +
                                                   std::to_string(sale.lines[0])});
  EXPECT_EQ(shop.rows("warehouse").size(), 1u);
  EXPECT_EQ(shop.rows("location").size(), 2u);

  // Posting the session later adds no second move; a refund comes back in.
  const Till::Sale returned = shop.sell(session, {shop.line_of(shop.bread, "-1")}, {{shop.card_method, "-2.50"}});
  ASSERT_TRUE(shop.run("pay", returned.order));
  ASSERT_TRUE(shop.run("close_session", session));
  ASSERT_TRUE(shop.run("post_session", session));
  const auto moves = shop.moves();
  // Two and not three: the first order was already posted, so posting the session adds only the
  // refund.
  ASSERT_EQ(moves.size(), 2u);
  // Cutting at " 20", where the year starts, drops the date and the source line. The refund of -1
  // shows as quantity 1 with the places swapped.
  EXPECT_EQ(moves[1].substr(0, moves[1].find(" 20")), "Brood 1 WAREHOUSE/shipping > WAREHOUSE/internal");
}

TEST(PostOrder, FuelLeavesItsTank) {
  Stock shop;
  shop.insert("warehouse", {{"code", code("HQ")}, {"name", text("Winkel")}, {"main", yes()}, {"active", yes()}});
  const std::uint64_t station =
      shop.insert("warehouse", {{"code", code("POMP")}, {"name", text("Pompstation")}, {"active", yes()}});
  const std::uint64_t tank_location = shop.insert(
      "location",
      {{"warehouse", ref(station)}, {"code", code("T1")}, {"usage", shop.choice("location", "usage", "internal")}});
  const std::uint64_t diesel = shop.insert(
      "product",
      {{"name", text("Diesel")}, {"vat_code", ref(shop.v21)}, {"sales_price", unit_price("1.80")}, {"stock", yes()}});
  const std::uint64_t tank = shop.insert(
      "fuel_tank",
      {{"code", code("T1")}, {"name", text("Tank 1")}, {"product", ref(diesel)}, {"location", ref(tank_location)}});
  const std::uint64_t pump = shop.insert("fuel_pump", {{"code", code("P1")}, {"tank", ref(tank)}});
  const std::uint64_t session = shop.open_session();
  // Only the first line names a pump, which leads through its tank to the location at POMP; the
  // second falls back to the main warehouse HQ. 40 and 5 at 1.80 make 72.00 + 9.00 = 81.00.
  CellList line = shop.line_of(diesel, "40");
  line.emplace_back("pump", ref(pump));
  const std::uint64_t order = shop.paid_sale(session, {line, shop.line_of(diesel, "5")}, {{shop.card_method, "81.00"}});
  ASSERT_TRUE(shop.run("post_order", order));
  const auto moves = shop.moves();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].substr(0, moves[0].find(" 20")), "Diesel 40 POMP/internal > POMP/shipping");
  EXPECT_EQ(moves[1].substr(0, moves[1].find(" 20")), "Diesel 5 HQ/internal > HQ/shipping");
}

TEST(PostOrder, WithoutStockNothingMoves) {
  Stock shop({"stock_move"});
  const std::uint64_t session = shop.open_session();
  const std::uint64_t order = shop.paid_sale(session, {shop.line_of(shop.bread)}, {{shop.card_method, "2.50"}});
  ASSERT_TRUE(shop.run("post_order", order));
  EXPECT_EQ(shop.state_of("till_order", order), "posted");
  // Posting must not make a main warehouse here, as it does in the first test.
  EXPECT_TRUE(shop.rows("warehouse").empty());
}

}  // namespace
}  // namespace tarnivel
