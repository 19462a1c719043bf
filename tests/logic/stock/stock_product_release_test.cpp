// The orders and stock modules over the release the product ships, with the whole
// registry: a purchase order received into stock and valued into the ledger, then part
// of it delivered on a sales order.
#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"
#include "logic/common/stock_moves.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::stock_product_release_test {
namespace {

using namespace stock_test;

using release_test::product_release_text;

// Books on the shipped release that value their stock automatically: the stock on 3000,
// goods received on 1610, their cost on 7000, entries in a general journal. The stock
// account's id.
std::uint64_t value_stock_automatically(Books& books) {
  auto account = [&](const char* code_text, const char* type, const char* side) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  };
  const std::uint64_t stock = account("3000", "balance", "debit");
  const std::uint64_t input = account("1610", "balance", "credit");
  const std::uint64_t cogs = account("7000", "result", "debit");
  books.insert("journal", {{"code", code("MEM")}, {"name", text("Memoriaal")},
                           {"type", books.choice("journal", "type", "general")}});
  books.settings({{"name", text("Groothandel")}, {"stock_valuation", books.choice("settings", "stock_valuation", "automatic")},
                  {"stock_account", ref(stock)}, {"stock_input_account", ref(input)},
                  {"cost_of_goods_account", ref(cogs)}});
  return stock;
}

TEST(StockInTheProductRelease, APurchaseReceivedValuedAndPartlyDelivered) {
  Books books(MODULES, product_release_text());
  value_stock_automatically(books);
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")}});
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", fraction("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  const std::uint64_t supplier = books.insert("relation", {{"name", text("Molen")}, {"kind", books.choice("relation", "kind", "supplier")}});
  const std::uint64_t flour = books.insert("product", {{"name", text("Meel")}, {"vat_code", ref(v21)}, {"stock", yes()},
                                                       {"costing", books.choice("product", "costing", "fifo")}});

  // As a client saves an order: no number, position, totals or currency.
  const std::uint64_t order = books.insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day("2026-03-02")}});
  books.insert("purchase_order_line", {{"order", ref(order)}, {"product", ref(flour)}, {"quantity", qty("10")},
                                       {"price", price("2.50")}});
  EXPECT_EQ(serial(books.cell_of("purchase_order", order, "number")), "IO2026-0001");
  EXPECT_EQ(decimal(books.cell_of("purchase_order", order, "gross")), "30.25");

  ASSERT_TRUE(books.run("confirm_order", order));
  auto received = books.run("receive", order);
  ASSERT_TRUE(received) << body(received.error());
  const Table transfers = books.table("stock_transfer").table;
  auto receipts = books.rows("stock_transfer");
  ASSERT_EQ(receipts.size(), 1u);
  const std::string receipt_number = serial(cell(transfers, receipts[0], "number"));
  // The receipt is made today, and numbered in today's year.
  const std::int32_t today = today_of(begin_read(*books.engine, system_context()));
  EXPECT_EQ(receipt_number.substr(0, 7), "ONT" + std::to_string(civil_from_day(today).year));
  auto validated = books.run("validate_transfer", receipts[0].id);
  ASSERT_TRUE(validated) << body(validated.error());

  EXPECT_EQ(books.choice_of("purchase_order", order, "state"), "received");
  const Table levels = books.table("stock_level").table;
  auto level_rows = books.rows("stock_level");
  ASSERT_EQ(level_rows.size(), 1u);
  EXPECT_EQ(decimal(cell(levels, level_rows[0], "quantity")), "10");
  EXPECT_EQ(decimal(books.cell_of("product", flour, "cost")), "2.50");
  auto entries = books.rows("entry");
  ASSERT_EQ(entries.size(), 1u);
  const Table entry = books.table("entry").table;
  EXPECT_EQ(cell(entry, entries[0], "description"), text(receipt_number));
  EXPECT_EQ(books.choice_of("entry", entries[0].id, "state"), "final");
  EXPECT_EQ(books.rows("ledger_line").size(), 2u);

  // Three of them are delivered on a sales order.
  const std::uint64_t client = books.insert("relation", {{"name", text("Bakker")}});
  const std::uint64_t sales_order = books.insert(
      "sales_document", {{"type", books.choice("sales_document", "type", "order")},
                         {"state", books.choice("sales_document", "state", "accepted")}, {"client", ref(client)},
                         {"date", day("2026-03-05")}});
  const std::uint64_t sold = books.insert("sales_line", {{"document", ref(sales_order)}, {"product", ref(flour)},
                                                         {"quantity", qty("3")}, {"price", price("4")}, {"vat_code", ref(v21)}});
  auto delivered = books.run("deliver", sales_order);
  ASSERT_TRUE(delivered) << body(delivered.error());
  auto deliveries = books.rows("stock_transfer");
  ASSERT_EQ(deliveries.size(), 2u);
  ASSERT_TRUE(books.run("validate_transfer", deliveries[1].id));
  EXPECT_EQ(decimal(books.cell_of("sales_line", sold, "delivered")), "3");
  EXPECT_EQ(books.choice_of("sales_document", sales_order, "delivery_status"), "full");
  EXPECT_EQ(decimal(cell(levels, *books.row("stock_level", level_rows[0].id), "quantity")), "7");
  EXPECT_EQ(books.rows("entry").size(), 2u);

  auto nothing_to_order = books.run("replenish", std::nullopt);
  ASSERT_TRUE(nothing_to_order) << body(nothing_to_order.error());
  EXPECT_TRUE(books.rows("purchase_order").size() == 1u);
  auto report = run_report(books.state, *books.engine, caller({}), "en", "stock_valuation", logic_test::parse_object("{}"));
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(boost::json::serialize(report->at("rows")), "[[" + std::to_string(flour) + R"(,"7","2.50","17.50"],[null,null,null,"17.50"]])");
}

// Under average costing the cost price is a rounded mean, so goods out valued at it
// one by one do not add up to what was bought: three bought for 0.01, 0.02 and 0.02 are
// held at 0.0166666667 each, and three deliveries of one at 0.02 would leave -0.01 on
// the stock account for a product none of which is held. The delivery that empties
// the stock takes out what is left of its value.
TEST(StockInTheProductRelease, GoodsOutThatEmptyTheStockTakeOutItsRemainingValue) {
  Books books(MODULES, product_release_text());
  const std::uint64_t stock = value_stock_automatically(books);
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")}});
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", fraction("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  const std::uint64_t supplier = books.insert("relation", {{"name", text("Molen")}, {"kind", books.choice("relation", "kind", "supplier")}});
  const std::uint64_t client = books.insert("relation", {{"name", text("Bakker")}});
  const std::uint64_t screw = books.insert("product", {{"name", text("Schroef")}, {"vat_code", ref(v21)}, {"stock", yes()},
                                                       {"costing", books.choice("product", "costing", "average")}});
  // The moves a document's transfer makes, validated.
  auto validate_last_transfer = [&]() {
    auto transfers = books.rows("stock_transfer");
    ASSERT_FALSE(transfers.empty());
    auto validated = books.run("validate_transfer", transfers.back().id);
    ASSERT_TRUE(validated) << body(validated.error());
  };
  const std::uint64_t order = books.insert("purchase_order", {{"supplier", ref(supplier)}, {"date", day("2026-03-02")}});
  books.insert("purchase_order_line", {{"order", ref(order)}, {"product", ref(screw)}, {"quantity", qty("1")},
                                       {"price", price("0.01")}});
  books.insert("purchase_order_line", {{"order", ref(order)}, {"product", ref(screw)}, {"quantity", qty("2")},
                                       {"price", price("0.02")}});
  ASSERT_TRUE(books.run("confirm_order", order));
  ASSERT_TRUE(books.run("receive", order));
  validate_last_transfer();
  EXPECT_EQ(decimal(books.cell_of("product", screw, "cost")), "0.0166666667");

  auto balance = [&]() {
    i128 sum = 0;
    const Table lines = books.table("ledger_line").table;
    for (const Row& line : books.rows("ledger_line"))
      if (cell(lines, line, "account") == ref(stock)) sum += cell_decimal(cell(lines, line, "amount"));
    return decimal(Value::Amount{sum});
  };
  EXPECT_EQ(balance(), "0.05");
  for (const char* day_text : {"2026-03-03", "2026-03-04", "2026-03-05"}) {
    const std::uint64_t sales_order = books.insert(
        "sales_document", {{"type", books.choice("sales_document", "type", "order")},
                           {"state", books.choice("sales_document", "state", "accepted")}, {"client", ref(client)},
                           {"date", day(day_text)}});
    books.insert("sales_line", {{"document", ref(sales_order)}, {"product", ref(screw)}, {"quantity", qty("1")},
                                {"price", price("1")}});
    auto delivered = books.run("deliver", sales_order);
    ASSERT_TRUE(delivered) << body(delivered.error());
    validate_last_transfer();
  }
  const Table layers = books.table("valuation_layer").table;
  std::vector<std::string> values;
  for (const Row& layer : books.rows("valuation_layer")) values.push_back(decimal(cell(layers, layer, "value")));
  EXPECT_EQ(values, (std::vector<std::string>{"0.01", "0.04", "-0.02", "-0.02", "-0.01"}));
  EXPECT_EQ(balance(), "0.00");
}

TEST(StockInTheProductRelease, OneWarehouseAndOneLocationPerCodeActiveOrNot) {
  // The shipped release keeps no unique index on the codes: the structure that the first
  // movement makes, deactivated, is found again instead of made a second time.
  Books books(MODULES, product_release_text());
  auto made = [&]() {
    auto w = books.write();
    auto warehouse = main_warehouse(books.state, w);
    auto location = warehouse ? ensure_location(books.state, w, *warehouse, "transit") : std::nullopt;
    EXPECT_TRUE(books.commit_answer(std::move(w)));
    return std::pair{warehouse, location};
  };
  const auto [warehouse, location] = made();
  ASSERT_TRUE(warehouse && location);
  ASSERT_TRUE(books.change("location", *location, {{"active", Value::Boolean{false}}}));
  ASSERT_TRUE(books.change("warehouse", *warehouse, {{"active", Value::Boolean{false}}}));
  const auto [again, transit] = made();
  EXPECT_EQ(again, warehouse);
  EXPECT_EQ(transit, location);
  EXPECT_EQ(books.rows("warehouse").size(), 1u);
  EXPECT_EQ(books.rows("location").size(), 1u);
}

}  // namespace
}  // namespace tarnivel
