// The wholesale, importer, consignment and trace modules on the release the product ships,
// worked by its staff (and its bookkeeper where the books are concerned) as a client works
// them: a delivery run loaded and driven with the customer's credit in view; imported goods
// given their landed cost and supplies to the EU returned; consigned goods sold and paid out;
// a carcass followed through its lots.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"
#include "types/decimal.h"

namespace tarnivel::trading_product_release_test {
namespace {

using logic_test::ShippedShop;

// A wholesaler with boxes in stock and a client with a credit limit.
struct Wholesaler : ShippedShop {
  // Fields are built in the order they stand, so v21 has to come before box, which takes it as its
  // VAT code.
  std::uint64_t v21 = shipped("vat_code", "V21");
  // The credit exposure report sets this limit against the client's orders; a test that needs
  // another limit stores it over this one.
  std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Slager"}, {"credit_limit", "1000.00"}});
  // Kept in stock, so transfers of it change a stock level. The order and invoice helpers give a
  // price on the line themselves and do not lean on this sales price.
  std::uint64_t box = made("product", {{"name", "Doos"}, {"vat_code", v21}, {"stock", true}, {"sales_price", "4.00"}});

  // Ten boxes ordered from the supplier at 2.50, confirmed and on their way in; the order.
  std::uint64_t bought_from(std::uint64_t supplier) {
    // Leaves the receipt open: a test that needs the boxes put away validates the transfer itself.
    // The answers of the actions are not looked at here, so callers check through receipt_of that
    // exactly one receipt came of the order.
    const std::uint64_t purchase = made("purchase_order", {{"supplier", supplier}, {"date", "2026-03-02"}});
    made("purchase_order_line", {{"order", purchase}, {"product", box}, {"quantity", "10"}, {"price", "2.50"},
                                 {"vat_code", shipped("vat_code", "I0")}});
    // Confirmed first, then received; the transfer that comes of it carries this order as its
    // source, which is how receipt_of finds it.
    act("confirm_order", purchase);
    act("receive", purchase);
    return purchase;
  }
  // Returns every transfer with this purchase order as its source rather than the first one, so
  // that a test can assert there is exactly one.
  std::vector<std::uint64_t> receipt_of(std::uint64_t purchase) {
    return where("stock_transfer", "source", source("purchase_order", purchase));
  }
  // A sales order of the boxes, accepted on the day.
  std::uint64_t order(std::uint64_t relation, const char* quantity) {
    // The document is accepted before it has a line, so its gross follows from the line added
    // next: 3 boxes at 4 are 12.00, which is 14.52 with 21% VAT.
    const std::uint64_t document = made("sales_document", {{"type", "order"}, {"state", "accepted"}, {"client", relation},
                                                           {"date", "2026-03-02"}});
    made("sales_line", {{"document", document}, {"product", box}, {"quantity", quantity}, {"price", "4"}, {"vat_code", v21}});
    return document;
  }
  // Sent: the documents module numbers and books it.
  std::uint64_t invoice(std::uint64_t relation, std::uint64_t product, std::uint64_t vat_code, const char* price) {
    // Made without a state, then given its line, and only then set to sent, so that the line is
    // there when the document is numbered and booked.
    const std::uint64_t document = made("sales_document", {{"type", "invoice"}, {"client", relation}, {"date", "2026-03-05"}});
    made("sales_line", {{"document", document}, {"product", product}, {"quantity", "1"}, {"price", price}, {"vat_code", vat_code}});
    changed("sales_document", document, {{"state", "sent"}});
    return document;
  }
};

TEST(WholesaleInTheShippedRelease, ARunIsLoadedAndDrivenWithTheCreditInView) {
  Wholesaler shop;
  // Fifty boxes in the store before any order, so that the transfer can become ready and the count
  // at the end has a known start.
  shop.opening(shop.box, "50", "1.00");
  const std::uint64_t route = shop.made("delivery_route", {{"name", "Noord"}, {"days", {{"every", 1}, {"unit", "day"}}}});
  // The stop ties the client to the route; its position is the first number of the row in the
  // loading list below.
  shop.made("route_stop", {{"route", route}, {"relation", shop.client}, {"position", 1}});
  const std::uint64_t run = shop.made("delivery_run", {{"route", route}, {"date", "2026-03-02"}});

  const std::uint64_t order = shop.order(shop.client, "3");
  // Nothing is invoiced yet, so the receivables are 0.00 and the order alone makes the total of
  // 14.52. What is left of the limit is 1000.00 - 14.52 = 985.48.
  EXPECT_EQ(shop.report_rows("credit_exposure"),
            "[[" + std::to_string(shop.client) + R"(,"0.00","14.52","14.52","1000.00","985.48",null]])");

  ASSERT_TRUE(shop.act("deliver", order));
  // Delivering the order creates the transfer, which is looked up by its source. The count is
  // asserted before the first element is used.
  const auto transfers = shop.where("stock_transfer", "source", shop.source("sales_document", order));
  ASSERT_EQ(transfers.size(), 1u);
  const std::uint64_t transfer = transfers[0];
  // The transfer is put on the run by hand here; the next test has plan_runs do it.
  ASSERT_TRUE(shop.changed("stock_transfer", transfer, {{"run", run}}));
  EXPECT_EQ(shop.choice_of("stock_transfer", transfer, "state"), "ready");  // the boxes are there
  // One row for the one transfer: the stop's position, the client, the transfer's number, the
  // product and the quantity of 3 that was ordered.
  EXPECT_EQ(shop.report_rows("loading_list", {{"run", run}}),
            "[[1," + std::to_string(shop.client) + ",\"" + shop.text_of("stock_transfer", transfer, "number") + "\"," +
                std::to_string(shop.box) + R"(,"3"]])");

  // Only the run is finished by name. The checks that follow show it carried through: the transfer
  // is done, the order line counts 3 delivered and the stock goes from 50 to 47.
  ASSERT_TRUE(shop.act("finish_run", run));
  EXPECT_EQ(shop.choice_of("delivery_run", run, "state"), "done");
  EXPECT_EQ(shop.choice_of("stock_transfer", transfer, "state"), "done");
  EXPECT_EQ(shop.text_of("sales_line", shop.where("sales_line", "document", order).at(0), "delivered"), "3");
  EXPECT_EQ(shop.text_of("stock_level", shop.where("stock_level", "location", shop.store()).at(0), "quantity"), "47");
}

// Planning again after a run was cancelled puts its transfers on the run planned beside
// it, not back on the cancelled one; a transfer delivered on a finished run stays with it.
TEST(WholesaleInTheShippedRelease, TransfersGoOnRunsThatWillDrive) {
  Wholesaler shop;
  shop.opening(shop.box, "50", "1.00");
  const std::uint64_t route = shop.made("delivery_route", {{"name", "Noord"}, {"days", {{"every", 1}, {"unit", "day"}}}});
  shop.made("route_stop", {{"route", route}, {"relation", shop.client}, {"position", 1}});
  const std::uint64_t first = shop.made("delivery_run", {{"route", route}, {"date", "2026-03-02"}});
  // Makes an order, delivers it and returns its transfer. It uses EXPECT_TRUE because the ASSERT
  // macros return without a value and cannot stand in a lambda that returns an id; if no transfer
  // came, at(0) throws and the test fails there.
  const auto transfer_of = [&](const char* quantity) {
    const std::uint64_t order = shop.order(shop.client, quantity);
    EXPECT_TRUE(shop.act("deliver", order));
    return shop.where("stock_transfer", "source", shop.source("sales_document", order)).at(0);
  };
  const std::uint64_t delivered = transfer_of("3");
  // This transfer is on a run that is finished before any planning, so that the last check can
  // show that planning leaves it alone.
  ASSERT_TRUE(shop.changed("stock_transfer", delivered, {{"run", first}}));
  ASSERT_TRUE(shop.act("finish_run", first));
  ASSERT_EQ(shop.choice_of("stock_transfer", delivered, "state"), "done");

  const std::uint64_t waiting = transfer_of("2");
  // Scheduled for the day of the run that is cancelled next, which is also the only day plan_runs
  // is asked for.
  ASSERT_TRUE(shop.changed("stock_transfer", waiting, {{"scheduled", "2026-03-03"}}));
  const std::uint64_t cancelled = shop.made("delivery_run", {{"route", route}, {"date", "2026-03-03"}});
  // Cancelled before planning, so that a run for this route and day already exists when plan_runs
  // looks at it, but one that will not drive.
  ASSERT_TRUE(shop.changed("delivery_run", cancelled, {{"state", "cancelled"}}));
  // The action works on a period and not on one record, hence no id. From and to are the same day,
  // so a period of one day does include that day.
  ASSERT_TRUE(shop.act("plan_runs", std::nullopt, {{"from", "2026-03-03"}, {"to", "2026-03-03"}}));
  // Zero stands for no planned run found. The first run is finished and the second cancelled, so a
  // run still planned can only have come from plan_runs.
  std::uint64_t live = 0;
  for (const Row& run : shop.rows("delivery_run"))
    if (shop.choice_of("delivery_run", run.id, "state") == "planned") live = run.id;
  ASSERT_NE(live, 0u);
  // A reference is written as "#" and the id, so comparing with the new run's id also shows that
  // the transfer is not on the cancelled one.
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("stock_transfer", waiting, "run")), "#" + std::to_string(live));
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("stock_transfer", delivered, "run")), "#" + std::to_string(first));
}

TEST(ImporterInTheShippedRelease, ImportedGoodsCarryTheirLandedCost) {
  Wholesaler shop;
  const std::uint64_t supplier = shop.made("relation", {{"kind", "supplier"}, {"name", "Shenzhen Boxes"}});
  // The receipt is not validated in this test, so the cost is applied while the goods are still on
  // their way in and lands on the move's own unit cost.
  const auto receipts = shop.receipt_of(shop.bought_from(supplier));
  ASSERT_EQ(receipts.size(), 1u);

  // The transfer named here is what ties the shipment to the goods: the costs of the shipment are
  // spread over the moves of that receipt.
  const std::uint64_t shipment = shop.made("import_shipment", {{"supplier", supplier}, {"reference", "CONT-7"},
                                                               {"transfer", receipts[0]}, {"state", "arrived"},
                                                               {"arrived", "2026-03-20"}});
  const std::uint64_t freight = shop.made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "100.00"}});
  // Applied per shipment, not per cost line. Afterwards the line is marked as applied and the
  // shipment carries the total of 100.00.
  ASSERT_TRUE(shop.act("apply_landed_cost", shipment));
  EXPECT_EQ(shop.text_of("landed_cost", freight, "applied"), "true");
  EXPECT_EQ(shop.text_of("import_shipment", shipment, "landed_cost"), "100.00");
  const auto moves = shop.where("stock_move", "transfer", receipts[0]);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(shop.text_of("stock_move", moves[0], "unit_cost"), "12.50");  // 2.50 and a tenth of the freight
}

// With the stock valued in the books, goods already put away take their landed cost as a
// layer of value, booked to the stock account against the shipped freight and duty
// accounts.
TEST(ImporterInTheShippedRelease, LandedCostOfGoodsInStockIsBooked) {
  Wholesaler shop;
  // The setting is changed as the owner, and before the receipt is validated, so that the boxes
  // already come into stock under automatic valuation.
  auto valued = shop.change("owner", "settings", shop.rows("settings").at(0).id, {{"stock_valuation", "automatic"}});
  ASSERT_TRUE(valued) << logic_test::answer_text(valued);
  const std::uint64_t supplier = shop.made("relation", {{"kind", "supplier"}, {"name", "Shenzhen Boxes"}});
  const auto receipts = shop.receipt_of(shop.bought_from(supplier));
  ASSERT_EQ(receipts.size(), 1u);
  // Validating puts the ten boxes in stock. That is the difference from the test before: the cost
  // now comes after the goods and has to be booked as added value.
  ASSERT_TRUE(shop.act("validate_transfer", receipts[0]));

  const std::uint64_t shipment = shop.made("import_shipment", {{"supplier", supplier}, {"transfer", receipts[0]},
                                                               {"state", "cleared"}});
  // Two kinds of cost, so that the entry has to split its credit side over two accounts while the
  // stock account takes the sum.
  shop.made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "100.00"}});
  shop.made("landed_cost", {{"shipment", shipment}, {"kind", "duty"}, {"amount", "10.00"}});
  ASSERT_TRUE(shop.act("apply_landed_cost", shipment));

  // Both costs go into one entry, with the shipment and not the separate cost lines as its source.
  const auto entries = shop.where("entry", "source", shop.source("import_shipment", shipment));
  ASSERT_EQ(entries.size(), 1u);
  const Table lines = shop.table("ledger_line").table;
  std::string booked;
  // Writes each ledger line as account, colon and amount in the order the lines are found, so that
  // one comparison covers the accounts, the amounts, the number of lines and their order.
  for (std::uint64_t line : shop.where("ledger_line", "entry", entries[0])) {
    const Row row = *shop.row("ledger_line", line);
    booked += std::to_string(cell(lines, row, "account").get<Value::Reference>().id) + ":" +
              format_decimal(cell(lines, row, "amount").get<Value::Amount>().units, 2, 2) + " ";
  }
  // Stock rises by 100.00 + 10.00 = 110.00 and the two cost accounts take the other side, so the
  // lines sum to zero. Duty stands before freight although freight was entered first.
  EXPECT_EQ(booked, std::to_string(shop.shipped("ledger_account", "stock")) + ":110.00 " +
                        std::to_string(shop.shipped("ledger_account", "importer.import_duties")) + ":-10.00 " +
                        std::to_string(shop.shipped("ledger_account", "importer.inbound_freight")) + ":-100.00 ");
  // Ten boxes at 2.50 are worth 25.00; with 110.00 added that is 135.00, or 13.50 a box.
  EXPECT_EQ(shop.text_of("product", shop.box, "cost"), "13.50");
}

// A landed cost once applied is in the stock's value and its entry: changing its amount,
// or moving it to another shipment, is refused; its description may still change.
TEST(ImporterInTheShippedRelease, AnAppliedLandedCostKeepsWhatWasSpread) {
  Wholesaler shop;
  const std::uint64_t supplier = shop.made("relation", {{"kind", "supplier"}, {"name", "Shenzhen Boxes"}});
  const auto receipts = shop.receipt_of(shop.bought_from(supplier));
  ASSERT_EQ(receipts.size(), 1u);
  const std::uint64_t shipment = shop.made("import_shipment", {{"supplier", supplier}, {"transfer", receipts[0]},
                                                               {"state", "arrived"}});
  // A second shipment without goods or costs, there only as a place to try to move the applied
  // cost to.
  const std::uint64_t other = shop.made("import_shipment", {{"supplier", supplier}, {"state", "planned"}});
  const std::uint64_t freight = shop.made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "100.00"}});
  ASSERT_TRUE(shop.act("apply_landed_cost", shipment));

  const char* role = shop.role().c_str();
  // Each turn tries one column alone. The refusal names the type of that column, Amount or
  // Reference, with the same reason for both.
  for (const auto& [column, value] : {std::pair{"amount", boost::json::value("1000.00")},
                                      std::pair{"shipment", boost::json::value(other)}}) {
    // Uses change rather than changed, as the text of the refusal is needed and not just whether
    // the change went through.
    auto changed = shop.change(role, "landed_cost", freight, {{column, value}});
    EXPECT_EQ(logic_test::answer_text(changed),
              std::string(R"({"code":"invalid","params":{"type":")") + (std::string_view(column) == "amount" ? "Amount" : "Reference") +
                  R"(","why":"the cost is applied to the stock"},"column":")" + column + R"("})");
  }
  // The refused changes leave nothing behind: the cost keeps its amount, its shipment keeps its
  // total and the other shipment stays at 0.00.
  EXPECT_EQ(shop.text_of("landed_cost", freight, "amount"), "100.00");
  EXPECT_EQ(shop.text_of("import_shipment", shipment, "landed_cost"), "100.00");
  EXPECT_EQ(shop.text_of("import_shipment", other, "landed_cost"), "0.00");
  EXPECT_TRUE(shop.changed("landed_cost", freight, {{"description", "Zeevracht"}}));
}

TEST(ImporterInTheShippedRelease, SuppliesToTheEuAreReturnedPerBuyer) {
  Wholesaler shop;
  // The VAT number is part of the buyer's row on the return, so the buyer needs one here.
  const std::uint64_t buyer = shop.made("relation", {{"kind", "client"}, {"name", "Käufer GmbH"}, {"vat_number", "DE123456789"}});
  shop.invoice(buyer, shop.box, shop.shipped("vat_code", "VEU"), "800");
  shop.invoice(shop.client, shop.box, shop.v21, "50");  // at home: not on the return
  // Both invoices are dated 2026-03-05, so the closing month of the period counts in full. The
  // buyer's row shows the 800.00 of the invoice line.
  EXPECT_EQ(shop.report_rows("icp_return", {{"from", "2026-01"}, {"to", "2026-03"}}),
            "[[" + std::to_string(buyer) + R"(,"DE123456789","800.00"]])");
  // A period without such supplies gives no rows at all, rather than a row of zero for the buyer.
  EXPECT_EQ(shop.report_rows("icp_return", {{"from", "2026-04"}, {"to", "2026-06"}}), "[]");
}

TEST(ConsignmentInTheShippedRelease, ConsignedGoodsAreSoldAndPaidOut) {
  Wholesaler shop;
  const std::uint64_t consignor = shop.made("relation", {{"kind", "supplier"}, {"name", "Mevrouw de Vries"}});
  const std::uint64_t vase = shop.made("product", {{"name", "Vaas"}, {"vat_code", shop.v21}});
  // The commission is a fraction of the sale price: 0.25 is a quarter.
  const std::uint64_t consignment = shop.made("consignment", {{"date", "2026-03-14"}, {"consignor", consignor},
                                                              {"commission", "0.25"}});
  const std::uint64_t item = shop.made("consignment_item", {{"consignment", consignment}, {"product", vase},
                                                            {"description", "Vaas blauw"}, {"asking_price", "40.00"}});
  // No number was passed when the consignment was made; it is given one on creation, from a series
  // with the year in it.
  EXPECT_EQ(shop.text_of("consignment", consignment, "number"), "CON2026-0001");

  // The invoice line names only the product, and through that product the item is found and marked
  // as sold.
  shop.invoice(shop.client, vase, shop.v21, "40");
  EXPECT_EQ(shop.choice_of("consignment_item", item, "state"), "sold");
  // The sale price is what the client pays with VAT, 40 x 1.21 = 48.40, and not the asking price
  // of 40.00. A quarter of it is the commission, 12.10, and the remaining 36.30 is the payout.
  EXPECT_EQ(shop.text_of("consignment_item", item, "sale_price"), "48.40");
  EXPECT_EQ(shop.text_of("consignment_item", item, "commission"), "12.10");
  EXPECT_EQ(shop.text_of("consignment_item", item, "payout"), "36.30");

  ASSERT_TRUE(shop.act("settle_consignment", consignment));
  EXPECT_EQ(shop.choice_of("consignment_item", item, "state"), "settled");
  const boost::json::value settled = shop.seen("consignment_item", item);
  // Checked before it is converted, as to_number throws on a value that is not a number, and an
  // item without a settlement should fail here with its content shown.
  ASSERT_TRUE(settled.at("settlement").is_number()) << settled;
  const std::uint64_t receipt = settled.at("settlement").to_number<std::uint64_t>();
  // The settlement is a purchase document of type receipt with the consignor as its supplier. Its
  // single line carries the payout of 36.30, booked to the shipped payouts account.
  EXPECT_EQ(shop.choice_of("purchase_document", receipt, "type"), "receipt");
  EXPECT_EQ(shop.cell_of("purchase_document", receipt, "supplier"), Value(Value::Reference{consignor}));
  const auto lines = shop.where("purchase_line", "document", receipt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(shop.text_of("purchase_line", lines[0], "price"), "36.30");
  EXPECT_EQ(shop.cell_of("purchase_line", lines[0], "account"),
            Value(Value::Reference{shop.shipped("ledger_account", "consignment.payouts")}));
}

// A settled item stays settled: put back in the shop it would be sold again under the
// settlement already paid, and its consignor never paid for the second sale.
TEST(ConsignmentInTheShippedRelease, ASettledItemIsNotPutBackInTheShop) {
  Wholesaler shop;
  const std::uint64_t consignor = shop.made("relation", {{"kind", "supplier"}, {"name", "Mevrouw de Vries"}});
  const std::uint64_t vase = shop.made("product", {{"name", "Vaas"}, {"vat_code", shop.v21}});
  const std::uint64_t consignment = shop.made("consignment", {{"date", "2026-03-14"}, {"consignor", consignor},
                                                              {"commission", "0.25"}});
  const std::uint64_t item = shop.made("consignment_item", {{"consignment", consignment}, {"product", vase},
                                                            {"description", "Vaas blauw"}, {"asking_price", "40.00"}});
  shop.invoice(shop.client, vase, shop.v21, "40");
  ASSERT_TRUE(shop.act("settle_consignment", consignment));

  // Going back to sold is refused just as going back to the shop is, with the same answer, so
  // neither state can be reached from settled by hand.
  for (const char* state : {"in_shop", "sold"}) {
    auto back = shop.change(shop.role(), "consignment_item", item, {{"state", state}});
    EXPECT_EQ(logic_test::answer_text(back),
              R"({"code":"invalid","params":{"type":"Enum","why":"settled is set by settle_consignment"},"column":"state"})");
  }
  // The same product is sold once more at another price. Had the item taken part again, its sale
  // price would be 50 x 1.21 = 60.50; it stays at the first sale's 48.40.
  shop.invoice(shop.client, vase, shop.v21, "50");
  EXPECT_EQ(shop.choice_of("consignment_item", item, "state"), "settled");
  EXPECT_EQ(shop.text_of("consignment_item", item, "sale_price"), "48.40");
}

TEST(TraceInTheShippedRelease, ACarcassIsFollowedThroughItsLots) {
  Wholesaler shop;
  const std::uint64_t beef = shop.made("product", {{"name", "Rundvlees"}, {"vat_code", shop.v21}, {"stock", true}, {"tracking", "lot"}});
  const std::uint64_t cow = shop.made("carcass", {{"ear_tag", "NL 1"}, {"received", "2026-02-27"}, {"weight", "310"}});
  // Two lots from one carcass, of which only the steak is delivered, so that the carcass report
  // has one lot with a delivery and one without.
  const std::uint64_t steak = shop.made("lot", {{"product", beef}, {"number", "A"}, {"carcass", cow}});
  const std::uint64_t mince = shop.made("lot", {{"product", beef}, {"number", "B"}, {"carcass", cow}});
  shop.opening(beef, "20", "8.00", steak);
  shop.opening(beef, "30", "5.00", mince);
  const std::uint64_t transfer = shop.made("stock_transfer", {{"kind", "delivery"}, {"date", "2026-03-02"}, {"relation", shop.client}});
  // The move is made directly as done, out of the store to the shipping location, and names the
  // lot; without a lot the delivery could not be traced to it.
  shop.made("stock_move", {{"transfer", transfer}, {"kind", "delivery"}, {"state", "done"}, {"date", "2026-03-02"},
                           {"product", beef}, {"lot", steak}, {"quantity", "2"}, {"from", shop.store()},
                           {"to", shop.location("shipping")}});

  // The general trace asked for a lot has to give the same rows as the report made for lots.
  const std::string traced = shop.report_rows("trace", {{"lot", steak}});
  EXPECT_EQ(traced, shop.report_rows("trace_lot", {{"lot", steak}}));
  // Asked again through report, which gives the rows as JSON, so that single cells can be compared
  // instead of the whole text.
  auto answer = shop.report(shop.role(), "trace", {{"lot", steak}});
  ASSERT_TRUE(answer) << logic_test::answer_text(answer);
  const boost::json::array& steps = answer->at("rows").as_array();
  ASSERT_EQ(steps.size(), 2u) << traced;  // in at the opening, out to the client
  EXPECT_EQ(steps[1].at(5), boost::json::value(shop.client)) << traced;

  // Starts from the carcass instead of a lot. The rows run lot by lot, with a lot's delivery right
  // after it; the openings, which the trace of a single lot does show, have no row here.
  auto carcass = shop.report(shop.role(), "trace_carcass", {{"carcass", cow}});
  ASSERT_TRUE(carcass) << logic_test::answer_text(carcass);
  const boost::json::array& rows = carcass->at("rows").as_array();
  // Each lot from the carcass, and where the steak went.
  ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(rows);
  EXPECT_EQ(rows[0].at(3), boost::json::value(steak));
  EXPECT_EQ(rows[0].at(6), "NL 1");
  EXPECT_EQ(rows[1].at(5), boost::json::value(shop.client));
  EXPECT_EQ(rows[1].at(6), boost::json::value(shop.text_of("stock_transfer", transfer, "number")));
  EXPECT_EQ(rows[2].at(3), boost::json::value(mince));
  EXPECT_EQ(rows[2].at(6), "NL 1");
}

// Landed costs whose stored amounts sum beyond the range: the shipment's landed cost is
// refused at the commit, never wrapped.
TEST(ImporterInTheShippedRelease, ALandedCostBeyondTheRangeRefusesTheCommit) {
  Wholesaler shop;
  const std::uint64_t supplier = shop.made("relation", {{"kind", "supplier"}, {"name", "Shenzhen Boxes"}});
  const std::uint64_t shipment = shop.made("import_shipment", {{"supplier", supplier}, {"reference", "CONT-8"}});
  const std::uint64_t freight = shop.made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "1.00"}});
  const std::uint64_t duty = shop.made("landed_cost", {{"shipment", shipment}, {"kind", "freight"}, {"amount", "1.00"}});
  // One amount over half the range still fits beside the other cost of 1.00, so this is stored.
  // Only the second one takes the sum past the largest amount.
  ASSERT_EQ(shop.store_cells("landed_cost", freight, {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}), "");
  EXPECT_EQ(shop.store_cells("landed_cost", duty, {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}),
            "import_shipment.landed_cost too large");
}

// A client's orders whose stored gross sums beyond the range: the credit exposure is
// refused on the sum concerned, the credit check refuses the commit on the order's gross,
// and a limit less an exposure beyond the range is refused on what is available.
TEST(WholesaleInTheShippedRelease, AnExposureBeyondTheRangeIsTooLarge) {
  struct Case {
    // More than one gross is needed where the sum has to overflow, as each amount fits on its own.
    std::vector<i128> gross;  // of each accepted order
    bool checked;             // the settings block what passes a limit, the largest one
    std::string answer;       // of the last stored gross, "" when stored
    std::string report;
  };
  const i128 over_half = logic_test::kOverHalfTheRange;
  // The second case has a sum that fits, but the limit less the lowest amount there is lies above
  // the highest one, so it is the available amount that is refused. The third overflows under the
  // credit check, so no report is asked.
  const Case cases[] = {
      {{over_half, over_half}, false, "", logic_test::too_large_text("orders")},
      {{std::numeric_limits<i128>::min()}, false, "", logic_test::too_large_text("available")},
      {{over_half, over_half}, true, "sales_document.gross too large", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + c.report);
    Wholesaler shop;
    if (c.checked) {
      ASSERT_EQ(shop.store_cells("settings", shop.rows("settings").front().id,
                                 {{"credit_check", enum_value(shop.table("settings").table, "credit_check", "block")}}),
                "");
      // With the largest amount as the limit, a single order over half the range stays within it,
      // and the refusal can only come from the sum that does not fit.
      const Value largest = Value::Amount{std::numeric_limits<i128>::max()};
      ASSERT_EQ(shop.store_cells("relation", shop.client, {{"credit_limit", largest}}), "");
    }
    std::string answer;
    // Each order is made normally and its gross is then stored over. The answer is overwritten on
    // each turn, so only the last store is compared with the case.
    for (i128 gross : c.gross)
      answer = shop.store_cells("sales_document", shop.order(shop.client, "1"), {{"gross", Value::Amount{gross}}});
    EXPECT_EQ(answer, c.answer);
    if (!c.report.empty()) { EXPECT_EQ(shop.report_rows("credit_exposure"), c.report); }
  }
}

}  // namespace
}  // namespace tarnivel::trading_product_release_test
