/*
 * Checks three stock reports by booking moves in a fresh Trade fixture and comparing the rows each
 * report returns as JSON text. Each test builds its own products and moves, then runs the report
 * by name with a JSON string of parameters. Decimals come back as strings, so scale and rounding
 * are compared too. Product and warehouse ids are spliced into the expected text because the
 * fixture hands them out at run time.
 */
#include "logic/stock/stock_reports.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_reports_test {
namespace {

using namespace stock_test;

TEST(StockValuationReport, SumsTheLayersUpToTheDate) {
  Trade trade;
  EXPECT_EQ(trade.report_rows("stock_valuation"), R"([[null,null,null,"0.00"]])");

  const std::uint64_t flour = trade.product("Meel", "fifo", price("2"));
  const std::uint64_t sugar = trade.product("Suiker", "average", price("1"));
  const std::uint64_t salt = trade.product("Zout", "fifo", price("1"));
  const std::uint64_t pepper = trade.product("Peper", "fifo", price("1"));
  // The lambda returns void because ASSERT_TRUE needs that; on a failed insert it leaves this
  // lambda only, and the test goes on.
  auto priced = [&](std::uint64_t product, std::string_view quantity, std::string_view unit_cost, std::string_view date) {
    auto cells = trade.move_cells("receipt", "done", product, quantity, trade.receiving, trade.storage, date);
    cells.emplace_back("unit_cost", price(unit_cost));
    ASSERT_TRUE(trade.add_move(cells).answer);
  };
  // 3 x 3.3333333333 is 9.9999999999, which is rounded to 10.00.
  priced(flour, "3", "3.3333333333", "2026-03-01");  // 10.00 over 3
  priced(flour, "5", "1", "2026-04-01");             // after the date
  priced(sugar, "3", "6.6666666667", "2026-03-01");  // 20.00 over 3
  priced(salt, "2", "1", "2026-03-01");
  trade.done_move("delivery", salt, "2", trade.storage, trade.shipping, "2026-03-02");  // sums to zero: no row
  // With no pepper in stock this goes out at the cost price, 1.00; the receipt of 3.00 below then
  // brings the quantity back to 0 but leaves 3.00 - 1.00 = 2.00 of value.
  trade.done_move("delivery", pepper, "1", trade.storage, trade.shipping, "2026-03-02");
  priced(pepper, "1", "3", "2026-03-03");  // quantity zero, value left: no unit cost

  const std::string f = std::to_string(flour), s = std::to_string(sugar), p = std::to_string(pepper);
  // 10.00 + 20.00 + 2.00 makes the total of 32.00; the April flour receipt would have added 5.00.
  EXPECT_EQ(trade.report_rows("stock_valuation", R"({"date": "2026-03-31"})"),
            "[[" + f + R"(,"3","3.3333333333","10.00"],[)" + s + R"(,"3","6.6666666667","20.00"],[)" + p +
                R"(,"0",null,"2.00"],[null,null,null,"32.00"]])");
  auto answer = trade.report("stock_valuation");
  ASSERT_TRUE(answer);
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"product","type":"Reference","label":"Product","table":"product"},)"
            R"({"key":"quantity","type":"Quantity","label":"Quantity"},)"
            R"({"key":"unit_cost","type":"Price","label":"Unit cost"},{"key":"value","type":"Amount","label":"Value"}])");
  // Just the first 20 characters are compared, enough to pin the error code but not the wording of
  // its parameters.
  EXPECT_EQ(body(trade.report("stock_valuation", R"({"date": "soon"})").error()).substr(0, 20), R"({"code":"invalid","p)");
}

TEST(StockCardReport, MovementsOfOneProductWithTheRunningBalance) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  EXPECT_EQ(trade.report_rows("stock_card"), R"({"code":"required","params":{},"column":"product"})");
  EXPECT_EQ(trade.report_rows("stock_card", R"({"product": "x"})"),
            R"({"code":"invalid","params":{"why":"an id"},"column":"product"})");
  EXPECT_EQ(trade.report_rows("stock_card", "{\"product\": " + std::to_string(flour) + "}"),
            R"([[null,null,null,null,null,"0"]])");

  // The transfer is dated 5 March and its move 1 March, so the card shows which of the two dates
  // it uses: the move's.
  const std::uint64_t transfer = trade.insert("stock_transfer", {{"kind", trade.choice("stock_transfer", "kind", "receipt")},
                                                                 {"date", day("2026-03-05")}});
  trade.done_move("receipt", flour, "10", trade.receiving, trade.storage, "2026-02-27");  // before the period
  auto cells = trade.move_cells("receipt", "done", flour, "4", trade.receiving, trade.storage, "2026-03-01");
  cells.emplace_back("transfer", ref(transfer));
  ASSERT_TRUE(trade.add_move(cells).answer);
  trade.done_move("delivery", flour, "3", trade.storage, trade.shipping, "2026-03-31");
  trade.done_move("transfer", flour, "2", trade.storage, trade.transit, "2026-03-10");  // stays held: no row
  trade.done_move("delivery", flour, "1", trade.storage, trade.shipping, "2026-04-01");  // after the period
  // Draft and reserved moves have moved nothing yet; if either counted, the balance would be off
  // by 50.
  trade.add_move(trade.move_cells("delivery", "draft", flour, "50", trade.storage, trade.shipping, "2026-03-15"));
  trade.add_move(trade.move_cells("delivery", "reserved", flour, "50", trade.storage, trade.shipping, "2026-03-15"));

  // Both ends of the period count: the moves of 1 March and 31 March are in. The receipt of 10 in
  // February goes into the opening balance, and the balance then runs 10 + 4 = 14 and 14 - 3 = 11.
  const std::string params = "{\"product\": " + std::to_string(flour) + R"(, "from": "2026-03-01", "to": "2026-03-31"})";
  EXPECT_EQ(trade.report_rows("stock_card", params),
            R"([["2026-03-01",null,null,null,null,"10"],)"
            R"(["2026-03-01","ONT2026-0001","Receipt","4",null,"14"],)"
            R"(["2026-03-31",null,"Delivery",null,"3","11"]])");
  EXPECT_EQ(trade.report_rows("stock_card", params, "nl"),
            R"([["2026-03-01",null,null,null,null,"10"],)"
            R"(["2026-03-01","ONT2026-0001","Ontvangst","4",null,"14"],)"
            R"(["2026-03-31",null,"Levering",null,"3","11"]])");
  // Without a period every move counts; moves on one date come by id.
  EXPECT_EQ(trade.report_rows("stock_card", "{\"product\": " + std::to_string(flour) + "}"),
            R"([[null,null,null,null,null,"0"],["2026-02-27",null,"Receipt","10",null,"10"],)"
            R"(["2026-03-01","ONT2026-0001","Receipt","4",null,"14"],)"
            R"(["2026-03-31",null,"Delivery",null,"3","11"],["2026-04-01",null,"Delivery",null,"1","10"]])");
}

TEST(ReorderAdviceReport, ShowsTheProposals) {
  Trade trade;
  const std::uint64_t flour = trade.product("Meel");
  const std::uint64_t depot = trade.insert("warehouse", {{"code", code("D")}, {"name", text("Depot")}});
  // 2 on hand is below the minimum of 5, so the proposal fills up to the maximum: 8 - 2 = 6.
  trade.insert("reorder_rule", {{"product", ref(flour)}, {"warehouse", ref(trade.warehouse)}, {"minimum", qty("5")},
                                {"maximum", qty("8")}, {"supplier", ref(trade.supplier)}});
  // A rule without minimum, maximum or supplier still gives a row: the limits read as 0, the
  // proposal is 0 and the supplier is null.
  trade.insert("reorder_rule", {{"product", ref(flour)}, {"warehouse", ref(depot)}});
  trade.done_move("receipt", flour, "2", trade.receiving, trade.storage);
  const std::string f = std::to_string(flour), w = std::to_string(trade.warehouse), d = std::to_string(depot);
  EXPECT_EQ(trade.report_rows("reorder_advice"), "[[" + f + "," + w + R"(,"2","0","0","5","8","6",)" +
                                                     std::to_string(trade.supplier) + "],[" + f + "," + d +
                                                     R"(,"0","0","0","0","0","0",null]])");
  EXPECT_EQ(trade.report_rows("reorder_advice", "{\"warehouse\": " + d + "}"),
            "[[" + f + "," + d + R"(,"0","0","0","0","0","0",null]])");
  // An id that no rule refers to filters everything away and gives an empty list, not an error.
  EXPECT_EQ(trade.report_rows("reorder_advice", "{\"warehouse\": " + std::to_string(depot + 1) + "}"), "[]");
}

}  // namespace
}  // namespace tarnivel
