/*
 * Posting and closing of production orders is exercised here: which stock moves a posting writes,
 * how components are drawn from lots, what is booked in the ledger and what happens to an
 * unfinished rest. Most tests set up a Bakery, run produce or close_production on an order, and
 * compare its moves as one string beside the order's cells. One test calls insert_moves_by_lot
 * directly inside an open write, to follow the LotsTaken record that successive calls share.
 * Refusals are compared as full error bodies, often followed by a check that nothing was moved.
 */
#include "logic/trade/manufacturing_production.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_production_test {
namespace {

using namespace trade_test;

// Bread from flour (3 per batch of 2) and yeast, with bran as a by-product.
struct Bakery {
  Plant plant;
  std::uint64_t bread = 0, flour = 0, yeast = 0, bran = 0, bom = 0;
  Bakery() {
    bread = plant.product("Brood");
    // Flour is tracked by lot, so a test that gives it no lots first sets its tracking to none;
    // otherwise its consumption would be refused as short.
    flour = plant.product("Meel", price("1"), "lot");
    yeast = plant.product("Gist", Value(), "none", false);
    bran = plant.product("Zemelen", Value(), "none", false);
    bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("2")}});
    // Flour is the only component put on the bill here; a test that needs yeast or bran adds the
    // line itself.
    plant.insert("bom_line", {{"bom", ref(bom)}, {"product", ref(flour)}, {"quantity", qty("3")}});
  }
  // The order is inserted as confirmed, and produced is set without any posting behind it. A
  // partly produced order therefore starts with no moves, and whatever moves() shows comes from
  // the action under test.
  std::uint64_t order(std::string_view quantity, std::string_view produced = "0", Value lot = Value()) {
    return plant.insert("production_order",
                        {{"product", ref(bread)}, {"quantity", qty(quantity)}, {"produced", qty(produced)},
                         {"state", plant.choice("production_order", "state", "confirmed")},
                         {"planned", day("2026-03-10")}, {"components_from", ref(plant.storage)},
                         {"finished_to", ref(plant.storage)}, {"lot", std::move(lot)}});
  }
  // The order's moves as "kind product quantity lot" lines in id order.
  std::string moves(std::uint64_t order_id) {
    const Table table = plant.table("stock_move").table;
    std::string out;
    // The source holds a table number beside the id, so it must be built with the number of
    // production_order to match.
    for (const Row& move : plant.rows_where("stock_move", "source", any(plant.table("production_order").number, order_id))) {
      auto name = plant.cell_of("product", *reference_id(cell(table, move, "product")), "name");
      out += plant.choice_of("stock_move", move.id, "kind") + " " + std::string(cell_text(name)) + " " +
             decimal(cell(table, move, "quantity"));
      // A move without a lot leaves the fourth word out, which is how the expected strings tell
      // the two apart.
      if (auto lot = reference_id(cell(table, move, "lot")))
        out += " " + std::string(cell_text(plant.cell_of("lot", *lot, "number")));
      out += ";";
    }
    return out;
  }
  std::uint64_t lot(std::uint64_t product, std::string_view number, Value expiry = Value(), bool blocked = false) {
    return plant.insert("lot", {{"product", ref(product)}, {"number", code(number)}, {"expiry", std::move(expiry)},
                                {"blocked", Value::Boolean{blocked}}});
  }
  // Writes the level directly, without a stock move, so that the moves counted later are those of
  // production alone.
  void stock(std::uint64_t product, std::uint64_t lot_id, std::string_view quantity) {
    plant.insert("stock_level", {{"product", ref(product)}, {"location", ref(plant.storage)}, {"lot", ref(lot_id)},
                                 {"quantity", qty(quantity)}});
  }
};

TEST(Producing, ConsumesTheScaledComponentsAndBringsOutTheProduct) {
  Bakery bakery;
  bakery.plant.change("product", bakery.flour, {{"tracking", bakery.plant.choice("product", "tracking", "none")}});
  bakery.plant.insert("bom_line", {{"bom", ref(bakery.bom)}, {"product", ref(bakery.yeast)}, {"quantity", qty("1")}});
  // One bran per batch of 2 gives 1 * 5 / 2 = 2.5 for an order of 5.
  bakery.plant.insert("bom_byproduct", {{"bom", ref(bakery.bom)}, {"product", ref(bakery.bran)}, {"quantity", qty("1")}});
  const std::uint64_t order = bakery.order("5");
  auto produced = bakery.plant.run("produce", order);
  ASSERT_TRUE(produced) << body(produced.error());
  // 3 * 5 / 2 = 7.5 flour; yeast keeps no stock; bran comes out all the same.
  EXPECT_EQ(bakery.moves(order), "consumption Meel 7.5;production Zemelen 2.5;production Brood 5;");
  EXPECT_EQ(bakery.plant.text_of("production_order", order, "produced"), "5");
  const Table table = bakery.plant.table("stock_move").table;
  for (const Row& move : bakery.plant.rows("stock_move")) {
    EXPECT_EQ(bakery.plant.choice_of("stock_move", move.id, "state"), "done");
    const bool consumed = bakery.plant.choice_of("stock_move", move.id, "kind") == "consumption";
    // Consumption goes from storage to the production location; the product and the by-product
    // come the other way.
    EXPECT_EQ(cell(table, move, "from"), ref(consumed ? bakery.plant.storage : bakery.plant.production));
    EXPECT_EQ(cell(table, move, "to"), ref(consumed ? bakery.plant.production : bakery.plant.storage));
  }
  // All 5 are posted, so a second run without a quantity finds nothing left.
  EXPECT_EQ(bakery.plant.refusal("produce", order), R"({"code":"state","params":{},"column":null,"state":"produced"})");
}

TEST(Producing, AGivenQuantityIsPostedWhateverIsLeftAndScrapComesOnTop) {
  Bakery bakery;
  bakery.plant.change("product", bakery.flour, {{"tracking", bakery.plant.choice("product", "tracking", "none")}});
  auto lines = bakery.plant.rows("bom_line");
  // With 2 flour per batch of 2 and a tenth of scrap, 10 loaves take 10 * 1.1 = 11 flour.
  ASSERT_TRUE(bakery.plant.change("bom_line", lines[0].id, {{"quantity", qty("2")}, {"scrap", fraction("0.1")}}));
  const std::uint64_t order = bakery.order("10", "3");
  // Only 7 of the 10 are left, yet the given 10 is posted in full and produced becomes 3 + 10 =
  // 13.
  ASSERT_TRUE(bakery.plant.run("produce", order, R"({"quantity": "10"})"));
  EXPECT_EQ(bakery.moves(order), "consumption Meel 11;production Brood 10;");
  EXPECT_EQ(bakery.plant.text_of("production_order", order, "produced"), "13");

  const std::string invalid = R"({"code":"invalid","params":{"why":"more than nothing"},"column":"quantity"})";
  EXPECT_EQ(bakery.plant.refusal("produce", order, R"({"quantity": "0"})"), invalid);
  EXPECT_EQ(bakery.plant.refusal("produce", order, R"({"quantity": "-1"})"), invalid);
  // Text that is no number must be refused as well; its exact error is left open.
  EXPECT_NE(bakery.plant.refusal("produce", order, R"({"quantity": "veel"})"), "");
}

TEST(Producing, TakesLotsByExpiryThenIdAndMovesTheRestWithoutALot) {
  Bakery bakery;
  const std::uint64_t a = bakery.lot(bakery.flour, "A", day("2026-03-01"));
  const std::uint64_t b = bakery.lot(bakery.flour, "B", day("2026-02-01"));
  const std::uint64_t c = bakery.lot(bakery.flour, "C");
  // D shares B's early expiry and holds plenty, but it is blocked and must not be drawn on.
  const std::uint64_t d = bakery.lot(bakery.flour, "D", day("2026-02-01"), true);
  const std::uint64_t e = bakery.lot(bakery.flour, "E", day("2026-01-01"));
  bakery.stock(bakery.flour, a, "4");
  bakery.stock(bakery.flour, b, "3");
  bakery.stock(bakery.flour, c, "20");
  bakery.stock(bakery.flour, d, "50");
  // E expires first of all, but with nothing in it there is no move to write.
  bakery.stock(bakery.flour, e, "0");
  // 10 of flour needed.
  const std::uint64_t order = bakery.order("20", "0", Value());
  // The bill is changed after the order was made and the posting follows the new quantity, so the
  // bill is read when producing: 20 / 2 * 1 = 10 flour.
  ASSERT_TRUE(bakery.plant.change("bom_line", bakery.plant.rows("bom_line")[0].id, {{"quantity", qty("1")}}));
  ASSERT_TRUE(bakery.plant.run("produce", order, R"({"quantity": "20"})"));
  // B goes first with 3, then A with 4, and C without an expiry comes last and gives the remaining
  // 3 of its 20.
  EXPECT_EQ(bakery.moves(order), "consumption Meel 3 B;consumption Meel 4 A;consumption Meel 3 C;production Brood 20;");

}

TEST(Producing, LinesOfOneLotDrawOnWhatEarlierLinesLeftAndAShortfallIsRefused) {
  // Two bill lines of flour, tracked by lot: 3 and 1 flour for 2 bread. The levels are
  // booked only at commit, so the second line must see what the first one took.
  struct Case {
    const char* name;
    const char* early;  // lot A, first by expiry
    const char* late;   // lot B
    const char* moves;
    const char* left_in_a;
    // Empty when the posting must succeed.
    std::string refusal;
  } cases[] = {
      {"the second line takes what the first left", "3", "5",
       "consumption Meel 3 A;consumption Meel 1 B;production Brood 2;", "0", ""},
      {"both from the first lot", "6", "5", "consumption Meel 3 A;consumption Meel 1 A;production Brood 2;", "2", ""},
      {"short by one", "3", "0", "", "3",
       R"({"code":"invalid","params":{"why":"not enough of Meel in its lots here: 1 short"},"column":"quantity"})"},
  };
  for (const Case& c : cases) {
    Bakery bakery;
    bakery.plant.insert("bom_line", {{"bom", ref(bakery.bom)}, {"product", ref(bakery.flour)}, {"quantity", qty("1")}});
    const std::uint64_t a = bakery.lot(bakery.flour, "A", day("2026-02-01"));
    const std::uint64_t b = bakery.lot(bakery.flour, "B", day("2026-03-01"));
    bakery.stock(bakery.flour, a, c.early);
    bakery.stock(bakery.flour, b, c.late);
    const std::uint64_t order = bakery.order("2");
    // This call runs the action as well as returning its error, so the moves and levels below are
    // those after the posting.
    EXPECT_EQ(bakery.plant.refusal("produce", order), c.refusal) << c.name;
    EXPECT_EQ(bakery.moves(order), c.moves) << c.name;
    const Table levels = bakery.plant.table("stock_level").table;
    for (const Row& level : bakery.plant.rows_where("stock_level", "lot", ref(a))) {
      // Only the level in storage is compared; a level of the same lot elsewhere says nothing
      // about what is left to draw on.
      if (cell(levels, level, "location") == ref(bakery.plant.storage)) {
        EXPECT_EQ(decimal(cell(levels, level, "quantity")), c.left_in_a) << c.name;
      }
    }
  }
}

TEST(Producing, AGivenLotIsKeptAndOnlyAnUntrackedRestMovesWithoutALot) {
  Bakery bakery;
  const std::uint64_t only = bakery.lot(bakery.flour, "X");
  bakery.stock(bakery.flour, only, "4");
  const std::uint64_t given = bakery.lot(bakery.flour, "Y");
  // No order 99 exists here; the moves only need a source to carry.
  const Value source = any(bakery.plant.table("production_order").number, 99);
  auto w = bakery.plant.write();
  // One record goes through all the calls below, because the stored levels do not change while the
  // write is open.
  LotsTaken taken;
  ASSERT_TRUE(insert_moves_by_lot(w, day_number("2026-03-02"), "consumption", bakery.flour, units("3", 10),
                                  bakery.plant.storage, bakery.plant.production, source, Value(), taken));
  // The level still says 4; the first move took 3 of it, so 1 is left for the second.
  auto short_of = insert_moves_by_lot(w, day_number("2026-03-02"), "consumption", bakery.flour, units("3", 10),
                                      bakery.plant.storage, bakery.plant.production, source, Value(), taken);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(body(short_of.error()),
            R"({"code":"invalid","params":{"why":"not enough of Meel in its lots here: 2 short"},"column":"quantity"})");
  // A lot named by the caller is used as it is: Y has no stock level at all, and its 5 are still
  // moved.
  ASSERT_TRUE(insert_moves_by_lot(w, day_number("2026-03-02"), "consumption", bakery.flour, units("5", 10),
                                  bakery.plant.storage, bakery.plant.production, source, ref(given), taken));
  // Flour coming out of production without a lot is accepted although flour is tracked; the
  // shortfall rule bites on consumption.
  ASSERT_TRUE(insert_moves_by_lot(w, day_number("2026-03-02"), "production", bakery.flour, units("1", 10),
                                  bakery.plant.production, bakery.plant.storage, source, Value(), taken));
  // Yeast is not tracked, so its consumption needs neither a lot nor a level.
  ASSERT_TRUE(insert_moves_by_lot(w, day_number("2026-03-02"), "consumption", bakery.yeast, units("2", 10),
                                  bakery.plant.storage, bakery.plant.production, source, Value(), taken));
  const FoundTable moves = bakery.plant.table("stock_move");
  std::string written;
  // The write is not committed in this test, so the moves are read through w itself.
  for (const Row& move : w.rows_of_table(moves.number))
    written += decimal(cell(moves.table, move, "quantity")) + "/" +
               (cell(moves.table, move, "lot").is_null() ? "-" : "lot") + " ";
  // Four moves for five calls: the refused one wrote nothing, not even the 1 it could still have
  // taken.
  EXPECT_EQ(written, "3/lot 5/lot 1/- 2/- ");
}

TEST(Producing, BooksTheConversionShareUnderAutomaticValuation) {
  Bakery bakery;
  bakery.plant.change("product", bakery.flour, {{"tracking", bakery.plant.choice("product", "tracking", "none")}});
  const std::uint64_t manual = bakery.order("10");
  ASSERT_TRUE(bakery.plant.change("production_order", manual, {{"extra_cost", amount("250.80")}}));
  // Valuation is not automatic yet, so this half of the order moves stock but makes no entry.
  ASSERT_TRUE(bakery.plant.run("produce", manual, R"({"quantity": "5"})"));
  EXPECT_TRUE(bakery.plant.rows_where("entry", "source", any(bakery.plant.table("production_order").number, manual))
                  .empty());

  bakery.plant.automatic();
  // The remaining 5 of 10 carry half of the extra cost, 250.80 * 5 / 10 = 125.40. The half posted
  // before the switch is not made up for.
  ASSERT_TRUE(bakery.plant.run("produce", manual));
  const Table entries = bakery.plant.table("entry").table;
  auto booked = bakery.plant.rows_where("entry", "source", any(bakery.plant.table("production_order").number, manual));
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(cell(entries, booked[0], "description"),
            text(serial(bakery.plant.cell_of("production_order", manual, "number"))));
  EXPECT_EQ(cell(entries, booked[0], "journal"), ref(bakery.plant.general));
  const Table lines = bakery.plant.table("ledger_line").table;
  auto entry_lines = bakery.plant.rows_where("ledger_line", "entry", ref(booked[0].id));
  ASSERT_EQ(entry_lines.size(), 2u);
  // Work in progress is debited and labour credited by the same amount, so the entry balances.
  EXPECT_EQ(cell(lines, entry_lines[0], "account"), ref(bakery.plant.wip_account));
  EXPECT_EQ(decimal(cell(lines, entry_lines[0], "amount")), "125.40");
  EXPECT_EQ(cell(lines, entry_lines[1], "account"), ref(bakery.plant.labour_account));
  EXPECT_EQ(decimal(cell(lines, entry_lines[1], "amount")), "-125.40");

  // Without the accounts a share cannot be booked, whichever of the two is missing;
  // without a share none are needed.
  const std::string no_accounts =
      R"({"code":"invalid","params":{"why":"the settings name no work_in_progress_account or labour_account"},)"
      R"("column":"labour_account"})";
  const std::uint64_t again = bakery.order("2");
  ASSERT_TRUE(bakery.plant.change("production_order", again, {{"extra_cost", amount("1.00")}}));
  ASSERT_TRUE(bakery.plant.change("settings", 1, {{"work_in_progress_account", Value()}}));
  EXPECT_EQ(bakery.plant.refusal("produce", again), no_accounts);
  // The first account is put back before the second is cleared, so that each refusal comes from
  // one missing account.
  ASSERT_TRUE(bakery.plant.change("settings", 1, {{"work_in_progress_account", ref(bakery.plant.wip_account)},
                                                  {"labour_account", Value()}}));
  EXPECT_EQ(bakery.plant.refusal("produce", again), no_accounts);
  // This order has no extra cost and is posted although the labour account is still missing.
  const std::uint64_t free = bakery.order("2");
  EXPECT_EQ(bakery.plant.refusal("produce", free), "");
}

TEST(Producing, RefusesWhatItCannotPost) {
  Bakery bakery;
  // Quantity and both locations are left out, and the refusal names no single column.
  const std::uint64_t nowhere = bakery.plant.insert(
      "production_order", {{"product", ref(bakery.bread)}, {"state", bakery.plant.choice("production_order", "state", "confirmed")}});
  EXPECT_EQ(bakery.plant.refusal("produce", nowhere), R"({"code":"missing","params":{},"column":null})");
  // Nothing ordered and nothing produced leaves nothing to post, which is answered like an order
  // already produced in full.
  const std::uint64_t nothing = bakery.order("0");
  EXPECT_EQ(bakery.plant.refusal("produce", nothing), R"({"code":"state","params":{},"column":null,"state":"produced"})");
  EXPECT_TRUE(bakery.plant.rows("stock_move").empty());
}

// Stored quantities reach far: what is left to post, or the produced total after the
// posting, may leave the range, and is refused as too large on `quantity` with nothing
// moved.
TEST(Producing, AQuantityBeyondTheRangeIsTooLarge) {
  const char* const far = "10000000000000000000000000000";
  struct Case {
    const char* what;
    const char* quantity;
    const char* produced;
    const char* params;
  };
  const Case cases[] = {
      {"what is left", far, "-10000000000000000000000000000", "{}"},
      {"the produced total", "1", far, R"({"quantity": "10000000000000000000000000000"})"},
  };
  for (const Case& c : cases) {
    Bakery bakery;
    const std::uint64_t order = bakery.order(c.quantity, c.produced);
    EXPECT_EQ(bakery.plant.refusal("produce", order, c.params), logic_test::too_large_text("quantity")) << c.what;
    EXPECT_TRUE(bakery.plant.rows("stock_move").empty()) << c.what;
  }
}

TEST(ClosingProduction, PostsAllHandsTheRestToABackorderOrOnlyStampsTheEnd) {
  Bakery bakery;
  bakery.plant.change("product", bakery.flour, {{"tracking", bakery.plant.choice("product", "tracking", "none")}});
  const std::uint64_t fresh = bakery.order("10");
  // Nothing was produced before, so closing posts the whole order itself: 3 * 10 / 2 = 15 flour.
  ASSERT_TRUE(bakery.plant.run("close_production", fresh));
  EXPECT_EQ(bakery.moves(fresh), "consumption Meel 15;production Brood 10;");
  EXPECT_EQ(bakery.plant.text_of("production_order", fresh, "produced"), "10");
  EXPECT_TRUE(bakery.plant.cell_of("production_order", fresh, "finished").is<Value::Timestamp>());

  const std::uint64_t lot = bakery.lot(bakery.bread, "L1");
  // 4 of the 10 are already produced, so closing posts nothing more and passes the other 6 to a
  // new order.
  const std::uint64_t partly = bakery.order("10", "4", ref(lot));
  ASSERT_TRUE(bakery.plant.change("production_order", partly,
                                  {{"extra_cost", amount("5.00")}, {"planned", day("2026-04-01")}}));
  ASSERT_TRUE(bakery.plant.run("close_production", partly));
  EXPECT_EQ(bakery.moves(partly), "");
  auto backorders = bakery.plant.rows_where("production_order", "backorder_of", ref(partly));
  ASSERT_EQ(backorders.size(), 1u);
  const std::uint64_t rest = backorders[0].id;
  EXPECT_EQ(bakery.plant.text_of("production_order", rest, "quantity"), "6");
  EXPECT_EQ(bakery.plant.text_of("production_order", rest, "produced"), "0");
  EXPECT_EQ(bakery.plant.choice_of("production_order", rest, "state"), "draft");
  // The lot and the extra cost stay with the closed order; the backorder takes over the planned
  // day but starts as a draft without them.
  EXPECT_EQ(bakery.plant.cell_of("production_order", rest, "lot"), Value());
  EXPECT_EQ(bakery.plant.cell_of("production_order", rest, "extra_cost"), Value());
  EXPECT_EQ(bakery.plant.cell_of("production_order", rest, "finished"), Value());
  EXPECT_EQ(bakery.plant.cell_of("production_order", rest, "planned"), day("2026-04-01"));
  // Its own number, the next of the series of its planned day.
  EXPECT_EQ(serial(bakery.plant.cell_of("production_order", rest, "number")), "PR2026-0003");
  EXPECT_TRUE(bakery.plant.cell_of("production_order", partly, "finished").is<Value::Timestamp>());

  // More was produced than ordered, so there is no rest to hand on.
  const std::uint64_t over = bakery.order("10", "12");
  ASSERT_TRUE(bakery.plant.run("close_production", over));
  EXPECT_TRUE(bakery.plant.rows_where("production_order", "backorder_of", ref(over)).empty());

  const std::uint64_t empty = bakery.order("0");
  EXPECT_EQ(bakery.plant.refusal("close_production", empty),
            R"({"code":"state","params":{},"column":null,"state":"produced"})");
  // The refused close must not stamp an end on the order either.
  EXPECT_EQ(bakery.plant.cell_of("production_order", empty, "finished"), Value());
}

}  // namespace
}  // namespace tarnivel
