/*
 * Checks how reorder rules become proposed quantities with a supplier, and how the replenish
 * action turns those proposals into draft purchase orders. Each test builds its own Reordering,
 * fills it with moves, purchase orders and rules, and reads the result back through a read on the
 * engine. Proposals are compared by index, so the tests also rely on them arriving in the order
 * the rules were inserted. The last test runs the action and looks at the stored orders and lines
 * instead.
 */
#include "logic/stock/reorder_proposals.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::reorder_proposals_test {
namespace {

using namespace stock_test;

struct Reordering : Trade {
  std::uint64_t flour = product("Meel");

  // An `in` of 0 stands for the main warehouse of the fixture, so only rules for another warehouse
  // pass it. The supplier cell defaults to null, which leaves the choice of supplier to the
  // supplier items.
  std::uint64_t rule(std::uint64_t product_id, std::string_view minimum, std::string_view maximum,
                     std::string_view multiple, Value supplier_cell = Value(), std::uint64_t in = 0) {
    return insert("reorder_rule", {{"product", ref(product_id)}, {"warehouse", ref(in ? in : warehouse)},
                                   {"minimum", qty(minimum)}, {"maximum", qty(maximum)},
                                   {"multiple", qty(multiple)}, {"supplier", std::move(supplier_cell)}});
  }
  // Without a warehouse the rules of all warehouses are asked for. An error is recorded as a test
  // failure and yields an empty list, so callers must assert the size before they index into it.
  std::vector<ReorderProposal> proposals(std::optional<std::uint64_t> in = std::nullopt) {
    auto reader = begin_read(*engine, system_context());
    auto proposals = propose_reorders(reader, in);
    if (!proposals) ADD_FAILURE() << body(proposals.error());
    return proposals ? std::move(*proposals) : std::vector<ReorderProposal>{};
  }
  // Each line is a product, the quantity ordered and the quantity already received. The order row
  // goes in first because its lines refer to its id.
  std::uint64_t order(std::string_view state, std::vector<std::tuple<std::uint64_t, std::string_view, std::string_view>> lines) {
    const std::uint64_t id = insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day("2026-03-01")},
                                                       {"state", choice("purchase_order", "state", state)}});
    for (auto [product_id, quantity, received] : lines)
      insert("purchase_order_line", {{"order", ref(id)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                                     {"received", qty(received)}});
    return id;
  }
};

TEST(ReorderProposals, TheQuantityToOrder) {
  struct Case {
    std::string_view minimum, maximum, multiple, held, reserved, order;
  };
  // What is available is held less reserved, and an order is due only when that is below the
  // minimum. It then fills up to the larger of minimum and maximum, rounded up to the multiple; a
  // multiple of 0 means no rounding. In the fourth case 2 - 3 = -1 is below 0, so 1 is short and
  // the multiple makes it 5. In the last, 12 - 4 = 8 is below 10, so 50 - 8 = 42 is ordered.
  const Case cases[] = {
      {"10", "50", "12", "4", "0", "48"},  // 46 rounded up to a whole multiple of 12
      {"10", "50", "0", "4", "0", "46"},
      {"10", "50", "1", "10", "0", "0"},   // at the minimum
      {"0", "0", "5", "2", "3", "5"},      // reserved beyond what is held: the shortfall
      {"0", "0", "1", "2", "2", "0"},
      {"20", "5", "1", "4", "0", "16"},    // a maximum below the minimum orders up to the minimum
      {"10", "50", "1", "12", "4", "42"},  // reservations lower what is available
  };
  for (const Case& c : cases) {
    // A new administration for each case keeps the stock and rules of one case out of the next.
    Reordering trade;
    trade.done_move("receipt", trade.flour, c.held, trade.receiving, trade.storage);
    if (c.reserved != "0")
      trade.add_move(trade.move_cells("delivery", "reserved", trade.flour, c.reserved, trade.storage, trade.shipping));
    trade.rule(trade.flour, c.minimum, c.maximum, c.multiple);
    auto proposals = trade.proposals();
    // A rule with nothing to order still gives a proposal, with an order of 0, so the size is 1 in
    // every case.
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(format_decimal(proposals[0].order, 10, 0), c.order)
        << c.minimum << " " << c.maximum << " " << c.multiple << " " << c.held << " " << c.reserved;
  }
}

// Incoming is quantity less received per line, never below zero, over sent and confirmed orders:
// (10 - 5) + 0 = 5. Orders name no warehouse here, so both rules see the same 5. The main
// warehouse has 1 + 5 = 6 and orders 20 - 6 = 14; the depot has 3 + 5 = 8 and orders 12.
TEST(ReorderProposals, WhatIsOnOrderCountsInEveryWarehouse) {
  Reordering trade;
  const std::uint64_t depot = trade.insert("warehouse", {{"code", code("D")}, {"name", text("Depot")}});
  const std::uint64_t shelf = trade.location("SHELF", "internal", depot);
  trade.done_move("receipt", trade.flour, "3", trade.receiving, shelf);
  trade.done_move("receipt", trade.flour, "1", trade.receiving, trade.transit);
  trade.order("sent", {{trade.flour, "10", "5"}});     // half received: 5
  trade.order("confirmed", {{trade.flour, "2", "3"}}); // received beyond: nothing
  // Neither this order nor the received one may count: 100 more on order would lift both
  // warehouses above the minimum of 10 and bring the proposals to 0.
  trade.order("draft", {{trade.flour, "100", "0"}});
  trade.order("received", {{trade.flour, "100", "0"}});
  trade.rule(trade.flour, "10", "20", "1");
  trade.rule(trade.flour, "10", "20", "1", Value(), depot);

  auto proposals = trade.proposals();
  ASSERT_EQ(proposals.size(), 2u);
  EXPECT_EQ(format_decimal(proposals[0].held, 10, 0), "1");  // the transit location is the main warehouse's
  EXPECT_EQ(format_decimal(proposals[1].held, 10, 0), "3");
  for (const ReorderProposal& p : proposals) EXPECT_EQ(format_decimal(p.incoming, 10, 0), "5");
  EXPECT_EQ(format_decimal(proposals[0].order, 10, 0), "14");
  EXPECT_EQ(format_decimal(proposals[1].order, 10, 0), "12");

  // Naming a warehouse leaves out the rules of the others, so of the two proposals only the
  // depot's remains.
  auto only_depot = trade.proposals(depot);
  ASSERT_EQ(only_depot.size(), 1u);
  EXPECT_EQ(only_depot[0].warehouse, depot);
}

// One product for each step of the choice. Flour takes the item marked main although it was
// inserted second, sugar has no main item and takes the first one inserted, salt has no items and
// gets no supplier, and the last rule names its own.
TEST(ReorderProposals, TheSupplierIsTheRulesElseTheMainSupplierItemsElseTheFirsts) {
  Reordering trade;
  const std::uint64_t other = trade.insert("relation", {{"name", text("Molen")}});
  const std::uint64_t sugar = trade.product("Suiker");
  const std::uint64_t salt = trade.product("Zout");
  const Value valid = Value::Validity{day_number("2020-01-01"), day_number("2020-12-31")};  // validity plays no part
  trade.insert("supplier_item", {{"supplier", ref(trade.supplier)}, {"product", ref(trade.flour)}, {"valid", valid}});
  trade.insert("supplier_item", {{"supplier", ref(other)}, {"product", ref(trade.flour)}, {"main", yes()}, {"valid", valid}});
  trade.insert("supplier_item", {{"supplier", ref(trade.supplier)}, {"product", ref(sugar)}, {"valid", valid}});
  trade.insert("supplier_item", {{"supplier", ref(other)}, {"product", ref(sugar)}, {"valid", valid}});
  trade.rule(trade.flour, "1", "1", "1");
  trade.rule(sugar, "1", "1", "1");
  trade.rule(salt, "1", "1", "1");
  trade.rule(trade.product("Peper"), "1", "1", "1", ref(other));
  auto proposals = trade.proposals();
  ASSERT_EQ(proposals.size(), 4u);
  EXPECT_EQ(proposals[0].supplier, other);
  EXPECT_EQ(proposals[1].supplier, trade.supplier);
  EXPECT_EQ(proposals[2].supplier, std::nullopt);
  EXPECT_EQ(proposals[3].supplier, other);
}

// Follows proposals into stored orders. Only flour and sugar have both a quantity to order and a
// supplier, and they share that supplier, so one order with two lines is expected and the other
// relation gets none.
TEST(ReorderProposals, ReplenishMakesOneDraftOrderPerSupplier) {
  Reordering trade;
  const std::uint64_t other = trade.insert("relation", {{"name", text("Molen")}});
  // Inserted by hand rather than through product(), because the row needs a purchase price to fall
  // back on when no supplier item applies.
  const std::uint64_t sugar = trade.insert("product", {{"name", text("Suiker")}, {"stock", yes()}, {"vat_code", ref(trade.v21)},
                                                       {"purchase_price", price("0.80")}});
  const std::uint64_t salt = trade.product("Zout");
  const std::uint64_t pepper = trade.product("Peper");
  trade.insert("supplier_item", {{"supplier", ref(trade.supplier)}, {"product", ref(trade.flour)}, {"price", price("1.10")},
                                 {"valid", Value::Validity{day_number("2020-01-01"), std::nullopt}}});
  // The validity ended in 2021, so the price of 9 must not be used. The item being expired does
  // not stop the order, as the rule itself names the supplier.
  trade.insert("supplier_item", {{"supplier", ref(trade.supplier)}, {"product", ref(sugar)}, {"price", price("9")},
                                 {"valid", Value::Validity{day_number("2020-01-01"), day_number("2021-01-01")}}});
  trade.rule(trade.flour, "5", "10", "1", ref(trade.supplier));
  trade.rule(sugar, "5", "20", "1", ref(trade.supplier));
  trade.rule(salt, "1", "4", "1", ref(other));
  trade.rule(pepper, "1", "4", "1");  // no supplier: left out
  trade.done_move("receipt", salt, "1", trade.receiving, trade.storage);
  trade.rule(trade.product("Genoeg"), "0", "0", "1", ref(other));  // nothing to order

  ASSERT_TRUE(trade.run("replenish", std::nullopt));
  auto orders = trade.rows("purchase_order");
  ASSERT_EQ(orders.size(), 1u);  // salt is at its minimum
  const Table t = trade.table("purchase_order").table;
  EXPECT_EQ(cell(t, orders[0], "supplier"), ref(trade.supplier));
  EXPECT_EQ(trade.choice_of("purchase_order", orders[0].id, "state"), "draft");
  EXPECT_EQ(cell(t, orders[0], "currency"), Value(Value::Checked{"EUR"}));
  // Only the prefix is compared, which keeps the test independent of the rest of the number.
  EXPECT_EQ(serial(cell(t, orders[0], "number")).substr(0, 2), "IO");
  auto lines = trade.rows_where("purchase_order_line", "order", ref(orders[0].id));
  ASSERT_EQ(lines.size(), 2u);
  const Table l = trade.table("purchase_order_line").table;
  // Positions count from 1 and follow the order of the rules: flour, then sugar.
  EXPECT_EQ(cell(l, lines[0], "position"), Value(Value::Integer{1}));
  EXPECT_EQ(decimal(cell(l, lines[0], "quantity")), "10");
  EXPECT_EQ(decimal(cell(l, lines[0], "price")), "1.10");
  EXPECT_EQ(cell(l, lines[1], "position"), Value(Value::Integer{2}));
  EXPECT_EQ(decimal(cell(l, lines[1], "price")), "0.80");  // its supplier item is no longer valid
  // Ten of flour at 1.10 is 11.00 and twenty of sugar at 0.80 is 16.00, together 27.00.
  EXPECT_EQ(decimal(cell(t, orders[0], "net")), "27.00");

  // Ordered now: nothing more to propose for these two, and nothing else qualifies.
  ASSERT_TRUE(trade.change("purchase_order", orders[0].id, {{"state", trade.choice("purchase_order", "state", "sent")}}));
  // The order had to leave draft first, since drafts do not count as incoming. Once sent it brings
  // 10 of flour and 20 of sugar against minimums of 5, so both rules are satisfied and the second
  // run adds no order.
  ASSERT_TRUE(trade.run("replenish", std::nullopt));
  EXPECT_EQ(trade.rows("purchase_order").size(), 1u);
}

}  // namespace
}  // namespace tarnivel
