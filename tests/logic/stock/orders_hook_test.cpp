/*
 * Checks what is filled in or replaced when purchase orders, their lines, returns and blanket
 * orders are committed: serial numbers, positions, descriptions, VAT codes, line amounts and order
 * totals. The tests send rows through the fixture and read the cells back after the commit, so
 * they see the stored result and not what was sent. An order's totals follow when its lines are
 * added, moved to another order or removed. A VAT code without a percentage on the order's date
 * refuses the whole commit. The last test calls max_position_of_rows directly.
 */
#include "logic/stock/orders_hook.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_hook_test {
namespace {

using namespace stock_test;

struct Purchasing : Trade {
  std::uint64_t v9 = 0;
  std::uint64_t flour = product("Meel");
  // A second VAT code at 9% beside v21. The percentage row refers to the code's id, so the code
  // has to be inserted first.
  Purchasing() {
    v9 = insert("vat_code", {{"code", code("V9")}});
    insert("vat_percentage", {{"vat_code", ref(v9)}, {"percentage", fraction("0.09")},
                              {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  }
  std::uint64_t order(std::string_view date = "2026-03-05") {
    return insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day(date)}});
  }
  // Completes each row with the order and, unless the row names a vat_code itself, with v21. A
  // vat_code sent as null counts as named, so a test can leave that cell for the commit to fill.
  // The rows go in together, which lets a test see how lines of one batch affect each other.
  Added lines(std::uint64_t order_id, std::vector<std::vector<std::pair<std::string_view, Value>>> rows) {
    for (auto& cells : rows) {
      cells.emplace_back("order", ref(order_id));
      if (std::none_of(cells.begin(), cells.end(), [](const auto& c) { return c.first == "vat_code"; }))
        cells.emplace_back("vat_code", ref(v21));
    }
    return add_all("purchase_order_line", rows);
  }
  std::string totals(std::uint64_t order_id) {
    return text_of("purchase_order", order_id, "net") + " " + text_of("purchase_order", order_id, "vat") + " " +
           text_of("purchase_order", order_id, "gross");
  }
};

// The year in a number comes from the row's date, and counting starts again each year: 31 December
// 2026 gets 0002 and the next day 2027-0001. Each table has its own prefix.
TEST(OrdersHook, PurchaseOrdersReturnsAndBlanketOrdersAreNumbered) {
  Purchasing trade;
  const std::uint64_t first = trade.order("2026-03-05");
  const std::uint64_t second = trade.order("2026-12-31");
  const std::uint64_t next_year = trade.order("2027-01-01");
  EXPECT_EQ(serial(trade.cell_of("purchase_order", first, "number")), "IO2026-0001");
  EXPECT_EQ(serial(trade.cell_of("purchase_order", second, "number")), "IO2026-0002");
  EXPECT_EQ(serial(trade.cell_of("purchase_order", next_year, "number")), "IO2027-0001");
  // A number is given once: moving the date to 2027 does not renumber the order.
  ASSERT_TRUE(trade.change("purchase_order", first, {{"date", day("2027-06-01")}}));
  EXPECT_EQ(serial(trade.cell_of("purchase_order", first, "number")), "IO2026-0001");

  const std::uint64_t ret = trade.insert("return", {{"relation", ref(trade.client)}, {"date", day("2025-12-31")}});
  EXPECT_EQ(serial(trade.cell_of("return", ret, "number")), "RMA2025-0001");
  // A blanket order has no date here; the year is that of the first day of its validity.
  const std::uint64_t blanket = trade.insert(
      "blanket_order", {{"relation", ref(trade.supplier)}, {"valid", Value::Validity{day_number("2027-01-01"), std::nullopt}}});
  EXPECT_EQ(serial(trade.cell_of("blanket_order", blanket, "number")), "RAM2027-0001");
}

TEST(OrdersHook, LineAmounts) {
  struct Case {
    std::string_view quantity, unit_price;
    Value discount;
    std::string net;
  };
  // 3 x 19.99 = 59.97, and 10% less is 53.973, stored as 53.97. Half a cent rounds away from zero
  // on both sides: 0.005 becomes 0.01 and -0.005 becomes -0.01.
  const Case cases[] = {{"3", "19.99", Value(), "59.97"},
                        {"3", "19.99", fraction("0.10"), "53.97"},
                        {"0.5", "0.01", Value(), "0.01"},
                        {"0.5", "-0.01", Value(), "-0.01"}};
  Purchasing trade;
  const std::uint64_t order = trade.order();
  for (const Case& c : cases) {
    // The net of 999 is sent to show that a computed amount replaces it.
    auto added = trade.lines(order, {{{"quantity", qty(c.quantity)}, {"price", price(c.unit_price)}, {"discount", c.discount},
                                      {"net", amount("999")}}});
    ASSERT_TRUE(added.answer) << body(added.answer.error());
    EXPECT_EQ(trade.text_of("purchase_order_line", added.ids[0], "net"), c.net) << c.quantity << " x " << c.unit_price;
  }
}

TEST(OrdersHook, LinesAreCompletedAndPositioned) {
  Purchasing trade;
  const std::uint64_t order = trade.order();
  ASSERT_TRUE(trade.change("product", trade.flour, {{"vat_code", ref(trade.v9)}}));
  // The null vat_code keeps the helper from adding v21, so the product's own code, V9, has to be
  // filled in.
  auto first = trade.lines(order, {{{"product", ref(trade.flour)}, {"vat_code", Value()}}});
  ASSERT_TRUE(first.answer) << body(first.answer.error());
  EXPECT_EQ(trade.cell_of("purchase_order_line", first.ids[0], "position"), Value(Value::Integer{1}));
  EXPECT_EQ(trade.cell_of("purchase_order_line", first.ids[0], "description"), text("Meel"));
  EXPECT_EQ(trade.cell_of("purchase_order_line", first.ids[0], "vat_code"), ref(trade.v9));

  // A position that is sent is kept, and the lines after it in the same batch go on from there: 5,
  // then 6 and 7.
  auto more = trade.lines(order, {{{"position", Value::Integer{5}}}, {{"product", ref(trade.flour)}, {"description", text("")}},
                                  {}});
  ASSERT_TRUE(more.answer);
  EXPECT_EQ(trade.cell_of("purchase_order_line", more.ids[1], "position"), Value(Value::Integer{6}));
  EXPECT_EQ(trade.cell_of("purchase_order_line", more.ids[2], "position"), Value(Value::Integer{7}));
  EXPECT_EQ(trade.cell_of("purchase_order_line", more.ids[1], "description"), text(""));
  // The helper sent v21 for this line, and a code that is sent wins over the product's V9.
  EXPECT_EQ(trade.cell_of("purchase_order_line", more.ids[1], "vat_code"), ref(trade.v21));
}

TEST(OrdersHook, OrderTotalsFollowTheirLines) {
  Purchasing trade;
  const std::uint64_t a = trade.order();
  // Sent with a net of 5 but without lines, so the totals must come out as zero.
  const std::uint64_t b = trade.insert("purchase_order", {{"supplier", ref(trade.supplier)}, {"date", day("2026-03-05")},
                                                          {"net", amount("5")}});
  EXPECT_EQ(trade.totals(b), "0.00 0.00 0.00");
  EXPECT_EQ(trade.cell_of("purchase_order", a, "currency"), Value(Value::Checked{"EUR"}));
  EXPECT_EQ(trade.cell_of("purchase_order", b, "currency"), Value(Value::Checked{"EUR"}));

  auto lines = trade.lines(a, {{{"quantity", qty("1")}, {"price", price("100")}},
                               {{"quantity", qty("1")}, {"price", price("10.05")}, {"vat_code", ref(trade.v9)}}});
  ASSERT_TRUE(lines.answer);
  // Net is 100 + 10.05. VAT is 21.00 at 21% plus 0.9045 at 9%, rounded to 0.90, which makes 21.90
  // and a gross of 131.95.
  EXPECT_EQ(trade.totals(a), "110.05 21.90 131.95");

  // Moving a line changes two orders: the one it leaves and the one it joins must both be totalled
  // again.
  ASSERT_TRUE(trade.change("purchase_order_line", lines.ids[1], {{"order", ref(b)}}));
  EXPECT_EQ(trade.totals(a), "100.00 21.00 121.00");
  EXPECT_EQ(trade.totals(b), "10.05 0.90 10.95");
  ASSERT_TRUE(trade.remove("purchase_order_line", lines.ids[1]));
  EXPECT_EQ(trade.totals(b), "0.00 0.00 0.00");
  // Totals a client sends are replaced.
  ASSERT_TRUE(trade.change("purchase_order", a, {{"gross", amount("1")}}));
  EXPECT_EQ(trade.totals(a), "100.00 21.00 121.00");
}

TEST(OrdersHook, AVatCodeWithoutAPercentageOnTheOrdersDateRefusesTheCommit) {
  Purchasing trade;
  const std::uint64_t late = trade.insert("vat_code", {{"code", code("NEW")}});
  trade.insert("vat_percentage", {{"vat_code", ref(late)}, {"percentage", fraction("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  // One day before the percentage starts on 1 January 2019. The order itself is accepted; only
  // adding the line needs a percentage and is refused.
  const std::uint64_t order = trade.order("2018-12-31");
  auto added = trade.lines(order, {{{"quantity", qty("1")}, {"price", price("1")}, {"vat_code", ref(late)}}});
  ASSERT_FALSE(added.answer);
  EXPECT_EQ(body(added.answer.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"no percentage valid on the order's date"},"column":"vat_code"})");
  EXPECT_TRUE(trade.rows("purchase_order_line").empty());
}

TEST(OrdersHook, MaxPositionOfRows) {
  Purchasing trade;
  const std::uint64_t order = trade.order();
  auto added = trade.lines(order, {{{"position", Value::Integer{3}}}, {{"position", Value::Integer{9}}}});
  ASSERT_TRUE(added.answer);
  auto w = trade.write();
  FoundTable lines = trade.table("purchase_order_line");
  // The second argument is the lowest possible answer: the result is the highest of it and the
  // positions found, here 0, 3 and 9.
  EXPECT_EQ(max_position_of_rows(added.ids, 0, lines, w), 9);
  // An id without a row is passed over, which leaves position 3, below the given 4. With no ids at
  // all the given value comes back unchanged, even when negative.
  EXPECT_EQ(max_position_of_rows({added.ids[0], added.ids[1] + 7}, 4, lines, w), 4);
  EXPECT_EQ(max_position_of_rows({}, -1, lines, w), -1);
}

}  // namespace
}  // namespace tarnivel
