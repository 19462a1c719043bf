/*
 * Checks the genealogy walk of a lot: where its goods came from and where they went, one step in
 * each direction. Chain writes the transfers, the production order and the stock moves that tie
 * two lots together, then walk runs walk_lot_genealogy in a read of its own and flattens the rows
 * to text. The tests compare that text, so both the order of the rows and the order of their cells
 * count.
 */
#include "logic/trade/trace_genealogy.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::trace_genealogy_test {
namespace {

using namespace trade_test;

// Flour lot F received from the mill, baked into bread lot B, which is shipped.
struct Chain {
  Plant plant;
  std::uint64_t flour = 0, bread = 0, flour_lot = 0, bread_lot = 0, order = 0, receipt = 0, delivery = 0;
  Chain() {
    flour = plant.product("Meel", Value(), "none", false);
    bread = plant.product("Brood", Value(), "none", false);
    flour_lot = plant.insert("lot", {{"product", ref(flour)}, {"number", code("F")}});
    bread_lot = plant.insert("lot", {{"product", ref(bread)}, {"number", code("B")}});
    // The serial number holds a prefix, a number and a width, so 3 in four digits reads
    // ONT2026-0003 in the walk.
    receipt = plant.insert("stock_transfer", {{"number", Value::SerialNumber{"ONT2026-", 3, 4}}, {"date", day("2026-03-01")},
                                              {"relation", ref(plant.supplier)}});
    delivery = plant.insert("stock_transfer", {{"number", Value::SerialNumber{"UIT2026-", 9, 4}}, {"date", day("2026-03-05")},
                                               {"relation", ref(plant.client)}});
    order = plant.insert("production_order", {{"product", ref(bread)}, {"planned", day("2026-03-02")}});
    // The consumption and the production share this source, and that is what links the flour lot
    // to the bread lot. It needs the order's id, so the order is inserted before the moves.
    const Value made_by = any(plant.table("production_order").number, order);
    move("receipt", flour, flour_lot, "10", plant.receiving, plant.storage, ref(receipt), Value(), "2026-03-01");
    move("consumption", flour, flour_lot, "4", plant.storage, plant.production, Value(), made_by, "2026-03-02");
    move("production", bread, bread_lot, "8", plant.production, plant.storage, Value(), made_by, "2026-03-02");
    move("delivery", bread, bread_lot, "5", plant.storage, plant.shipping, ref(delivery), Value(), "2026-03-05");
    // This draft and the transfer within the store below must leave no row in the bread lot's
    // walk, which shows only the finished delivery of 5.
    move("delivery", bread, bread_lot, "1", plant.storage, plant.shipping, ref(delivery), Value(), "2026-03-06", "draft");
    move("transfer", bread, bread_lot, "1", plant.storage, plant.storage, Value(), Value(), "2026-03-06");
  }
  // Pass an empty Value for a transfer or source that the move does not have; a move counts as
  // done unless the caller names another state.
  void move(std::string_view kind, std::uint64_t product, std::uint64_t lot, std::string_view quantity, std::uint64_t from,
            std::uint64_t to, Value transfer, Value source, std::string_view date, std::string_view state = "done") {
    plant.insert("stock_move", {{"kind", plant.choice("stock_move", "kind", kind)},
                                {"state", plant.choice("stock_move", "state", state)}, {"date", day(date)},
                                {"product", ref(product)}, {"lot", ref(lot)}, {"quantity", qty(quantity)},
                                {"from", ref(from)}, {"to", ref(to)}, {"transfer", std::move(transfer)},
                                {"source", std::move(source)}});
  }
  // Gives one line for each row, with "|" after each cell, "-" for null and "#" before the id of a
  // reference. When the walk fails, the text is the error body instead, so a test can compare
  // either outcome in the same way.
  std::string walk(std::uint64_t lot) {
    auto reader = begin_read(*plant.engine, system_context());
    const boost::json::object arguments;
    ReportCall call{"en", reader, plant.state, *plant.engine, "trace", arguments, 0};
    std::vector<std::vector<Value>> rows;
    auto walked = walk_lot_genealogy(call, lot, rows);
    if (!walked) return body(walked.error());
    std::string out;
    for (const auto& row : rows) {
      for (const Value& cell : row) {
        // Null is tested first because the last branch hands whatever is left to decimal.
        if (cell.is_null()) out += "-";
        else if (const auto* t = cell.get_if<Value::Text>()) out += t->text;
        else if (const auto* d = cell.get_if<Value::Date>()) out += format_date(d->day);
        else if (const auto* r = cell.get_if<Value::Reference>()) out += "#" + std::to_string(r->id);
        else out += decimal(cell);
        out += "|";
      }
      out += "\n";
    }
    return out;
  }
};

TEST(LotGenealogy, WhereALotCameFromAndWhereItWent) {
  Chain chain;
  const std::string mill = "#" + std::to_string(chain.plant.supplier);
  const std::string client = "#" + std::to_string(chain.plant.client);
  const std::string flour = "#" + std::to_string(chain.flour);
  const std::string bread = "#" + std::to_string(chain.bread);
  const std::string f = "#" + std::to_string(chain.flour_lot);
  const std::string b = "#" + std::to_string(chain.bread_lot);
  // Chain gives the order no number, so the expected text takes the one that the stored row
  // received.
  const std::string order = serial(chain.plant.cell_of("production_order", chain.order, "number"));
  // The flour's own consumption is not listed; the walk passes through the order to the 8 of bread
  // it produced. The later delivery of that bread is a step further and stays out.
  EXPECT_EQ(chain.walk(chain.flour_lot),
            "Receiving|2026-03-01|" + flour + "|" + f + "|10|" + mill + "|ONT2026-0003|\n" +
                "Production|2026-03-02|" + bread + "|" + b + "|8|-|" + order + "|\n");
  // Seen from the bread, the same order leads back to the 4 of flour consumed, not to the 10
  // received from the supplier.
  EXPECT_EQ(chain.walk(chain.bread_lot),
            "Consumption|2026-03-02|" + flour + "|" + f + "|4|-|" + order + "|\n" +
                "Shipping|2026-03-05|" + bread + "|" + b + "|5|" + client + "|UIT2026-0009|\n");
  EXPECT_EQ(chain.walk(999), R"({"code":"missing","params":{},"column":null})");
}

TEST(LotGenealogy, ACarcassLeadsItsLots) {
  Chain chain;
  const std::uint64_t cow = chain.plant.insert("carcass", {{"ear_tag", code("NL 123")}, {"received", day("2026-02-27")},
                                                           {"supplier", ref(chain.plant.supplier)}});
  // The lot gets its carcass after its moves are written, so the walk has to read the link from
  // the lot itself.
  ASSERT_TRUE(chain.plant.change("lot", chain.flour_lot, {{"carcass", ref(cow)}}));
  const std::string walked = chain.walk(chain.flour_lot);
  // Only the first line is compared: the carcass comes before the receipt, with its received date,
  // no quantity, its supplier as the relation and its ear tag as the document.
  EXPECT_EQ(walked.substr(0, walked.find('\n')), "Carcass|2026-02-27|#" + std::to_string(chain.flour) + "|#" +
                                                     std::to_string(chain.flour_lot) + "|-|#" +
                                                     std::to_string(chain.plant.supplier) + "|NL 123|");
}

}  // namespace
}  // namespace tarnivel
