/*
 * Tests settle_consignment, which pays a consignor for sold items through one purchase receipt.
 * The Consignor helper stores a consignment, its items, and the payouts account and VAT code that
 * the receipt lines use. The action gathers the consignment's sold items that have no settlement
 * yet, writes a receipt line for each and links those items to the receipt. That link keeps a
 * later run from paying them again.
 */
#include "logic/trade/consignment_settlement.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::consignment_settlement_test {
namespace {

using namespace trade_test;

// The consignment has no commission. The account and VAT code are created in either case; the flag
// decides whether they are also registered under the shipped keys by which the action looks them
// up.
struct Consignor {
  Plant plant;
  std::uint64_t vase = 0, consignment = 0, payouts = 0, exempt = 0;
  explicit Consignor(bool shipped = true) {
    vase = plant.product("Vaas");
    consignment = plant.insert("consignment", {{"date", day("2026-03-14")}, {"consignor", ref(plant.supplier)}});
    payouts = plant.account("1650", "balance", "credit");
    exempt = plant.insert("vat_code", {{"code", code("I0")}});
    if (shipped) {
      plant.ship("ledger_account", "consignment.payouts", payouts);
      plant.ship("vat_code", "I0", exempt);
    }
  }
  // The payout argument is stored as the sale price, and an empty Value leaves the price unset for
  // an item still in the shop.
  std::uint64_t item(std::string_view description, std::string_view state, Value payout) {
    return plant.insert("consignment_item", {{"consignment", ref(consignment)}, {"product", ref(vase)},
                                             {"description", text(description)},
                                             {"state", plant.choice("consignment_item", "state", state)},
                                             {"sale_price", std::move(payout)}});
  }
};

TEST(ConsignmentSettlement, PaysOutEverySoldItemNotSettledYetOnOneReceipt) {
  Consignor consignor;
  // Without commission the payout is the sale price.
  const std::uint64_t first = consignor.item("Vaas blauw", "sold", amount("36.30"));
  const std::uint64_t settled_before = consignor.item("Vaas rood", "sold", amount("10.00"));
  // A payout of zero is settled like the others: it gets a receipt line of 0.00 and does not stay
  // open for the next run.
  const std::uint64_t free = consignor.item("Vaas groen", "sold", amount("0.00"));
  const std::uint64_t in_shop = consignor.item("Vaas geel", "in_shop", Value());
  const std::uint64_t earlier = consignor.plant.insert(
      "purchase_document", {{"supplier", ref(consignor.plant.supplier)}, {"date", day("2026-03-01")}});
  // This item is linked to an earlier document, so it must stay off the new receipt and keep its
  // old link.
  ASSERT_TRUE(consignor.plant.change("consignment_item", settled_before, {{"settlement", ref(earlier)}}));

  auto settled = consignor.plant.run("settle_consignment", consignor.consignment);
  ASSERT_TRUE(settled) << body(settled.error());
  // The receipt carries the consignment's number as its supplier number. The earlier document was
  // stored without one, so this search finds just the new receipt.
  auto receipts = consignor.plant.rows_where("purchase_document", "supplier_number", text("CON2026-0001"));
  ASSERT_EQ(receipts.size(), 1u);
  const std::uint64_t receipt = receipts[0].id;
  EXPECT_EQ(consignor.plant.choice_of("purchase_document", receipt, "type"), "receipt");
  EXPECT_EQ(consignor.plant.choice_of("purchase_document", receipt, "state"), "open");
  EXPECT_EQ(consignor.plant.cell_of("purchase_document", receipt, "supplier"), ref(consignor.plant.supplier));
  const Table lines = consignor.plant.table("purchase_line").table;
  std::string written;
  for (const Row& line : consignor.plant.rows_where("purchase_line", "document", ref(receipt))) {
    written += std::string(cell_text(cell(lines, line, "description"))) + " " + decimal(cell(lines, line, "price")) + ";";
    EXPECT_EQ(cell(lines, line, "account"), ref(consignor.payouts));
    EXPECT_EQ(cell(lines, line, "vat_code"), ref(consignor.exempt));
  }
  // One string checks which items were paid, at what price and in what order. The red vase,
  // settled before, and the yellow one, still in the shop, are absent.
  EXPECT_EQ(written, "Vaas blauw 36.30;Vaas groen 0.00;");
  for (std::uint64_t item : {first, free}) {
    EXPECT_EQ(consignor.plant.choice_of("consignment_item", item, "state"), "settled");
    EXPECT_EQ(consignor.plant.cell_of("consignment_item", item, "settlement"), ref(receipt));
  }
  EXPECT_EQ(consignor.plant.cell_of("consignment_item", settled_before, "settlement"), ref(earlier));
  EXPECT_EQ(consignor.plant.choice_of("consignment_item", in_shop, "state"), "in_shop");

  // The first run linked the items it paid, so a second finds nothing to settle and is refused. It
  // does not write an empty receipt.
  EXPECT_EQ(consignor.plant.refusal("settle_consignment", consignor.consignment),
            R"({"code":"state","params":{},"column":null,"state":"nothing_sold"})");
}

TEST(ConsignmentSettlement, NeedsTheShippedAccountAndVatCode) {
  // Account 1650 and VAT code I0 exist as rows but are not registered as shipped, so the action
  // reports them as not there. A matching code alone is not enough.
  Consignor consignor(false);
  consignor.item("Vaas", "sold", amount("5.00"));
  EXPECT_EQ(consignor.plant.refusal("settle_consignment", consignor.consignment),
            R"({"code":"invalid","params":{"why":"the payouts account is not there"},"column":null})");
  // With the account registered the check gets as far as the VAT code, which shows that the two
  // are looked up in that order.
  consignor.plant.ship("ledger_account", "consignment.payouts", consignor.payouts);
  EXPECT_EQ(consignor.plant.refusal("settle_consignment", consignor.consignment),
            R"({"code":"invalid","params":{"why":"the VAT code I0 is not there"},"column":null})");
  // Neither refused run left a receipt behind.
  EXPECT_TRUE(consignor.plant.rows("purchase_document").empty());
}

}  // namespace
}  // namespace tarnivel
