/*
 * Follows done moves into valuation layers and, when valuation is automatic, on into ledger
 * entries. Valued books a move with a unit cost and reads back its layer, and Automatic adds the
 * switch to automatic valuation and a reader for entry lines. The StockValuation tests cover how a
 * move is priced by costing method, how goods out use up older layers and how the product's cost
 * price follows. The StockEntry tests cover how the layers of one commit are grouped into entries,
 * which accounts they use and when the commit is refused.
 */
#include "logic/stock/stock_valuation_layers.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::stock_valuation_layers_test {
namespace {

using namespace stock_test;

// Holds a layer as decimal text, so a comparison also catches a wrong scale or rounding, as in
// 2.50 against 2.5.
struct LayerView {
  std::string quantity, unit_cost, value, remaining_quantity, remaining_value;
  bool operator==(const LayerView&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints it when a comparison of two views
// fails; it has to stay in the namespace of LayerView.
std::ostream& operator<<(std::ostream& out, const LayerView& l) {
  return out << "{" << l.quantity << " @" << l.unit_cost << " = " << l.value << ", left " << l.remaining_quantity
             << " / " << l.remaining_value << "}";
}

struct Valued : Trade {
  // A done move at a unit cost (none: the move carries none); its id.
  std::uint64_t move_at(std::string_view kind, std::uint64_t product_id, std::string_view quantity, std::uint64_t from,
                        std::uint64_t to, Value unit_cost, std::string_view date = "2026-03-02",
                        std::optional<std::uint64_t> transfer = std::nullopt) {
    auto cells = move_cells(kind, "done", product_id, quantity, from, to, date);
    // The cell is written even when the cost is null, which leaves the pricing to the product's
    // cost price or the older layers.
    cells.emplace_back("unit_cost", std::move(unit_cost));
    if (transfer) cells.emplace_back("transfer", ref(*transfer));
    auto added = add_move(cells);
    if (!added.answer) ADD_FAILURE() << body(added.answer.error());
    return added.ids.front();
  }
  Row layer_of(std::uint64_t move) {
    auto found = rows_where("valuation_layer", "move", ref(move));
    // Throws instead of asserting because the method returns a row; it also makes each view a
    // check that the move got exactly one layer.
    if (found.size() != 1) throw std::runtime_error("not one layer of the move");
    return found.front();
  }
  LayerView view(std::uint64_t move) {
    Row row = layer_of(move);
    const Table t = table("valuation_layer").table;
    return {decimal(cell(t, row, "quantity")), decimal(cell(t, row, "unit_cost")), decimal(cell(t, row, "value")),
            decimal(cell(t, row, "remaining_quantity")), decimal(cell(t, row, "remaining_value"))};
  }
  std::string cost(std::uint64_t product_id) { return text_of("product", product_id, "cost"); }
};

TEST(StockValuation, GoodsInMakeAFullLayerAndMoveTheCostPrice) {
  Valued trade;
  const std::uint64_t fifo = trade.product("Fifo");
  const std::uint64_t move = trade.move_at("receipt", fifo, "10", trade.receiving, trade.storage, price("2.50"));
  // A layer of goods in starts with all of it remaining, and the product, created without a cost
  // price, takes over 2.50.
  EXPECT_EQ(trade.view(move), (LayerView{"10", "2.50", "25.00", "10", "25.00"}));
  EXPECT_EQ(trade.cost(fifo), "2.50");
  trade.move_at("receipt", fifo, "1", trade.receiving, trade.storage, price("9"));
  EXPECT_EQ(trade.cost(fifo), "2.50");  // set by the first receipt only

  // Average: (10 x 2.00 + 10 x 3.00) / 20.
  const std::uint64_t average = trade.product("Average", "average", price("2"));
  trade.move_at("opening", average, "10", trade.differences, trade.storage, price("2"));
  const std::uint64_t bought = trade.move_at("receipt", average, "10", trade.receiving, trade.storage, price("3"));
  EXPECT_EQ(trade.cost(average), "2.50");
  // The mean moves the product's cost price; the receipt's own layer keeps 10 x 3.00.
  EXPECT_EQ(trade.view(bought).value, "30.00");

  // Average with more valued out than in: the receipt's unit cost.
  const std::uint64_t short_average = trade.product("Short", "average", price("2"));
  trade.move_at("delivery", short_average, "4", trade.storage, trade.shipping, Value());
  // 4 are out at 2.00 before this, so a plain mean would give (31.00 - 8.00) / 6 = 3.83; the cost
  // price becomes 3.10 instead.
  trade.move_at("receipt", short_average, "10", trade.receiving, trade.storage, price("3.10"));
  EXPECT_EQ(trade.cost(short_average), "3.10");

  // Standard: the cost price wins and overwrites the move's unit cost.
  const std::uint64_t standard = trade.product("Standard", "standard", price("4"));
  const std::uint64_t in = trade.move_at("receipt", standard, "2", trade.receiving, trade.storage, price("5"));
  EXPECT_EQ(trade.view(in).value, "8.00");
  EXPECT_EQ(trade.text_of("stock_move", in, "unit_cost"), "4.00");
  EXPECT_EQ(trade.cost(standard), "4.00");

  // Without a unit cost on the move the cost price values it.
  const std::uint64_t plain = trade.product("Plain", "fifo", price("1.25"));
  EXPECT_EQ(trade.view(trade.move_at("receipt", plain, "4", trade.receiving, trade.storage, Value())).value, "5.00");

  // Rounding: 3 at 0.3333333333 make 1.00.
  const std::uint64_t third = trade.product("Third");
  EXPECT_EQ(trade.view(trade.move_at("receipt", third, "3", trade.receiving, trade.storage, price("0.3333333333"))).value,
            "1.00");
}

TEST(StockValuation, GoodsOutConsumeTheOldestLayersFirst) {
  for (std::string_view costing : {"fifo", "average"}) {
    Valued trade;
    const std::uint64_t product = trade.product("P", costing, price("1.50"));
    // The later-dated receipt is booked first, so the order of booking runs against the order of
    // dates and the test tells which one decides: the date.
    const std::uint64_t later = trade.move_at("receipt", product, "10", trade.receiving, trade.storage, price("2"),
                                              "2026-03-02");
    const std::uint64_t earlier = trade.move_at("receipt", product, "10", trade.receiving, trade.storage, price("1"),
                                                "2026-03-01");
    // (10 x 2.00 + 10 x 1.00) / 20 is 1.50 as well, the same figure the product started with.
    EXPECT_EQ(trade.cost(product), "1.50") << costing;  // kept under fifo, the mean under average
    const std::uint64_t out = trade.move_at("delivery", product, "15", trade.storage, trade.shipping, Value(),
                                            "2026-03-05");
    // Both methods use up layers alike: all 10 of the earlier one and 5 of the later one, which
    // keeps 5 worth 10.00.
    EXPECT_EQ(trade.view(earlier), (LayerView{"10", "1.00", "10.00", "0", "0.00"})) << costing;
    EXPECT_EQ(trade.view(later), (LayerView{"10", "2.00", "20.00", "5", "10.00"})) << costing;
    if (costing == "fifo") {
      // 10 x 1.00 + 5 x 2.00 = 20.00, and 20.00 / 15 gives the unit cost that is written back to
      // the move.
      EXPECT_EQ(trade.view(out), (LayerView{"-15", "1.3333333333", "-20.00", "0", "0.00"}));
      EXPECT_EQ(trade.text_of("stock_move", out, "unit_cost"), "1.3333333333");
    } else {
      // Average prices the same 15 at the mean, 15 x 1.50 = 22.50, although the layers gave up
      // 20.00.
      EXPECT_EQ(trade.view(out), (LayerView{"-15", "1.50", "-22.50", "0", "0.00"}));
    }
  }
}

TEST(StockValuation, ShortStockIsValuedAtTheCostPrice) {
  Valued trade;
  const std::uint64_t product = trade.product("P", "fifo", price("3"));
  // No layer exists to take from, so the cost price of 3 values the whole 5.
  EXPECT_EQ(trade.view(trade.move_at("delivery", product, "5", trade.storage, trade.shipping, Value())).value,
            "-15.00");
  // A partial take of a layer of 3 worth 1.00.
  const std::uint64_t thirds = trade.product("Thirds");
  trade.move_at("receipt", thirds, "3", trade.receiving, trade.storage, price("0.3333333333"));
  // A third of the layer's 1.00, rounded to cents.
  const std::uint64_t one = trade.move_at("delivery", thirds, "1", trade.storage, trade.shipping, Value());
  EXPECT_EQ(trade.view(one).value, "-0.33");
  // A unit cost the move carries already is kept on goods out.
  const std::uint64_t priced = trade.move_at("delivery", thirds, "1", trade.storage, trade.shipping, price("9"));
  EXPECT_EQ(trade.text_of("stock_move", priced, "unit_cost"), "9.00");
}

TEST(StockValuation, OnlyMovesIntoOrOutOfTheStockOfStockedProductsAreValued) {
  Valued trade;
  const std::uint64_t product = trade.product("P", "fifo", price("1"));
  const std::uint64_t service = trade.product("Service", "fifo", price("1"), "none", false);
  // Storage and transit both count as held stock, so this move neither adds nor removes value; the
  // next one runs between two places outside it.
  trade.move_at("transfer", product, "1", trade.storage, trade.transit, Value());
  trade.move_at("transfer", product, "1", trade.receiving, trade.shipping, Value());
  trade.move_at("receipt", service, "1", trade.receiving, trade.storage, Value());
  EXPECT_TRUE(trade.rows("valuation_layer").empty());
  EXPECT_EQ(trade.on_hand(service, trade.storage), "1");
}

struct Automatic : Valued {
  Automatic() { automatic(); }
  // Gives account code and amount in the order of the stored lines, so the expected lists below
  // depend on that order as well.
  std::vector<std::pair<std::string, std::string>> lines_of(std::uint64_t entry) {
    FoundTable t = table("ledger_line");
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& row : rows_where("ledger_line", "entry", ref(entry)))
      out.emplace_back(std::string(cell_text(cell_of("ledger_account", cell(t.table, row, "account").get<Value::Reference>().id, "code"))),
                       decimal(cell(t.table, row, "amount")));
    return out;
  }
};

TEST(StockEntry, OneEntryPerDateBetweenTheStockAndTheCounterAccounts) {
  Automatic trade;
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  // All three moves go in one commit, so it is the date that splits them: two on 2 March, the
  // default of move_cells, and one on 3 March.
  auto added = trade.add_all(
      "stock_move",
      {trade.move_cells("receipt", "done", product, "10", trade.receiving, trade.storage),
       trade.move_cells("delivery", "done", product, "10", trade.storage, trade.shipping),
       trade.move_cells("adjustment", "done", product, "1", trade.storage, trade.differences, "2026-03-03")});
  ASSERT_TRUE(added.answer) << body(added.answer.error());
  auto entries = trade.rows("entry");
  ASSERT_EQ(entries.size(), 2u);
  const Table t = trade.table("entry").table;
  EXPECT_EQ(cell(t, entries[0], "date"), day("2026-03-02"));
  // Two moves of no transfer: no source, no description.
  EXPECT_TRUE(cell(t, entries[0], "source").is_null());
  EXPECT_TRUE(cell(t, entries[0], "description").is_null());
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // By account id: stock, stock input, cost of goods; the stock lines cancel out.
  EXPECT_EQ(trade.lines_of(entries[0].id), (Lines{{"1610", "-20.00"}, {"7000", "20.00"}}));
  EXPECT_EQ(trade.lines_of(entries[1].id), (Lines{{"3000", "-2.00"}, {"7100", "2.00"}}));
  // A group of one move without a transfer has that move as its source.
  EXPECT_EQ(cell(t, entries[1], "source"), any(trade.table("stock_move").number, added.ids[2]));
  for (std::uint64_t move : added.ids)
    EXPECT_EQ(cell(trade.table("valuation_layer").table, trade.layer_of(move), "entry"),
              ref(move == added.ids[2] ? entries[1].id : entries[0].id));
}

TEST(StockEntry, AReceiptOfTwoValuesOnTwoTransfers) {
  Automatic trade;
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  // This commit posts an entry of its own, entries[0], which is why the test looks at entries[1].
  // Its 20 pieces are the oldest and cover the delivery below in full.
  trade.move_at("receipt", product, "20", trade.receiving, trade.storage, price("1"), "2026-02-01");
  const std::uint64_t in = trade.insert("stock_transfer", {{"kind", trade.choice("stock_transfer", "kind", "receipt")},
                                                           {"date", day("2026-03-02")}});
  const std::uint64_t out = trade.insert("stock_transfer", {{"kind", trade.choice("stock_transfer", "kind", "delivery")},
                                                            {"date", day("2026-03-02")}});
  auto receipt = trade.move_cells("receipt", "done", product, "10", trade.receiving, trade.storage);
  receipt.emplace_back("unit_cost", price("2.50"));
  receipt.emplace_back("transfer", ref(in));
  auto delivery = trade.move_cells("delivery", "done", product, "20", trade.storage, trade.shipping);
  delivery.emplace_back("transfer", ref(out));
  // Stock changes by 25.00 - 20.00 = 5.00, one line for two moves; the input and cost accounts
  // keep their own amounts.
  ASSERT_TRUE(trade.add_all("stock_move", {receipt, delivery}).answer);
  auto entries = trade.rows("entry");
  ASSERT_EQ(entries.size(), 2u);
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // 25.00 in; out go the 20 pieces of the older layer at 1.00.
  EXPECT_EQ(trade.lines_of(entries[1].id), (Lines{{"3000", "5.00"}, {"1610", "-25.00"}, {"7000", "20.00"}}));
  // Two transfers share the entry, so neither can stand as its source.
  EXPECT_TRUE(cell(trade.table("entry").table, entries[1], "source").is_null());
}

TEST(StockEntry, OneTransferIsTheEntrysSourceAndDescription) {
  Automatic trade;
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  // Two earlier transfers push the number to 0003, so a description taken from another transfer
  // would show.
  for (int i = 0; i < 2; ++i)
    trade.insert("stock_transfer", {{"kind", trade.choice("stock_transfer", "kind", "receipt")}, {"date", day("2026-01-02")}});
  const std::uint64_t transfer = trade.insert(
      "stock_transfer", {{"kind", trade.choice("stock_transfer", "kind", "receipt")}, {"date", day("2026-03-02")}});
  ASSERT_EQ(serial(trade.cell_of("stock_transfer", transfer, "number")), "ONT2026-0003");
  auto first = trade.move_cells("receipt", "done", product, "1", trade.receiving, trade.storage);
  first.emplace_back("transfer", ref(transfer));
  auto second = trade.move_cells("receipt", "done", product, "2", trade.receiving, trade.storage);
  second.emplace_back("transfer", ref(transfer));
  ASSERT_TRUE(trade.add_all("stock_move", {first, second}).answer);
  auto entries = trade.rows("entry");
  ASSERT_EQ(entries.size(), 1u);
  const Table t = trade.table("entry").table;
  EXPECT_EQ(cell(t, entries[0], "source"), any(trade.table("stock_transfer").number, transfer));
  EXPECT_EQ(cell(t, entries[0], "description"), text("ONT2026-0003"));
  // Both receipts use the same two accounts, so their lines merge: 2.00 + 4.00 on each side.
  EXPECT_EQ(trade.lines_of(entries[0].id).size(), 2u);
}

TEST(StockEntry, OpeningStockGetsLayersButNoEntry) {
  Automatic trade;
  // Without the general journal nothing can be posted, which shows that opening stock does not ask
  // for one.
  ASSERT_TRUE(trade.remove("journal", trade.general));
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  const std::uint64_t opening = trade.move_at("opening", product, "5", trade.differences, trade.storage, Value());
  EXPECT_EQ(trade.view(opening).value, "10.00");
  EXPECT_TRUE(trade.rows("entry").empty());

  // A valued receipt needs the general journal.
  auto receipt = trade.add_move(trade.move_cells("receipt", "done", product, "1", trade.receiving, trade.storage));
  ASSERT_FALSE(receipt.answer);
  EXPECT_EQ(why_of(receipt.answer.error()), "no general journal to post the stock in");
  EXPECT_EQ(receipt.answer.error().column(), "product");
}

TEST(StockEntry, AccountsComeFromTheGroupBeforeTheSettings) {
  Automatic trade;
  const std::uint64_t group_stock = trade.account("3010", "balance");
  // The group names a stock account and nothing else, so the other accounts fall through to the
  // settings: 3010 takes the stock side and 1610 stays the input side.
  const std::uint64_t group = trade.insert("product_group", {{"name", text("Bakery")}, {"stock_account", ref(group_stock)}});
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  ASSERT_TRUE(trade.change("product", product, {{"group", ref(group)}}));
  trade.move_at("receipt", product, "1", trade.receiving, trade.storage, Value());
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(trade.lines_of(trade.rows("entry").front().id), (Lines{{"1610", "-2.00"}, {"3010", "2.00"}}));

  const std::uint64_t service = trade.product("Service", "fifo", Value(), "none", false);
  auto w = trade.write();
  EXPECT_EQ(product_account(w, product, "stock_account"), group_stock);
  EXPECT_EQ(product_account(w, product, "cost_of_goods_account"), trade.cogs_account);
  EXPECT_EQ(automatic_stock_input_account(w, product), trade.input_account);
  // A product that is not kept in stock has no input account, even though the settings name one.
  EXPECT_EQ(automatic_stock_input_account(w, service), std::nullopt);
}

TEST(StockEntry, MissingAccountsRefuseTheCommit) {
  struct Case {
    std::string_view cleared;
    // Nonzero sends the goods to the scrap location, whose counter is the stock difference
    // account; zero ships them, which needs the cost of goods account.
    std::uint64_t to;
    std::string why;
  };
  for (const Case& c : {Case{"stock_account", 0, "the settings name no stock_account"},
                        Case{"cost_of_goods_account", 0, "the settings name no cost_of_goods_account"},
                        Case{"stock_difference_account", 1, "the settings name no stock_difference_account"}}) {
    // A fresh fixture per case, as a cleared setting would carry over to the next.
    Automatic trade;
    ASSERT_TRUE(trade.change("settings", 1, {{c.cleared, Value()}}));
    const std::uint64_t product = trade.product("P", "fifo", price("2"));
    auto added = trade.add_move(
        trade.move_cells("delivery", "done", product, "1", trade.storage, c.to ? trade.scrap_location : trade.shipping));
    ASSERT_FALSE(added.answer) << c.cleared;
    EXPECT_EQ(why_of(added.answer.error()), c.why);
    // The commit is refused as a whole, so the layer is not kept either.
    EXPECT_TRUE(trade.rows("valuation_layer").empty());
  }
  // Manual valuation checks no account.
  Valued manual;
  ASSERT_TRUE(manual.change("settings", 1, {{"stock_account", Value()}}));
  const std::uint64_t product = manual.product("P", "fifo", price("2"));
  EXPECT_TRUE(manual.add_move(manual.move_cells("delivery", "done", product, "1", manual.storage, manual.shipping)).answer);
}

TEST(StockEntry, AProductionCounterGoesToWorkInProgressWhenTheSettingsNameIt) {
  Automatic trade;
  const std::uint64_t product = trade.product("P", "fifo", price("2"));
  // The settings name no work in progress account yet, so the difference account 7100 takes the
  // counter side.
  trade.move_at("consumption", product, "1", trade.storage, trade.production, Value());
  const std::uint64_t wip = trade.account("3500", "balance");
  ASSERT_TRUE(trade.change("settings", 1, {{"work_in_progress_account", ref(wip)}}));
  // An identical move after the setting: the account is looked up when the move is posted, and the
  // first entry keeps 7100.
  trade.move_at("consumption", product, "1", trade.storage, trade.production, Value());
  auto entries = trade.rows("entry");
  ASSERT_EQ(entries.size(), 2u);
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(trade.lines_of(entries[0].id), (Lines{{"3000", "-2.00"}, {"7100", "2.00"}}));
  EXPECT_EQ(trade.lines_of(entries[1].id), (Lines{{"3000", "-2.00"}, {"3500", "2.00"}}));
}

}  // namespace
}  // namespace tarnivel
