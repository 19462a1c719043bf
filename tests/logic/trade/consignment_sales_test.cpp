/*
 * Tests the hook that marks consignment items as sold and works out their sale price, commission
 * and payout when a commit is made. A sale reaches an item by three routes: a till order that
 * becomes paid, a sales document that gets its ledger entry, or a change to the item itself. In
 * the first two the hook goes from the sold line to the unsold items of its product, oldest first,
 * and shares the line's net plus VAT over them. The Shop helper stores the rows and renders an
 * item's figures as one string. Most tests leave sold items behind, so the order in which items
 * are stored decides which one the next sale takes.
 */
#include "logic/trade/consignment_sales.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::consignment_sales_test {
namespace {

using namespace trade_test;

// One product and one consignment at 25% commission, the rate behind the worked figures in these
// tests until one of them changes it.
struct Shop {
  Plant plant;
  std::uint64_t vase = 0, consignment = 0;
  Shop() {
    vase = plant.product("Vaas");
    consignment = plant.insert("consignment", {{"date", day("2026-03-14")}, {"consignor", ref(plant.supplier)},
                                               {"commission", fraction("0.25")}});
  }
  // The default asking price of 12.50 differs from the amounts on the selling lines, so a figure
  // taken from the wrong source would show.
  std::uint64_t item(std::string_view asking = "12.50", std::string_view quantity = "1") {
    return plant.insert("consignment_item", {{"consignment", ref(consignment)}, {"product", ref(vase)},
                                             {"asking_price", price(asking)}, {"quantity", qty(quantity)}});
  }
  // A till order of one line of the vase, stored in the state given.
  std::uint64_t till(std::string_view state, std::string_view quantity, std::string_view net, std::string_view vat) {
    // The order is written before its line, because the line refers to it. An order given as paid
    // is therefore already paid when its line arrives.
    const std::uint64_t order = plant.insert("till_order", {{"state", plant.choice("till_order", "state", state)},
                                                            {"time", stamp("2026-03-20T23:30:00Z")}});
    plant.insert("till_line", {{"order", ref(order)}, {"product", ref(vase)}, {"quantity", qty(quantity)},
                               {"net", amount(net)}, {"vat", amount(vat)}});
    return order;
  }
  // Moves a stored order to paid in a commit of its own, when its lines are already there for the
  // hook to find.
  void pay(std::uint64_t order) {
    ASSERT_TRUE(plant.change("till_order", order, {{"state", plant.choice("till_order", "state", "paid")}}));
  }
  // Joins state, sale price, commission and payout with single spaces. Empty cells still leave
  // their separators, which is why an unsold item reads "in_shop" followed by three spaces.
  std::string figures(std::uint64_t item_id) {
    return plant.choice_of("consignment_item", item_id, "state") + " " + plant.text_of("consignment_item", item_id, "sale_price") +
           " " + plant.text_of("consignment_item", item_id, "commission") + " " +
           plant.text_of("consignment_item", item_id, "payout");
  }
};

// The number takes its year from the date at the first write and then stays: moving the
// consignment to 2027 does not renumber it.
TEST(ConsignmentHook, NumbersConsignmentsByTheirDate) {
  Shop shop;
  EXPECT_EQ(serial(shop.plant.cell_of("consignment", shop.consignment, "number")), "CON2026-0001");
  ASSERT_TRUE(shop.plant.change("consignment", shop.consignment, {{"date", day("2027-01-01")}}));
  EXPECT_EQ(serial(shop.plant.cell_of("consignment", shop.consignment, "number")), "CON2026-0001");
}

TEST(ConsignmentHook, APaidTillOrderSellsTheOldestItemsOfItsProduct) {
  Shop shop;
  const std::uint64_t oldest = shop.item();
  const std::uint64_t next = shop.item();
  const std::uint64_t order = shop.till("draft", "1", "40.00", "8.40");
  EXPECT_EQ(shop.figures(oldest), "in_shop   ");
  shop.pay(order);
  // The customer paid 40.00 + 8.40 = 48.40. A quarter of that, 12.10, is commission and 36.30 is
  // left for the consignor; the asking price of 12.50 plays no part.
  EXPECT_EQ(shop.figures(oldest), "sold 48.40 12.10 36.30");
  // The line sold one unit, so the second item stays in the shop.
  EXPECT_EQ(shop.figures(next), "in_shop   ");
  const auto lines = shop.plant.rows_where("till_line", "order", ref(order));
  // The sale cell can point into more than one table, so the reference carries the table's number
  // along with the row's id.
  EXPECT_EQ(shop.plant.cell_of("consignment_item", oldest, "sale"), any(shop.plant.table("till_line").number, lines[0].id));
  // The day of the sale is the local day of the order's time (Amsterdam is ahead of UTC).
  EXPECT_EQ(shop.plant.cell_of("consignment_item", oldest, "sold"), day("2026-03-21"));

  // Paid again, or stored paid at once: nothing more is sold.
  ASSERT_TRUE(shop.plant.change("till_order", order, {{"state", shop.plant.choice("till_order", "state", "posted")}}));
  shop.pay(order);
  shop.till("paid", "1", "40.00", "8.40");
  EXPECT_EQ(shop.figures(next), "in_shop   ");
}

TEST(ConsignmentHook, AnAmountIsSharedOverTheUnitsAndUnitsWithoutItemsAreLost) {
  Shop shop;
  const std::uint64_t a = shop.item();
  const std::uint64_t b = shop.item();
  // Three units for 100.00 with two items in the shop: the share per unit is 33.33, and the third
  // unit's share goes to no item.
  shop.pay(shop.till("draft", "3", "100.00", "0.00"));
  // A quarter of 33.33 is 8.3325, rounded to 8.33. The payout is 33.33 - 8.33 = 25.00.
  EXPECT_EQ(shop.figures(a), "sold 33.33 8.33 25.00");
  EXPECT_EQ(shop.figures(b), "sold 33.33 8.33 25.00");

  const std::uint64_t c = shop.item();
  // Half a unit still sells one whole item, at the line's full amount. The first two items are
  // sold by now, so the new one is the oldest left.
  shop.pay(shop.till("draft", "0.5", "48.38", "0.00"));
  // The commission of 12.095 rounds up to 12.10 and the payout is the remainder, 36.28. Rounding
  // 36.285 separately would give 36.29, and the two parts would add up to a cent more than the
  // price.
  EXPECT_EQ(shop.figures(c), "sold 48.38 12.10 36.28");
  const std::uint64_t d = shop.item();
  // A return line with a negative quantity sells nothing.
  shop.pay(shop.till("draft", "-1", "-20.00", "0.00"));
  EXPECT_EQ(shop.figures(d), "in_shop   ");
}

TEST(ConsignmentHook, APostedSalesDocumentSellsOnce) {
  Shop shop;
  const std::uint64_t item = shop.item();
  const std::uint64_t document = shop.plant.insert(
      "sales_document", {{"type", shop.plant.choice("sales_document", "type", "invoice")}, {"client", ref(shop.plant.client)},
                         {"date", day("2026-03-16")}});
  shop.plant.insert("sales_line", {{"document", ref(document)}, {"product", ref(shop.vase)}, {"quantity", qty("1")},
                                   {"net", amount("50.00")}, {"vat", amount("10.50")}});
  // An invoice with a line but no ledger entry is not posted yet, so the item is untouched.
  EXPECT_EQ(shop.figures(item), "in_shop   ");
  // The entry only has to balance. Its amounts do not reach the item, whose price comes from the
  // sales line.
  auto entry = shop.plant.book(shop.plant.general, "2026-03-16", {line(shop.plant.stock_account, 100),
                                                                  line(shop.plant.cogs_account, -100)});
  ASSERT_TRUE(entry);
  // Setting the entry is what posts the document and makes the hook sell.
  ASSERT_TRUE(shop.plant.change("sales_document", document, {{"entry", ref(*entry)}}));
  // 50.00 + 10.50 = 60.50. The commission of 15.125 rounds to 15.13, which leaves 45.37.
  EXPECT_EQ(shop.figures(item), "sold 60.50 15.13 45.37");
  EXPECT_EQ(shop.plant.cell_of("consignment_item", item, "sold"), day("2026-03-16"));
}

// A posting sells only items that exist; an item written in the commit that posts counts.
TEST(ConsignmentHook, APostingSellsTheItemsWrittenWithIt) {
  for (const bool with_item : {false, true}) {
    SCOPED_TRACE(with_item ? "an item written with the posting" : "no item at all");
    // A new shop for each round, so the item of one round cannot be sold in the other.
    Shop shop;
    const std::uint64_t document = shop.plant.insert(
        "sales_document", {{"type", shop.plant.choice("sales_document", "type", "invoice")},
                           {"client", ref(shop.plant.client)}, {"date", day("2026-03-16")}});
    shop.plant.insert("sales_line", {{"document", ref(document)}, {"product", ref(shop.vase)}, {"quantity", qty("1")},
                                     {"net", amount("50.00")}, {"vat", amount("10.50")}});
    auto entry = shop.plant.book(shop.plant.general, "2026-03-16", {line(shop.plant.stock_account, 100),
                                                                    line(shop.plant.cogs_account, -100)});
    ASSERT_TRUE(entry);
    const FoundTable items = shop.plant.table("consignment_item");
    // The new item and the document's entry go into one write and one commit. The hook must
    // therefore see rows pending in that commit as well as those stored before it.
    auto w = shop.plant.write();
    std::uint64_t item = 0;
    if (with_item)
      item = add_row(w, items.number, make_row(items.table, {{"consignment", ref(shop.consignment)},
                                                             {"product", ref(shop.vase)},
                                                             {"asking_price", price("12.50")},
                                                             {"quantity", qty("1")}}));
    set_row_column(w, shop.plant.table("sales_document"), document, "entry", ref(*entry));
    ASSERT_TRUE(shop.plant.commit_answer(std::move(w)));
    if (with_item) {
      EXPECT_EQ(shop.figures(item), "sold 60.50 15.13 45.37");
    } else {
      // Posting without an item succeeds and creates none to match the line.
      EXPECT_TRUE(shop.plant.rows("consignment_item").empty());
    }
  }
}

TEST(ConsignmentHook, AnItemSoldByHandGetsItsFiguresFromItsAskingPrice) {
  Shop shop;
  const std::uint64_t item = shop.item("12.50", "2");
  ASSERT_TRUE(shop.plant.change("consignment_item", item,
                                {{"state", shop.plant.choice("consignment_item", "state", "sold")}}));
  // No line sold this item, so its price is the asking price times the quantity, 12.50 x 2 =
  // 25.00, with 6.25 commission and 18.75 payout.
  EXPECT_EQ(shop.figures(item), "sold 25.00 6.25 18.75");
  EXPECT_TRUE(shop.plant.cell_of("consignment_item", item, "sold").is<Value::Date>());

  const std::uint64_t open_order = shop.till("draft", "1", "10.00", "0.00");
  const std::uint64_t till_line = shop.plant.rows_where("till_line", "order", ref(open_order))[0].id;
  // Neither a state nor an asking price is given. The reference to a selling line is enough to
  // make the item sold, and the sale price that came with it is kept.
  const std::uint64_t noted = shop.plant.insert(
      "consignment_item", {{"consignment", ref(shop.consignment)}, {"product", ref(shop.vase)},
                           {"sale", any(shop.plant.table("till_line").number, till_line)}, {"sale_price", amount("10.00")}});
  EXPECT_EQ(shop.figures(noted), "sold 10.00 2.50 7.50");

  // A new commission reaches an item only when the item is written again.
  ASSERT_TRUE(shop.plant.change("consignment", shop.consignment, {{"commission", fraction("0.5")}}));
  EXPECT_EQ(shop.figures(noted), "sold 10.00 2.50 7.50");
  // Any write to the item recalculates it, even one that touches just the description. The sale
  // price of 10.00 stays and the new rate of 0.5 splits it into 5.00 and 5.00.
  ASSERT_TRUE(shop.plant.change("consignment_item", noted, {{"description", text("Blauw")}}));
  EXPECT_EQ(shop.figures(noted), "sold 10.00 5.00 5.00");
}

// A figure out of range refuses the commit that makes it: an item's own figures, or the
// net and VAT of the line that sells it (stored figures may reach the range's end).
TEST(ConsignmentHook, AFigureOutOfRangeRefusesTheCommit) {
  const i128 half = logic_test::kOverHalfTheRange;
  // The commit sets up its rows in the shop it gets and returns the answer to the last change, the
  // one that must be refused.
  struct Case {
    const char* what;
    std::function<std::expected<void, ApiError>(Shop&)> commit;
    const char* refusal;
  };
  const Case cases[] = {
      {"an item's sale price",
       [](Shop& shop) {
         // Price and quantity are both 10^27 and can be stored, but their product of 10^54 is far
         // beyond what an i128 holds, about 1.7 x 10^38.
         const char* const huge = "1000000000000000000000000000";
         const std::uint64_t item = shop.item(huge, huge);
         return shop.plant.change("consignment_item", item,
                                  {{"state", shop.plant.choice("consignment_item", "state", "sold")}});
       },
       R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"sale_price"})"},
      {"a selling line's net and VAT",
       [&](Shop& shop) {
         // The line needs an item to sell, or no sale price would be worked out from its net and
         // VAT.
         shop.item();
         const std::uint64_t order = shop.plant.insert(
             "till_order", {{"state", shop.plant.choice("till_order", "state", "draft")}, {"time", stamp("2026-03-20T12:00:00Z")}});
         // Net and VAT each fit, but their sum does not. The refusal names the line's net column,
         // not the item's sale price.
         shop.plant.insert("till_line", {{"order", ref(order)}, {"product", ref(shop.vase)}, {"quantity", qty("1")},
                                         {"net", Value::Amount{half}}, {"vat", Value::Amount{half}}});
         return shop.plant.change("till_order", order, {{"state", shop.plant.choice("till_order", "state", "paid")}});
       },
       R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"net"})"},
  };
  for (const Case& c : cases) {
    Shop shop;
    auto done = c.commit(shop);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(body(done.error()), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace tarnivel
