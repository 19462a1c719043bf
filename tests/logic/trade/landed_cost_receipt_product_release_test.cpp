// Landed cost and the receipt it is spread over, on the release the product ships, with
// the stock valued in the books: ten boxes bought at 2.50 and billed onto the account of
// goods received and not yet billed, a freight bill of 100.00 on the inbound-freight
// account, the freight spread over the receipt. Whichever comes first, the receipt or the
// spreading, and however the receipt is done (whole, in part with a backorder, counted
// short before the freight came in), the books end with the stock at 125.00 and both the
// interim account and the freight account at 0.00; a receipt cancelled after the freight
// was spread leaves the freight beside the goods billed and never received.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/accessors.h"
#include "logic/core/shipped_administration.h"
#include "types/decimal.h"

namespace tarnivel::landed_cost_receipt_product_release_test {
namespace {

using logic_test::ShippedShop;

struct Importer : ShippedShop {
  std::uint64_t settings = shipped("settings", "ledger");
  std::uint64_t i0 = shipped("vat_code", "I0");
  std::uint64_t supplier = made("relation", {{"kind", "supplier"}, {"name", "Shenzhen Boxes"}});
  std::uint64_t box = made("product", {{"name", "Doos"}, {"vat_code", shipped("vat_code", "V21")}, {"stock", true},
                                       {"costing", "fifo"}, {"sales_price", "4.00"}});
  std::uint64_t stock = shipped("ledger_account", "stock");
  std::uint64_t freight_account = shipped("ledger_account", "importer.inbound_freight");
  std::uint64_t input = 0, receipt = 0, shipment = 0, freight_line = 0;

  Importer() {
    EXPECT_TRUE(changed("owner", "settings", settings, {{"stock_valuation", "automatic"}}));
    input = reference_id(cell_of("settings", settings, "stock_input_account")).value_or(0);
    const std::uint64_t order = made("purchase_order", {{"supplier", supplier}, {"date", "2026-03-02"}});
    made("purchase_order_line", {{"order", order}, {"product", box}, {"quantity", "10"}, {"price", "2.50"},
                                 {"vat_code", i0}});
    act("confirm_order", order);
    act("receive", order);
    const auto receipts = where("stock_transfer", "source", source("purchase_order", order));
    EXPECT_EQ(receipts.size(), 1u);
    receipt = receipts.empty() ? 0 : receipts[0];

    // The goods and the freight billed: the boxes on the interim account, the freight on
    // the inbound-freight account.
    const std::uint64_t bill = made("bookkeeper", "purchase_document", {{"supplier", supplier}, {"date", "2026-03-10"}});
    made("bookkeeper", "purchase_line", {{"document", bill}, {"product", box}, {"quantity", "10"}, {"price", "2.50"},
                                         {"vat_code", i0}});
    freight_line = made("bookkeeper", "purchase_line", {{"document", bill}, {"description", "Zeevracht"},
                                                        {"quantity", "1"}, {"price", "100.00"},
                                                        {"account", freight_account}, {"vat_code", i0}});
    EXPECT_TRUE(changed("bookkeeper", "purchase_document", bill, {{"state", "open"}}));

    shipment = made("import_shipment", {{"supplier", supplier}, {"transfer", receipt}, {"state", "arrived"}});
    made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "100.00"},
                         {"purchase_line", freight_line}});
  }

  // The balance of the account over every ledger line, to the cent.
  std::string balance(std::uint64_t account) {
    i128 sum = 0;
    for (std::uint64_t line : where("ledger_line", "account", account))
      sum += cell_decimal(cell_of("ledger_line", line, "amount"));
    return format_decimal(sum, 2, 2);
  }
  std::string books() {
    return "stock " + balance(stock) + ", interim " + balance(input) + ", freight " + balance(freight_account);
  }
  // The sum of the values of the box's valuation layers: the stock as the stock module holds it.
  std::string stock_value() {
    i128 sum = 0;
    for (std::uint64_t layer : where("valuation_layer", "product", box))
      sum += cell_decimal(cell_of("valuation_layer", layer, "value"));
    return format_decimal(sum, 2, 2);
  }

  void spread() { act("apply_landed_cost", shipment); }
  // The first move of the receipt counted at the quantity before it is done.
  void counted(const char* quantity) {
    changed("stock_move", where("stock_move", "transfer", receipt).at(0), {{"done_quantity", quantity}});
  }
  void validate() { act("validate_transfer", receipt); }
  // The rest of the receipt, come in on its backorder.
  void validate_backorder() {
    const auto backorders = where("stock_transfer", "backorder_of", receipt);
    ASSERT_EQ(backorders.size(), 1u);
    act("validate_transfer", backorders[0]);
  }
  void cancel() { act("cancel_transfer", receipt); }
};

TEST(LandedCostInTheShippedRelease, EachEuroOfFreightIsInTheStockOnceWhateverTheOrder) {
  struct Case {
    const char* name;
    void (*steps)(Importer&);
    const char* books;
    const char* stock_value;
  };
  const Case cases[] = {
      {"received, then spread", [](Importer& s) { s.validate(); s.spread(); },
       "stock 125.00, interim 0.00, freight 0.00", "125.00"},
      {"spread, then received", [](Importer& s) { s.spread(); s.validate(); },
       "stock 125.00, interim 0.00, freight 0.00", "125.00"},
      {"four received, spread, the six of the backorder received",
       [](Importer& s) { s.counted("4"); s.validate(); s.spread(); s.validate_backorder(); },
       "stock 125.00, interim 0.00, freight 0.00", "125.00"},
      {"spread, four received, the six of the backorder received",
       [](Importer& s) { s.spread(); s.counted("4"); s.validate(); s.validate_backorder(); },
       "stock 125.00, interim 0.00, freight 0.00", "125.00"},
      {"counted four, spread, four received, the six of the backorder received",
       [](Importer& s) { s.counted("4"); s.spread(); s.validate(); s.validate_backorder(); },
       "stock 125.00, interim 0.00, freight 0.00", "125.00"},
      // Nothing came in: the interim account holds the goods billed and their freight,
      // both still to be received or credited.
      {"spread, then cancelled", [](Importer& s) { s.spread(); s.cancel(); },
       "stock 0.00, interim 125.00, freight 0.00", "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Importer shop;
    ASSERT_NE(shop.input, 0u);
    // Billed: the goods wait on the interim account, the freight on its own.
    ASSERT_EQ(shop.books(), "stock 0.00, interim 25.00, freight 100.00");
    c.steps(shop);
    EXPECT_EQ(shop.books(), c.books);
    EXPECT_EQ(shop.stock_value(), c.stock_value);
  }
}

// Spread over goods still to come, only the part of the freight whose goods will be
// valued at their own unit cost waits for them on the interim account; the rest stays
// where it was booked.
TEST(LandedCostInTheShippedRelease, FreightForGoodsValuedAtAStandardCostStaysOnItsAccount) {
  Importer shop;
  ASSERT_TRUE(shop.changed("product", shop.box, {{"costing", "standard"}, {"cost", "3.00"}}));
  shop.spread();
  shop.validate();
  // The receipt takes the boxes in at the standard 30.00; the freight is no part of it.
  EXPECT_EQ(shop.books(), "stock 30.00, interim -5.00, freight 100.00");
  EXPECT_EQ(shop.stock_value(), "30.00");
}

}  // namespace
}  // namespace tarnivel::landed_cost_receipt_product_release_test
