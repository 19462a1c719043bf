/*
 * Checks order_from_blanket, which turns what is left on a blanket order into a draft purchase
 * order or a sales order, depending on the blanket's side. The helpers store an active blanket
 * order and call it off as of a chosen day; the tests then read the new order, its lines and the
 * used quantities back from the tables. The refusals share the code "state" and are covered too:
 * nothing left, a day outside the validity, and a blanket order that was closed.
 */
#include "logic/stock/orders_blanket.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_blanket_test {
namespace {

using namespace stock_test;

struct Blankets : Trade {
  std::uint64_t flour = product("Meel");
  std::uint64_t sugar = product("Suiker");

  // Each tuple is product, agreed quantity and quantity already used. The side also picks the
  // relation: the supplier for "purchase", the client for anything else. Every line costs 2.50.
  std::uint64_t blanket(std::string_view side, Value valid, std::vector<std::tuple<std::uint64_t, std::string_view, std::string_view>> lines) {
    const std::uint64_t id = insert("blanket_order", {{"side", choice("blanket_order", "side", side)},
                                                      {"state", choice("blanket_order", "state", "active")},
                                                      {"relation", ref(side == "purchase" ? supplier : client)},
                                                      {"valid", std::move(valid)}, {"reference", text("RC-7")}});
    for (auto [product_id, quantity, used] : lines)
      insert("blanket_line", {{"order", ref(id)}, {"product", ref(product_id)}, {"quantity", qty(quantity)},
                              {"used", qty(used)}, {"price", price("2.50")}});
    return id;
  }
  // Runs the action as if today were the day.
  std::expected<void, ApiError> call_off(std::uint64_t id, std::string_view today) {
    auto w = write();
    const boost::json::object arguments;
    // Built by hand instead of through run, because run is given no date and these tests depend on
    // the day.
    ActionCall dated{id, w, state, arguments, day_number(today)};
    auto done = order_from_blanket(dated);
    // A refusal returns before commit_answer, so whatever the action had written to w is not
    // committed here.
    if (!done) return done;
    return commit_answer(std::move(w));
  }
};

const Value kYear2026 = Value::Validity{*parse_date("2026-01-01"), *parse_date("2026-12-31")};

// What is left is quantity less used: 100 - 30 = 70 for the first line, 0 for the sugar and 5 - 6
// = -1 for the last. Only a positive remainder becomes an order line, so one line of 70 is
// expected, worth 70 x 2.50 = 175.00.
TEST(OrdersBlanket, CallingOffAPurchaseBlanketOrder) {
  Blankets trade;
  const std::uint64_t blanket = trade.blanket("purchase", kYear2026, {{trade.flour, "100", "30"}, {trade.sugar, "10", "10"},
                                                                      {trade.flour, "5", "6"}});
  ASSERT_TRUE(trade.call_off(blanket, "2026-06-01"));
  auto orders = trade.rows("purchase_order");
  ASSERT_EQ(orders.size(), 1u);
  const Table t = trade.table("purchase_order").table;
  EXPECT_EQ(cell(t, orders[0], "supplier"), ref(trade.supplier));
  EXPECT_EQ(cell(t, orders[0], "date"), day("2026-06-01"));
  EXPECT_EQ(cell(t, orders[0], "blanket"), ref(blanket));
  // The blanket order names no currency, yet the new order has one.
  EXPECT_EQ(cell(t, orders[0], "currency"), Value(Value::Checked{"EUR"}));
  EXPECT_EQ(trade.choice_of("purchase_order", orders[0].id, "state"), "draft");
  auto lines = trade.rows_where("purchase_order_line", "order", ref(orders[0].id));
  ASSERT_EQ(lines.size(), 1u);
  const Table l = trade.table("purchase_order_line").table;
  EXPECT_EQ(cell(l, lines[0], "product"), ref(trade.flour));
  EXPECT_EQ(decimal(cell(l, lines[0], "quantity")), "70");
  EXPECT_EQ(decimal(cell(l, lines[0], "price")), "2.50");
  EXPECT_EQ(decimal(cell(t, orders[0], "net")), "175.00");
  auto blanket_lines = trade.rows_where("blanket_line", "order", ref(blanket));
  // Calling off books the quantity on the blanket line at once: 30 + 70 = 100.
  EXPECT_EQ(decimal(cell(trade.table("blanket_line").table, blanket_lines[0], "used")), "100");
  // The stored state stays active although nothing is left. The "used" in the next refusal
  // therefore follows from the line quantities, not from this cell.
  EXPECT_EQ(trade.choice_of("blanket_order", blanket, "state"), "active");

  auto used = trade.call_off(blanket, "2026-06-02");
  ASSERT_FALSE(used);
  EXPECT_EQ(body(used.error()), R"({"code":"state","params":{},"column":null,"state":"used"})");
  EXPECT_EQ(trade.rows("purchase_order").size(), 1u);
}

TEST(OrdersBlanket, OnlyWithinItsValidity) {
  Blankets trade;
  const std::uint64_t blanket = trade.blanket("purchase", kYear2026, {{trade.flour, "1", "0"}});
  // The day before the first and the day after the last. One blanket order serves both, since a
  // refusal uses nothing up.
  for (std::string_view today : {"2025-12-31", "2027-01-01"}) {
    auto refused = trade.call_off(blanket, today);
    ASSERT_FALSE(refused) << today;
    EXPECT_EQ(body(refused.error()), R"({"code":"state","params":{},"column":null,"state":"not_valid"})");
  }
  for (std::string_view today : {"2026-01-01", "2026-12-31"}) {
    // A new blanket order for each day: a successful call-off uses the single unit, so a second
    // one on the same blanket order would be refused as used. Both the first and the last day
    // count as valid.
    const std::uint64_t again = trade.blanket("purchase", kYear2026, {{trade.flour, "1", "0"}});
    EXPECT_TRUE(trade.call_off(again, today)) << today;
  }
  // Without an end date there is no last day, so a call years later still succeeds.
  const std::uint64_t open_ended =
      trade.blanket("purchase", Value::Validity{*parse_date("2026-01-01"), std::nullopt}, {{trade.flour, "1", "0"}});
  EXPECT_TRUE(trade.call_off(open_ended, "2030-01-01"));
}

// The two flour lines stay apart, as 4 - 1 = 3 and 2 - 0 = 2, and are not merged into one line of
// 5. The blanket order's single relation becomes both client and addressee, and its reference is
// carried over.
TEST(OrdersBlanket, ASalesBlanketOrderMakesASalesOrder) {
  Blankets trade;
  const std::uint64_t blanket = trade.blanket("sales", kYear2026, {{trade.flour, "4", "1"}, {trade.flour, "2", "0"}});
  ASSERT_TRUE(trade.call_off(blanket, "2026-03-01"));
  auto documents = trade.rows("sales_document");
  ASSERT_EQ(documents.size(), 1u);
  const Table t = trade.table("sales_document").table;
  EXPECT_EQ(trade.choice_of("sales_document", documents[0].id, "type"), "order");
  EXPECT_EQ(trade.choice_of("sales_document", documents[0].id, "state"), "draft");
  EXPECT_EQ(cell(t, documents[0], "client"), ref(trade.client));
  EXPECT_EQ(cell(t, documents[0], "addressee"), ref(trade.client));
  EXPECT_EQ(cell(t, documents[0], "reference"), text("RC-7"));
  auto lines = trade.rows_where("sales_line", "document", ref(documents[0].id));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(decimal(cell(trade.table("sales_line").table, lines[0], "quantity")), "3");
  EXPECT_EQ(decimal(cell(trade.table("sales_line").table, lines[1], "quantity")), "2");
}

TEST(OrdersBlanket, ThroughTheActionRunner) {
  Blankets trade;
  // Open since 2020 and without an end, because run takes no date and the result must not depend
  // on the year 2026.
  const std::uint64_t blanket = trade.blanket("purchase", Value::Validity{*parse_date("2020-01-01"), std::nullopt},
                                              {{trade.flour, "1", "0"}});
  ASSERT_TRUE(trade.run("order_from_blanket", blanket));
  EXPECT_EQ(trade.rows("purchase_order").size(), 1u);
  // Closing changes the stored state itself, unlike using the blanket order up, and is refused
  // with the same code.
  ASSERT_TRUE(trade.change("blanket_order", blanket, {{"state", trade.choice("blanket_order", "state", "closed")}}));
  auto closed = trade.run("order_from_blanket", blanket);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, "state");
}

}  // namespace
}  // namespace tarnivel
