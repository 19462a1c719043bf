/*
 * Tests the read_pumps action and the figures derived when pump and tank readings are committed.
 * Station extends the till fixture with a diesel tank and two pumps, one of them inactive. A pump
 * reading sets the growth of the totaliser against the litres sold at the till; a tank dip sets
 * the measured level against the previous dip plus the stock moves since. The tests write sales,
 * moves or readings through Station and compare the derived cells as text.
 */
#include "logic/pos/fuel_station.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::fuel_station_test {
namespace {

using namespace pos_test;

// The initialisers insert their rows in declaration order, after Till is built, and later rows
// refer to the ids of earlier ones, so the members can't be reordered freely. The order also gives
// the pumps their ids, 1 for pump and 2 for idle, which the tests write out as JSON keys.
struct Station : Till {
  std::uint64_t warehouse = insert("warehouse", {{"code", code("POMP")}, {"main", yes()}, {"active", yes()}});
  std::uint64_t tank_location =
      insert("location",
             {{"warehouse", ref(warehouse)}, {"code", code("T1")}, {"usage", choice("location", "usage", "internal")}});
  // The other end of the stock moves: what goes to or comes from here changes the tank's stock.
  std::uint64_t elsewhere =
      insert("location",
             {{"warehouse", ref(warehouse)}, {"code", code("V")}, {"usage", choice("location", "usage", "shipping")}});
  std::uint64_t diesel =
      insert("product",
             {{"name", text("Diesel")}, {"vat_code", ref(v21)}, {"sales_price", unit_price("1.80")}, {"stock", yes()}});
  std::uint64_t tank = insert(
      "fuel_tank",
      {{"code", code("T1")}, {"name", text("Diesel")}, {"product", ref(diesel)}, {"location", ref(tank_location)}});
  std::uint64_t pump = insert("fuel_pump", {{"code", code("P1")}, {"tank", ref(tank)}});
  std::uint64_t idle =
      insert("fuel_pump", {{"code", code("P2")}, {"tank", ref(tank)}, {"active", Value::Boolean{false}}});

  // Without a pump the cell is left out altogether, which makes a diesel line that belongs to no
  // pump.
  CellList fuel(std::optional<std::uint64_t> of_pump, const char* litres) {
    CellList line = line_of(diesel, litres);
    if (of_pump) line.emplace_back("pump", ref(*of_pump));
    return line;
  }
  // The tests take the last id as the reading just made.
  std::vector<std::uint64_t> readings() {
    std::vector<std::uint64_t> ids;
    for (const Row& row : rows("pump_reading")) ids.push_back(row.id);
    return ids;
  }
  // "dispensed at_till difference" of a reading; "" for an empty cell.
  std::string derived(std::string_view table_name, std::uint64_t id, std::initializer_list<std::string_view> columns) {
    std::string out;
    for (std::string_view column : columns) {
      if (!out.empty()) out += " ";
      const Value held = cell_of(table_name, id, column);
      // A null cell becomes "-", which keeps it apart from a zero: a first reading gives "- 0 -".
      out += held.is_null() ? "-" : volume(held);
    }
    return out;
  }
  // The kind is receipt whichever way the stock goes, so from and to tell whether the tank gains
  // or loses. When done is given it counts instead of quantity.
  std::uint64_t move(const char* date, std::uint64_t from, std::uint64_t to, const char* quantity,
                     const char* state = "done", Value done = Value(),
                     std::optional<std::uint64_t> product = std::nullopt) {
    return insert("stock_move", {{"kind", choice("stock_move", "kind", "receipt")},
                                 {"state", choice("stock_move", "state", state)},
                                 {"date", day(date)},
                                 {"product", ref(product.value_or(diesel))},
                                 {"quantity", qty(quantity)},
                                 {"done_quantity", std::move(done)},
                                 {"from", ref(from)},
                                 {"to", ref(to)}});
  }
};

TEST(ReadPumps, TotalisersBesideWhatTheTillSold) {
  Station shop;
  const std::uint64_t session = shop.open_session();
  // The idle pump is not read: a totaliser for it, or for no pump, would be lost.
  for (const char* params : {R"({"totalisers": {"1": "1000", "2": "7"}})", R"({"totalisers": {"1": "1000", "99": "1"}})"}) {
    auto refused = shop.run("read_pumps", session, params);
    ASSERT_FALSE(refused) << params;
    EXPECT_EQ(refused.error().column(), std::optional<std::string>("totalisers")) << params;
  }
  auto first = shop.run("read_pumps", session, R"({"totalisers": {"1": "1000"}})");
  ASSERT_TRUE(first) << body(first.error());
  ASSERT_EQ(shop.readings().size(), 1u);
  const std::uint64_t opening = shop.readings()[0];
  EXPECT_EQ(shop.cell_of("pump_reading", opening, "session"), ref(session));
  // With no earlier reading there is nothing to subtract from, so dispensed and difference stay
  // empty, while at_till is already a real 0.
  EXPECT_EQ(shop.derived("pump_reading", opening, {"dispensed", "at_till", "difference"}), "- 0 -");

  // The payment covers all three lines: 1240 + 3 + 2 = 1245 litres at 1.80 is 2241.00. Of these,
  // the 1240 litres on the pump itself are what its reading counts.
  shop.paid_sale(session, {shop.fuel(shop.pump, "1240"), shop.fuel(std::nullopt, "3"), shop.fuel(shop.idle, "2")},
                 {{shop.card_method, "2241.00"}});
  shop.sell(session, {shop.fuel(shop.pump, "5")});  // a draft counts nowhere
  const Till::Sale cancelled = shop.sell(session, {shop.fuel(shop.pump, "7")});
  ASSERT_TRUE(shop.run("cancel_till_order", cancelled.order));

  ASSERT_TRUE(shop.run("read_pumps", session, R"({"totalisers": {"1": "2250.5"}})"));
  const std::uint64_t closing = shop.readings().back();
  // Dispensed is 2250.5 - 1000 = 1250.5, and the difference is at_till less dispensed, 1240 -
  // 1250.5 = -10.5. It is negative when more left the pump than was sold.
  EXPECT_EQ(shop.derived("pump_reading", closing, {"dispensed", "at_till", "difference"}), "1250.5 1240 -10.5");
}

TEST(ReadPumps, EveryActivePumpOrNone) {
  Station shop;
  const std::uint64_t session = shop.open_session();
  const std::uint64_t second = shop.insert("fuel_pump", {{"code", code("P3")}, {"tank", ref(shop.tank)}});
  // The requests below write this pump's key as a literal "3".
  ASSERT_EQ(second, 3u);
  struct Case {
    const char* params;
    std::string body;
  };
  // A missing active pump is reported as required, with its id: pump 3 when 1 is given, pump 1
  // when none is. A key must be written as the plain id, so "01" is invalid, and that is reported
  // ahead of the pumps missing from the same request.
  const Case cases[] = {
      {R"({"totalisers": {"1": "10"}})",
       R"({"code":"required","params":{},"column":"totalisers","pump":)" + std::to_string(second) + "}"},
      {R"({})", R"({"code":"required","params":{},"column":"totalisers","pump":)" + std::to_string(shop.pump) + "}"},
      {R"({"totalisers": {"01": "10", "4": "2"}})",
       R"({"code":"invalid","params":{"why":"the id of a row it asks a value for","key":"01"},"column":"totalisers"})"},
  };
  for (const Case& c : cases) {
    auto refused = shop.run("read_pumps", session, c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.body) << c.params;
  }
  auto not_a_quantity = shop.run("read_pumps", session, R"({"totalisers": {"1": "veel", "3": "1"}})");
  ASSERT_FALSE(not_a_quantity);
  // A bad value is refused on the reading's own column, totaliser; the cases above are refused on
  // the parameter, totalisers.
  EXPECT_EQ(not_a_quantity.error().column(), std::optional<std::string>("totaliser"));
  // None of the refusals left a reading, not even for pump 3, whose value beside "veel" was good.
  EXPECT_TRUE(shop.readings().empty());
  // Zero is an accepted totaliser.
  ASSERT_TRUE(shop.run("read_pumps", session, R"({"totalisers": {"1": "10", "3": "0"}})"));
  EXPECT_EQ(shop.readings().size(), 2u);
}

// The readings are inserted directly and without a session, and their at_till stays empty. Earlier
// means strictly earlier in time, so a and b, both at 10:00, are not each other's previous
// reading.
TEST(FuelStationDeriveOnCommit, ThePreviousReadingIsTheLatestEarlierOne) {
  Station shop;
  auto reading = [&](const char* time, const char* totaliser) {
    return shop.insert("pump_reading", {{"pump", ref(shop.pump)}, {"time", at(time)}, {"totaliser", qty(totaliser)}});
  };
  const std::uint64_t a = reading("2026-03-07T10:00:00Z", "100");
  const std::uint64_t b = reading("2026-03-07T10:00:00Z", "110");
  const std::uint64_t c = reading("2026-03-07T11:00:00Z", "150");
  ASSERT_TRUE(shop.change("pump_reading", a, {{"totaliser", qty("101")}}));  // derived again: still no previous
  EXPECT_EQ(shop.derived("pump_reading", a, {"dispensed"}), "-");
  EXPECT_EQ(shop.derived("pump_reading", b, {"dispensed"}), "-");
  // Dispensed is 150 - 110 = 40. Measured from a, now at 101, it would have been 49.
  EXPECT_EQ(shop.derived("pump_reading", c, {"dispensed", "at_till"}), "40 -");  // after b, the later of equals
}

// Expected is the previous level plus done moves of the tank's product into its location, less
// those out of it, from the day after the previous dip up to and including the day of this one.
TEST(FuelStationDeriveOnCommit, ATankDipBesideTheStockMoves) {
  Station shop;
  shop.insert("tank_reading", {{"tank", ref(shop.tank)}, {"time", at("2026-03-01T08:00:00Z")}, {"level", qty("5000")}});
  shop.move("2026-03-01", shop.elsewhere, shop.tank_location, "999");  // the day of the previous dip: not counted
  shop.move("2026-03-03", shop.elsewhere, shop.tank_location, "2000");
  // The done quantity counts, so 250 leaves the tank and not 300.
  shop.move("2026-03-04", shop.tank_location, shop.elsewhere, "300", "done", qty("250"));
  shop.move("2026-03-04", shop.elsewhere, shop.tank_location, "40", "draft");
  // A move from the tank to itself cancels out; the draft above and the bread below are left out
  // entirely.
  shop.move("2026-03-04", shop.tank_location, shop.tank_location, "80");
  shop.move("2026-03-04", shop.elsewhere, shop.tank_location, "60", "done", Value(), shop.bread);
  shop.move("2026-03-05", shop.elsewhere, shop.tank_location, "70");
  shop.move("2026-03-06", shop.elsewhere, shop.tank_location, "5");
  // 23:30 UTC on the 5th is the 6th in Amsterdam: the move of the 6th counts too.
  const std::uint64_t late = shop.insert(
      "tank_reading", {{"tank", ref(shop.tank)}, {"time", at("2026-03-05T23:30:00Z")}, {"level", qty("6800")}});
  // 5000 + 2000 - 250 + 70 + 5 = 6825, and 6800 - 6825 = -25.
  EXPECT_EQ(shop.derived("tank_reading", late, {"expected", "difference"}), "6825 -25");
  const std::uint64_t dip = shop.insert(
      "tank_reading", {{"tank", ref(shop.tank)}, {"time", at("2026-03-04T20:00:00Z")}, {"level", qty("6700")}});
  // Inserted after the late dip but earlier in time, so it too starts from the dip of the 1st. The
  // moves of the 5th and 6th fall away: 5000 + 2000 - 250 = 6750, and 6700 - 6750 = -50.
  EXPECT_EQ(shop.derived("tank_reading", dip, {"expected", "difference"}), "6750 -50");
}

}  // namespace
}  // namespace tarnivel
