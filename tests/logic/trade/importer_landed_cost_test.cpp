/*
 * Spreads freight and duty over the goods of an import shipment and checks where the money ends
 * up. What happens to a share depends on the state of its stock move: a move still to be done gets
 * a higher unit cost, while goods already received get an extra valuation layer of quantity 0.
 * With automatic valuation an entry is booked as well. Each test builds its own Import, adds moves
 * and costs to its one receipt, runs apply_landed_cost on the shipment and reads the stored rows
 * back.
 */
#include "logic/trade/importer_landed_cost.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::importer_landed_cost_test {
namespace {

using namespace trade_test;

// A receipt of imported goods, its moves written as the test needs them.
struct Import {
  Plant plant;
  std::uint64_t freight_account = 0, duty_account = 0, receipt = 0, shipment = 0;
  Import() {
    freight_account = plant.account("7200", "result");
    duty_account = plant.account("7210", "result");
    // Ties the two accounts to the names under which freight and duties are looked up; the booked
    // entry further down credits them separately by the kind of cost.
    plant.ship("ledger_account", "importer.inbound_freight", freight_account);
    plant.ship("ledger_account", "importer.import_duties", duty_account);
    receipt = plant.insert("stock_transfer", {{"number", Value::SerialNumber{"ONT2026-", 1, 4}},
                                              {"date", day("2026-03-02")},
                                              {"kind", plant.choice("stock_transfer", "kind", "receipt")}});
    // The shipment points at the receipt through its transfer, and that link is how the costs
    // reach the moves.
    shipment = plant.insert("import_shipment", {{"transfer", ref(receipt)}, {"supplier", ref(plant.supplier)},
                                                {"state", arrived()}});
  }
  // Landed costs are spread once the goods have come in.
  Value arrived() { return plant.choice("import_shipment", "state", "arrived"); }
  // The state picks the route a share takes: "draft" goods carry it in their unit cost, "done"
  // goods get a layer.
  std::uint64_t move(std::uint64_t product, std::string_view quantity, Value unit_cost, std::string_view state) {
    return plant.insert("stock_move", {{"transfer", ref(receipt)}, {"kind", plant.choice("stock_move", "kind", "receipt")},
                                       {"state", plant.choice("stock_move", "state", state)}, {"date", day("2026-03-02")},
                                       {"product", ref(product)}, {"quantity", qty(quantity)},
                                       {"from", ref(plant.receiving)}, {"to", ref(plant.storage)},
                                       {"unit_cost", std::move(unit_cost)}});
  }
  // By default a freight cost split by value.
  std::uint64_t cost(std::string_view value, std::string_view split = "value", std::string_view kind = "freight") {
    return plant.insert("landed_cost", {{"shipment", ref(shipment)}, {"amount", amount(value)},
                                        {"split", plant.choice("landed_cost", "split", split)},
                                        {"kind", plant.choice("landed_cost", "kind", kind)}});
  }
  // The values of the layers the action added (quantity 0), per move in id order.
  std::string added_layers() {
    const Table table = plant.table("valuation_layer").table;
    std::string out;
    // An ordinary receipt layer has a quantity, so a quantity of 0 singles out the layers that
    // carry value alone.
    for (const Row& layer : plant.rows("valuation_layer"))
      if (decimal(cell(table, layer, "quantity")) == "0") out += decimal(cell(table, layer, "value")) + " ";
    return out;
  }
};

TEST(LandedCost, SpreadsEachCostByItsSplitAndTheLastMoveTakesTheRest) {
  // Moves not done yet carry their share in their unit cost: share / quantity more. By
  // value the shares are 40.00 and 60.00, by quantity 25.00 and 75.00, by weight 33.33
  // and 66.67.
  struct Case {
    const char* split;
    const char* unit_costs;
  };
  // Each figure is the old unit cost plus share / quantity. By value: 2 + 40 / 10 = 6.00 and 1 +
  // 60 / 30 = 3.00. By quantity: 2 + 25 / 10 = 4.50 and 1 + 75 / 30 = 3.50. By weight: 2 + 33.33 /
  // 10 = 5.333 and 1 + 66.67 / 30 = 3.2223333333.
  for (const Case& c : {Case{"value", "6.00 3.00 "}, Case{"quantity", "4.50 3.50 "},
                        Case{"weight", "5.333 3.2223333333 "}}) {
    Import import;
    const std::uint64_t light = import.plant.product("Doos");
    const std::uint64_t heavy = import.plant.product("Kist");
    ASSERT_TRUE(import.plant.change("product", light, {{"weight", qty("1")}}));
    // Weight counts times quantity: 10 * 1 against 30 * 0.6666666667, so about 10 to 20, or one
    // third to two thirds.
    ASSERT_TRUE(import.plant.change("product", heavy, {{"weight", qty("0.6666666667")}}));
    import.move(light, "10", price("2"), "draft");
    import.move(heavy, "30", price("1"), "draft");
    import.cost("100.00", c.split);
    ASSERT_TRUE(import.plant.run("apply_landed_cost", import.shipment));
    const Table moves = import.plant.table("stock_move").table;
    std::string raised;
    for (const Row& move : import.plant.rows("stock_move")) raised += decimal(cell(moves, move, "unit_cost")) + " ";
    EXPECT_EQ(raised, c.unit_costs) << c.split;
  }
}

TEST(LandedCost, ThreeMovesOfEqualOrNoWeightShareByCount) {
  for (const char* split : {"quantity", "weight"}) {
    Import import;
    // The product has no weight, so a split by weight has a total of zero to divide by and falls
    // back to equal shares.
    const std::uint64_t box = import.plant.product("Doos");
    for (int i = 0; i < 3; ++i) import.move(box, "1", price("1"), "draft");
    import.cost("100.00", split);
    ASSERT_TRUE(import.plant.run("apply_landed_cost", import.shipment));
    const Table moves = import.plant.table("stock_move").table;
    std::string raised;
    for (const Row& move : import.plant.rows("stock_move")) raised += decimal(cell(moves, move, "unit_cost")) + " ";
    // Shares are rounded to the cent, 33.33 twice, and the last move takes 100.00 - 66.66 = 33.34.
    // Without that rule a cent of the cost would be lost.
    EXPECT_EQ(raised, "34.33 34.33 34.34 ") << split;
  }
}

TEST(LandedCost, GoodsInStockGetALayerAndTheEntryMovesWhatWentOrWillGoIntoStock) {
  // Valuation is switched to automatic because the entry checked below depends on it; the average
  // cost test leaves it manual and books nothing.
  Import import;
  import.plant.automatic();
  const std::uint64_t box = import.plant.product("Doos");
  // Ten of the 25 pieces are in and fifteen still to come, so split by quantity they bear 40% and
  // 60% of the 110.00: 44.00 and 66.00.
  const std::uint64_t done = import.move(box, "10", price("1"), "done");
  // Six of the ten have left again.
  import.plant.insert("stock_move", {{"kind", import.plant.choice("stock_move", "kind", "delivery")},
                                     {"state", import.plant.choice("stock_move", "state", "done")},
                                     {"date", day("2026-03-03")}, {"product", ref(box)}, {"quantity", qty("6")},
                                     {"from", ref(import.plant.storage)}, {"to", ref(import.plant.shipping)}});
  // The delivery above names no transfer, so it lowers the stock without taking part in the split;
  // this move does belong to the receipt.
  const std::uint64_t waiting = import.move(box, "15", price("1"), "draft");
  import.cost("100.00", "quantity");
  const std::uint64_t duty = import.cost("10.00", "quantity", "duty");
  auto applied = import.plant.run("apply_landed_cost", import.shipment);
  ASSERT_TRUE(applied) << body(applied.error());

  // Freight and duty shares of the same move go into one layer: 40.00 + 4.00.
  EXPECT_EQ(import.added_layers(), "44.00 ");
  const Table layers = import.plant.table("valuation_layer").table;
  auto receipt_layers = import.plant.rows_where("valuation_layer", "move", ref(done));
  // The layer of the receipt itself and the added one, in that order.
  ASSERT_EQ(receipt_layers.size(), 2u);
  // 4.00 of stock value left, plus 44.00 * 4 / 10.
  EXPECT_EQ(decimal(cell(layers, receipt_layers[0], "remaining_value")), "21.60");
  // 1.00 + 66.00 / 15 = 5.40.
  EXPECT_EQ(import.plant.text_of("stock_move", waiting, "unit_cost"), "5.40");
  // The mark on the cost is what keeps it from being spread a second time.
  EXPECT_EQ(import.plant.cell_of("landed_cost", duty, "applied"), yes());

  // The entry refers back to the shipment as its source, so it can be found without knowing its
  // number.
  const Value source = any(import.plant.table("import_shipment").number, import.shipment);
  auto entries = import.plant.rows_where("entry", "source", source);
  ASSERT_EQ(entries.size(), 1u);
  const Table lines = import.plant.table("ledger_line").table;
  std::string booked;
  for (const Row& line : import.plant.rows_where("ledger_line", "entry", ref(entries[0].id)))
    booked += std::to_string(*reference_id(cell(lines, line, "account"))) + ":" + decimal(cell(lines, line, "amount")) + " ";
  // 44.00 into stock and the 66.00 of the goods still to come onto the account their
  // receipt will clear, credited 100.00 on freight and 10.00 on duties.
  EXPECT_EQ(booked, std::to_string(import.plant.stock_account) + ":44.00 " + std::to_string(import.plant.input_account) +
                        ":66.00 " + std::to_string(import.freight_account) + ":-100.00 " +
                        std::to_string(import.duty_account) + ":-10.00 ");
  // The shipment was inserted without a number and got one by itself; the entry takes it as its
  // description.
  EXPECT_EQ(import.plant.cell_of("entry", entries[0].id, "description"),
            text(serial(import.plant.cell_of("import_shipment", import.shipment, "number"))));
  for (const Row& line : import.plant.rows_where("ledger_line", "entry", ref(entries[0].id)))
    EXPECT_EQ(cell(lines, line, "relation"), ref(import.plant.supplier));

  // With no unapplied cost left, a second run is refused and so cannot raise the stock value
  // twice.
  EXPECT_EQ(import.plant.refusal("apply_landed_cost", import.shipment),
            R"({"code":"state","params":{},"column":null,"state":"applied"})");
}

TEST(LandedCost, AverageCostRisesByTheShareOverTheQuantityHeld) {
  Import import;
  // Inserted directly, as the costing method has to be set to average.
  const std::uint64_t box = import.plant.insert("product", {{"name", text("Doos")}, {"stock", yes()},
                                                            {"costing", import.plant.choice("product", "costing", "average")}});
  import.move(box, "200", price("1"), "done");
  // Must be read before the action runs, to show the cost that the 200 pieces at 1.00 gave.
  const std::string before = import.plant.text_of("product", box, "cost");
  import.cost("50.00");
  ASSERT_TRUE(import.plant.run("apply_landed_cost", import.shipment));
  EXPECT_EQ(before, "1.00");
  // 50.00 over the 200 pieces held adds 0.25 to the average.
  EXPECT_EQ(import.plant.text_of("product", box, "cost"), "1.25");
  // Manual valuation: nothing is booked.
  EXPECT_TRUE(import.plant.rows_where("entry", "source", any(import.plant.table("import_shipment").number,
                                                             import.shipment)).empty());
}

TEST(LandedCost, Refusals) {
  Import import;
  const std::uint64_t box = import.plant.product("Doos");
  // In the right state but without a transfer, so the missing receipt is the reason for the
  // refusal.
  const std::uint64_t no_receipt = import.plant.insert("import_shipment", {{"state", import.arrived()}});
  EXPECT_EQ(import.plant.refusal("apply_landed_cost", no_receipt),
            R"({"code":"invalid","params":{"why":"the shipment names no receipt"},"column":"transfer"})");
  // A cancelled move brings in no goods, so a receipt with nothing else has nothing to bear the
  // cost.
  const std::uint64_t cancelled = import.move(box, "1", price("1"), "cancelled");
  (void)cancelled;
  import.cost("10.00");
  EXPECT_EQ(import.plant.refusal("apply_landed_cost", import.shipment),
            R"({"code":"state","params":{},"column":null,"state":"no_receipt"})");

  Import bare;
  const std::uint64_t crate = bare.plant.product("Kist");
  bare.move(crate, "1", price("1"), "draft");
  // Goods but no costs gets the same answer as costs that were all applied: there is nothing left
  // to spread.
  EXPECT_EQ(bare.plant.refusal("apply_landed_cost", bare.shipment),
            R"({"code":"state","params":{},"column":null,"state":"applied"})");
  // The line holds no more than its document, so the cost that refers to it finds no account
  // there.
  const std::uint64_t line = bare.plant.insert("purchase_line", {{"document", ref(bare.plant.insert(
      "purchase_document", {{"supplier", ref(bare.plant.supplier)}, {"date", day("2026-03-01")}}))}});
  bare.plant.insert("landed_cost", {{"shipment", ref(bare.shipment)}, {"amount", amount("5.00")},
                                    {"purchase_line", ref(line)}});
  // The purchase line names no account: the shipped freight account takes the cost.
  EXPECT_EQ(bare.plant.refusal("apply_landed_cost", bare.shipment), "");
}

}  // namespace
}  // namespace tarnivel
