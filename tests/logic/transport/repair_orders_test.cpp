// Repair orders: numbers and part positions at commit, quotes and invoices made from
// parts, work or the estimate, and the finishing date.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/repair_orders.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::repair_orders_test {
namespace {

using namespace transport_test;

class RepairOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    customer = depot.relation("Fietsenmakerij klant");
    chain = depot.insert("product", {{"name", text("Ketting")}});
  }
  // The received date puts the order in the 2026 number series, and the complaint is the text that
  // an estimate line carries. `cells` comes as a second change, so it can also clear a default, as
  // with a null customer.
  std::uint64_t order(Cells cells = {}) {
    const std::uint64_t id = depot.insert("repair_order", {{"received", day("2026-05-04")}, {"customer", ref(customer)},
                                                           {"complaint", text("Remt slecht")}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("repair_order", id, cells));
    }
    return id;
  }
  // An empty `kind` leaves the cell null instead of naming a choice. Parts share one product,
  // quantity and price, so the description is what tells their lines apart.
  std::uint64_t part(std::uint64_t order_id, std::string_view kind, bool billable, std::string_view description) {
    return depot.insert("repair_part", {{"order", ref(order_id)},
                                        {"kind", kind.empty() ? Value{} : depot.choice("repair_part", "kind", kind)},
                                        {"billable", Value::Boolean{billable}}, {"product", ref(chain)},
                                        {"description", text(description)}, {"quantity", quantity("2")},
                                        {"price", price("12.50")}});
  }
  // Durations are stored in seconds: 90 minutes become 5400, which a document line shows as 1.5
  // hours.
  void work(std::uint64_t order_id, std::int64_t minutes, bool billable) {
    depot.insert("repair_work", {{"order", ref(order_id)}, {"billable", Value::Boolean{billable}},
                                 {"description", text("Afstellen")}, {"duration", seconds(minutes * 60)},
                                 {"rate", price("48")}});
  }
  // The tests read a result of 0 as an order without a linked document.
  std::uint64_t document_of(std::uint64_t id, std::string_view column) {
    return Depot::id_in(depot.cell_of("repair_order", id, column));
  }

  Depot depot;
  std::uint64_t customer = 0, chain = 0;
};

TEST_F(RepairOrders, OrdersAreNumberedAndPartsPositioned) {
  const std::uint64_t first = order();
  // The year in the number follows the received date, and the count starts again at 0001 for 2027.
  const std::uint64_t second = depot.insert("repair_order", {{"received", day("2027-01-02")}});
  EXPECT_EQ(serial(depot.cell_of("repair_order", first, "number")), "RP2026-0001");
  EXPECT_EQ(serial(depot.cell_of("repair_order", second, "number")), "RP2027-0001");
  const std::uint64_t one = part(first, "add", true, "a");
  // With the first part moved to position 3, the next one must get 4, one past the highest;
  // counting the parts would give 2. Positions are kept per order, so the other order's part
  // starts at 1.
  ASSERT_TRUE(depot.change("repair_part", one, {{"position", Value::Integer{3}}}));
  const std::uint64_t next = part(first, "add", true, "b");
  const std::uint64_t elsewhere = part(second, "add", true, "c");
  EXPECT_EQ(depot.cell_of("repair_part", next, "position"), Value::Integer{4});
  EXPECT_EQ(depot.cell_of("repair_part", elsewhere, "position"), Value::Integer{1});
}

TEST_F(RepairOrders, AnInvoiceHoldsTheFittedBillablePartsAndTheBillableWork) {
  // The estimate must stay off the invoice, because billable parts and work are present.
  const std::uint64_t id = order({{"estimate", amount("120")}});
  part(id, "add", true, "Ketting");
  // Billable alone is not enough: a removed part and a part without a kind give no line, and
  // neither does a fitted part that is not billable. That leaves one part and two pieces of work.
  part(id, "remove", true, "Oude ketting");
  part(id, "", true, "Zonder soort");
  part(id, "add", false, "Gratis bel");
  work(id, 90, true);
  work(id, 20, true);
  work(id, 30, false);
  ASSERT_TRUE(depot.call_on(invoice_repair, "2026-05-06", id));
  const std::uint64_t invoice = document_of(id, "invoice");
  ASSERT_NE(invoice, 0u);
  EXPECT_EQ(depot.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "client"), ref(customer));
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "date"), day("2026-05-06"));
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "reference"), text("RP2026-0001"));
  const std::vector<std::string> lines = depot.sales_lines(invoice);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("Ketting | 2 | 12.50 | ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Afstellen | 1.5 | 48.00 | V21")) << lines[1];
  // The document rounds the 0.3333333333 hours to its quantity precision.
  EXPECT_TRUE(lines[2].starts_with("Afstellen | 0.33 | 48.00 | V21")) << lines[2];
  // The line also keeps the link to the product, not just the part's description.
  EXPECT_EQ(depot.cell_of("sales_line", depot.only("sales_line", "description", text("Ketting")), "product"), ref(chain));

  // An order is invoiced once: a second run is refused while it points at its invoice;
  // once the link is cleared it is invoiced anew. A quote can be made at any time.
  auto refused = depot.call_on(invoice_repair, "2026-05-07", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), documents_test::state_body("invoiced"));
  // The refused run leaves the link to the first invoice as it was.
  EXPECT_EQ(document_of(id, "invoice"), invoice);
  ASSERT_TRUE(depot.change("repair_order", id, {{"invoice", Value()}}));
  ASSERT_TRUE(depot.call_on(invoice_repair, "2026-05-07", id));
  EXPECT_NE(document_of(id, "invoice"), invoice);
  // Runs the action by its registered name, on an order that is invoiced by now. The quote gets
  // the same three lines.
  ASSERT_TRUE(depot.run("quote_repair", id));
  const std::uint64_t quote = document_of(id, "quote");
  EXPECT_EQ(depot.choice_of("sales_document", quote, "type"), "quote");
  EXPECT_EQ(depot.sales_lines(quote).size(), 3u);
}

TEST_F(RepairOrders, WarrantyKeepsQuantitiesAtPriceZero) {
  const std::uint64_t id = order({{"warranty", yes()}});
  part(id, "add", true, "Ketting");
  work(id, 45, true);
  ASSERT_TRUE(depot.call_on(quote_repair, "2026-05-06", id));
  const std::vector<std::string> lines = depot.sales_lines(document_of(id, "quote"));
  ASSERT_EQ(lines.size(), 2u);
  // Warranty changes the price and not the quantity: 2 pieces stay 2, and 45 minutes stay 0.75
  // hours.
  EXPECT_TRUE(lines[0].starts_with("Ketting | 2 | 0.00 |")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Afstellen | 0.75 | 0.00 |")) << lines[1];
}

TEST_F(RepairOrders, WithoutBillableLinesTheEstimateIsTheOneLine) {
  struct Case {
    std::vector<std::pair<std::string_view, Value>> cells;
    std::vector<std::string> lines;
  };
  // Under warranty the estimate line stays but costs nothing. Without an estimate the document is
  // still made, with no lines at all.
  const std::vector<Case> cases = {
      {{{"estimate", amount("120")}}, {"Remt slecht | 1 | 120.00"}},
      {{{"estimate", amount("120")}, {"warranty", yes()}}, {"Remt slecht | 1 | 0.00"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = order();
    if (!c.cells.empty()) {
      ASSERT_TRUE(depot.change_cells("repair_order", id, c.cells));
    }
    // Unbillable rows are added on purpose: the estimate steps in when no billable line is left,
    // not just when the order is empty.
    part(id, "add", false, "Gratis bel");
    work(id, 30, false);
    ASSERT_TRUE(depot.call_on(invoice_repair, "2026-05-06", id));
    std::vector<std::string> lines = depot.sales_lines(document_of(id, "invoice"));
    // Cuts the line off at its VAT column, so "Remt slecht | 1 | 120.00 | V21" would become "Remt
    // slecht | 1 | 120.00".
    for (std::string& line : lines) line = line.substr(0, line.find(" | V"));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(RepairOrders, RefusalsAndTheFinishingDate) {
  const std::uint64_t nobody = order({{"customer", Value{}}});
  // An order without a customer, an unknown id and a call without an id get the same answer, and
  // none of them leaves a document behind.
  for (ActionHandler handler : {quote_repair, invoice_repair}) {
    EXPECT_EQ(refusal_words(depot.call_on(handler, "2026-05-06", nobody)), "missing");
    EXPECT_EQ(refusal_words(depot.call_on(handler, "2026-05-06", 999)), "missing");
    EXPECT_EQ(refusal_words(depot.call_on(handler, "2026-05-06", std::nullopt)), "missing");
  }
  EXPECT_TRUE(depot.rows("sales_document").empty());

  const std::uint64_t id = order();
  ASSERT_TRUE(depot.call_on(finish_repair, "2026-05-01", id));
  // Finishing again succeeds but keeps the first date. An unknown id is accepted too, while a call
  // without an id is refused.
  ASSERT_TRUE(depot.call_on(finish_repair, "2026-05-08", id));
  EXPECT_EQ(depot.cell_of("repair_order", id, "finished"), day("2026-05-01"));
  EXPECT_TRUE(depot.call_on(finish_repair, "2026-05-08", 999));
  EXPECT_EQ(refusal_words(depot.call_on(finish_repair, "2026-05-08", std::nullopt)), "missing");
}

TEST(RepairOrdersBare, AnOrderWithoutNumberGivesAnEmptyReference) {
  Depot depot;
  const std::uint64_t customer = depot.relation("Klant");
  const std::uint64_t id = depot.insert("repair_order", {{"customer", ref(customer)}, {"estimate", amount("10")}});
  const FoundTable orders = depot.table("repair_order");
  auto w = depot.write();
  // The number is cleared in the same open write that the action then works on, so invoicing meets
  // an order without a number. The call is put together by hand to share that write.
  set_row_column(w, orders, id, "number", Value{});
  const boost::json::object arguments;
  ActionCall call{id, w, depot.state, arguments, day_number("2026-05-06")};
  ASSERT_TRUE(invoice_repair(call));
  // One commit takes both the cleared number and the new invoice; the write is moved in and must
  // not be used after this.
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  const std::uint64_t invoice = Depot::id_in(depot.cell_of("repair_order", id, "invoice"));
  ASSERT_NE(invoice, 0u);
  // The reference is null, not an empty text.
  EXPECT_TRUE(depot.cell_of("sales_document", invoice, "reference").is_null());
}

TEST_F(RepairOrders, AnEstimateTooLargeForAPriceIsRefused) {
  // The order accepts this amount, but the estimate has to become the price of a line, which
  // cannot hold it. The refusal names the estimate, and no document without its line stays behind.
  const std::uint64_t id = order({{"estimate", amount("999999999999999999999999999999.99")}});
  EXPECT_EQ(refusal_words(depot.call_on(invoice_repair, "2026-05-06", id)), "invalid estimate: too large");
  EXPECT_TRUE(depot.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel
