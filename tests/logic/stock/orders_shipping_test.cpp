/*
 * Commits sales documents with a carrier and reads back the shipping cost that the commit filled
 * in. Shipping creates the carriers and rules, which must exist before a document uses them, and
 * its cost method writes the document, its lines and its net in a single transaction. One test
 * covers fixed prices, free shipping and costs that are already set; the other covers choosing a
 * rule by weight, quantity or amount.
 */
#include "logic/stock/orders_shipping.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_shipping_test {
namespace {

using namespace stock_test;

// A box weighs 0.5, so four make 2. The loose product has no weight: it adds to the quantity of a
// document but not to its weight.
struct Shipping : Trade {
  std::uint64_t box = insert("product", {{"name", text("Doos")}, {"weight", qty("0.5")}});
  std::uint64_t loose = insert("product", {{"name", text("Los")}});

  std::uint64_t carrier(Cells cells) { return insert("carrier", cells); }
  void rule(std::uint64_t carrier_id, std::string_view measure, std::string_view up_to, std::string_view rule_price) {
    insert("carrier_rule", {{"carrier", ref(carrier_id)}, {"measure", choice("carrier_rule", "measure", measure)},
                            {"up_to", qty(up_to)}, {"price", price(rule_price)}});
  }
  // A document with its lines (product, quantity) and net in one transaction; its
  // shipping cost.
  std::string cost(std::uint64_t carrier_id, std::string_view net,
                   std::vector<std::pair<std::uint64_t, std::string_view>> lines = {}, Value shipping_cost = Value()) {
    // All rows go into one write, so the cost is worked out at commit with lines and net both
    // present. A carrier_id of 0 stands for no carrier. A refused commit returns the error body as
    // text, which makes the comparison in the test fail visibly, and leaves last unchanged.
    FoundTable documents = table("sales_document");
    FoundTable line_table = table("sales_line");
    auto w = write();
    const std::uint64_t id = add_row(
        w, documents.number,
        make_row(documents.table, {{"client", ref(client)}, {"addressee", ref(client)}, {"date", day("2026-03-04")},
                                   {"carrier", carrier_id ? Value(Value::Reference{carrier_id}) : Value()},
                                   {"net", amount(net)}, {"shipping_cost", std::move(shipping_cost)}}));
    for (auto [product_id, quantity] : lines)
      add_row(w, line_table.number, make_row(line_table.table, {{"document", ref(id)}, {"product", ref(product_id)},
                                                                {"quantity", qty(quantity)}}));
    auto done = commit_answer(std::move(w));
    if (!done) return body(done.error());
    last = id;
    return text_of("sales_document", id, "shipping_cost");
  }
  std::uint64_t last = 0;
};

TEST(OrdersShipping, FixedPriceAndFreeShipping) {
  Shipping trade;
  const std::uint64_t fixed = trade.carrier({{"name", text("Post")}, {"price", price("6.95")}, {"free_over", amount("100")}});
  // The free_over bound is inclusive: a net of exactly 100 ships free, while 99.99 pays the fixed
  // price.
  EXPECT_EQ(trade.cost(fixed, "100.00"), "0.00");
  EXPECT_EQ(trade.cost(fixed, "99.99"), "6.95");
  // Prices may have more than two decimals; the cost is rounded to cents with halves away from
  // zero, also below zero.
  EXPECT_EQ(trade.cost(trade.carrier({{"name", text("A")}, {"price", price("4.125")}}), "1"), "4.13");
  EXPECT_EQ(trade.cost(trade.carrier({{"name", text("B")}, {"price", price("-4.125")}}), "1"), "-4.13");
  EXPECT_EQ(trade.cost(trade.carrier({{"name", text("C")}}), "1"), "");
  EXPECT_EQ(trade.cost(0, "1"), "");
  // A cost that is set is kept, also 0.00, when the document changes later.
  EXPECT_EQ(trade.cost(fixed, "5", {}, amount("0")), "0.00");
  ASSERT_TRUE(trade.change("sales_document", trade.last, {{"net", amount("6")}}));
  EXPECT_EQ(trade.text_of("sales_document", trade.last, "shipping_cost"), "0.00");
  EXPECT_EQ(trade.cost(fixed, "50"), "6.95");
  // A net of 500 would ship free on a new document, but the 6.95 filled in earlier is kept.
  ASSERT_TRUE(trade.change("sales_document", trade.last, {{"net", amount("500")}}));
  EXPECT_EQ(trade.text_of("sales_document", trade.last, "shipping_cost"), "6.95");
}

TEST(OrdersShipping, RulesByWeightQuantityAndAmount) {
  Shipping trade;
  const Value rules = trade.choice("carrier", "pricing", "rules");
  const std::uint64_t by_weight = trade.carrier({{"name", text("W")}, {"pricing", rules}, {"price", price("99")}});
  // The higher bound is inserted first, so taking rules in order of insertion would give 8 where 5
  // is expected.
  trade.rule(by_weight, "weight", "10", "8");
  trade.rule(by_weight, "weight", "2", "5");
  // Weights are summed over the lines: 3 + 3 boxes weigh 3, above the bound of 2. A single line
  // weighs 1.5 and would have matched the cheaper rule.
  EXPECT_EQ(trade.cost(by_weight, "1", {{trade.box, "3"}, {trade.box, "3"}}), "8.00");
  EXPECT_EQ(trade.cost(by_weight, "1", {{trade.box, "3"}}), "5.00");
  EXPECT_EQ(trade.cost(by_weight, "1", {{trade.box, "4"}, {trade.loose, "100"}}), "5.00");  // exactly 2: inclusive
  // 24 boxes weigh 12, beyond the highest bound. The cost stays empty; the carrier's own price of
  // 99 is no fallback when it prices by rules.
  EXPECT_EQ(trade.cost(by_weight, "1", {{trade.box, "24"}}), "");

  const std::uint64_t mixed = trade.carrier({{"name", text("M")}, {"pricing", rules}});
  trade.rule(mixed, "quantity", "5", "4");
  trade.rule(mixed, "weight", "3", "6");
  // The quantity of 6 exceeds its bound of 5, so the weight rule applies.
  EXPECT_EQ(trade.cost(mixed, "1", {{trade.box, "4"}, {trade.loose, "2"}}), "6.00");  // quantity 6, weight 2
  const std::uint64_t heavy = trade.insert("product", {{"name", text("Zwaar")}, {"weight", qty("1.75")}});
  EXPECT_EQ(trade.cost(mixed, "1", {{heavy, "2"}}), "4.00");  // quantity 2, weight 3.5
  // Quantity 4 fits its rule as well, at a price of 4. The lowest bound decides, not the lowest
  // price.
  EXPECT_EQ(trade.cost(mixed, "1", {{trade.box, "1"}, {trade.box, "3"}}), "6.00");  // weight 2: the bound of 3 first
  EXPECT_EQ(trade.cost(mixed, "1", {{trade.box, "7"}}), "");                      // weight 3.5, quantity 7

  const std::uint64_t by_amount = trade.carrier({{"name", text("A")}, {"pricing", rules}});
  trade.rule(by_amount, "amount", "50", "3.5");
  // The amount is compared with the net of the document, so no lines are needed, and the bound of
  // 50 is inclusive.
  EXPECT_EQ(trade.cost(by_amount, "49.99"), "3.50");
  EXPECT_EQ(trade.cost(by_amount, "50.00"), "3.50");
  EXPECT_EQ(trade.cost(by_amount, "50.01"), "");
}

}  // namespace
}  // namespace tarnivel
