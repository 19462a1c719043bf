/*
 * Runs process_return on confirmed returns and checks what it leaves behind: a done stock transfer
 * with its moves, a credit note with negative quantities, and links to both on the return. A test
 * first inserts the return and its lines, since the command works from those, then runs it and
 * finds the results through the transfer and credit_note cells or through the source of the
 * transfer. Sales and purchase returns differ in the locations used, the table that gets the
 * credit note and the product price taken when no origin line supplies one.
 */
#include "logic/stock/orders_returns.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::orders_returns_test {
namespace {

using namespace stock_test;

// Members are initialized in declaration order and lot uses the id of cheese, so cheese must stay
// above it. Flour has different sales and purchase prices, which shows which of the two a credit
// line took.
struct Returns : Trade {
  std::uint64_t cheese = product("Kaas", "fifo", price("2"), "lot");
  std::uint64_t flour = insert("product", {{"name", text("Meel")}, {"stock", yes()}, {"sales_price", price("1.25")},
                                           {"purchase_price", price("0.70")}});
  std::uint64_t service = insert("product", {{"name", text("Advies")}, {"sales_price", price("80")}});
  std::uint64_t lot = insert("lot", {{"product", ref(cheese)}, {"number", code("L1")}});
  std::uint64_t revenue = account("8000", "result", "credit");

  // The return starts as confirmed, a state process_return accepts. A side other than sales gets
  // the supplier as its relation. The document is the origin to credit against, null when there is
  // none.
  std::uint64_t make_return(std::string_view side, std::string_view outcome, Value document = Value()) {
    return insert("return", {{"side", choice("return", "side", side)}, {"state", choice("return", "state", "confirmed")},
                             {"date", day("2026-03-10")}, {"relation", ref(side == "sales" ? client : supplier)},
                             {"outcome", choice("return", "outcome", outcome)}, {"document", std::move(document)}});
  }
  // A null received and a received of 0 both make the command use the full quantity; a larger
  // received replaces it.
  std::uint64_t return_line(std::uint64_t ret, Value product_cell, std::string_view quantity, Value received = Value(),
                            Value lot_cell = Value()) {
    return insert("return_line", {{"return", ref(ret)}, {"product", std::move(product_cell)}, {"quantity", qty(quantity)},
                                  {"received", std::move(received)}, {"lot", std::move(lot_cell)}});
  }
  // Throws unless exactly one row matches, so a missing or doubled transfer fails the test here
  // instead of letting it go on with an arbitrary row.
  Row only(std::string_view table_name, std::string_view column, const Value& value) {
    auto found = rows_where(table_name, column, value);
    if (found.size() != 1) throw std::runtime_error("not one row in " + std::string(table_name));
    return found.front();
  }
};

TEST(OrdersReturns, ASalesReturnCreditedAgainstTheInvoice) {
  Returns trade;
  // The addressee is deliberately another relation than the client, so the checks below can tell
  // which of the two the credit note takes over.
  const std::uint64_t invoice = trade.insert("sales_document", {{"type", trade.choice("sales_document", "type", "invoice")},
                                                                {"client", ref(trade.client)},
                                                                {"addressee", ref(trade.supplier)},
                                                                {"date", day("2026-02-01")}});
  // Description, discount, VAT code and account are all filled, because the credit line is
  // expected to copy them along with the price.
  trade.insert("sales_line", {{"document", ref(invoice)}, {"position", Value::Integer{1}}, {"product", ref(trade.cheese)},
                              {"description", text("Belegen")}, {"quantity", qty("5")}, {"price", price("25")},
                              {"discount", fraction("0.1")}, {"vat_code", ref(trade.v21)}, {"account", ref(trade.revenue)}});
  // A second line of the same product at another price: the credit lines must still use 25, from
  // the first line.
  trade.insert("sales_line", {{"document", ref(invoice)}, {"position", Value::Integer{2}}, {"product", ref(trade.cheese)},
                              {"price", price("99")}});
  // The origin cell is a generic reference, so it needs the table number as well as the row id.
  const std::uint64_t ret =
      trade.make_return("sales", "credit", any(trade.table("sales_document").number, invoice));
  // Nothing is registered as received, so the whole quantity of 2 is moved and credited.
  const std::uint64_t first = trade.return_line(ret, ref(trade.cheese), "2", qty("0"), ref(trade.lot));
  // With 1 of the 3 received, 1 is moved and credited, not 3.
  trade.return_line(ret, ref(trade.cheese), "3", qty("1"), ref(trade.lot));
  // The service gives a credit line but no stock move, and the line without a product gives
  // neither. Four return lines thus end as two moves and three credit lines.
  trade.return_line(ret, ref(trade.service), "1");
  trade.return_line(ret, Value(), "1");

  ASSERT_TRUE(trade.run("process_return", ret));
  EXPECT_EQ(trade.choice_of("return", ret, "state"), "processed");

  // The transfer points back to the return through its source, while the return points to it
  // through its transfer cell; both directions are checked.
  const Row transfer = trade.only("stock_transfer", "source", any(trade.table("return").number, ret));
  const Table tt = trade.table("stock_transfer").table;
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer.id, "kind"), "return");
  EXPECT_EQ(trade.choice_of("stock_transfer", transfer.id, "state"), "done");
  EXPECT_TRUE(cell(tt, transfer, "done_on").is<Value::Timestamp>());
  // Returned goods travel the sales route backwards, from shipping into storage.
  EXPECT_EQ(cell(tt, transfer, "from"), ref(trade.shipping));
  EXPECT_EQ(cell(tt, transfer, "to"), ref(trade.storage));
  EXPECT_EQ(serial(cell(tt, transfer, "number")).substr(0, 3), "RET");
  EXPECT_EQ(trade.cell_of("return", ret, "transfer"), ref(transfer.id));
  auto moves = trade.rows_where("stock_move", "transfer", ref(transfer.id));
  ASSERT_EQ(moves.size(), 2u);
  const Table mt = trade.table("stock_move").table;
  // The transfer is of kind return, but its moves are receipts.
  EXPECT_EQ(trade.choice_of("stock_move", moves[0].id, "kind"), "receipt");
  EXPECT_EQ(cell(mt, moves[0], "lot"), ref(trade.lot));
  // A move refers to its own return line, not to the return, so the quantity can be traced to the
  // line it came from.
  EXPECT_EQ(cell(mt, moves[0], "source"), any(trade.table("return_line").number, first));
  EXPECT_EQ(decimal(cell(mt, moves[0], "quantity")), "2");
  EXPECT_EQ(decimal(cell(mt, moves[1], "quantity")), "1");
  // No cheese was in stock before, so the moves of 2 and 1 add up to 3 on this lot.
  EXPECT_EQ(trade.on_hand(trade.cheese, trade.storage, ref(trade.lot)), "3");

  const Value credit_note = trade.cell_of("return", ret, "credit_note");
  ASSERT_TRUE(credit_note.is<Value::AnyReference>());
  const std::uint64_t credit = credit_note.get<Value::AnyReference>().id;
  EXPECT_EQ(trade.choice_of("sales_document", credit, "type"), "credit_note");
  EXPECT_EQ(trade.choice_of("sales_document", credit, "state"), "draft");
  EXPECT_EQ(trade.cell_of("sales_document", credit, "origin"), ref(invoice));
  EXPECT_EQ(trade.cell_of("sales_document", credit, "client"), ref(trade.client));
  // The invoice was addressed to the supplier, yet the credit note goes to the client.
  EXPECT_EQ(trade.cell_of("sales_document", credit, "addressee"), ref(trade.client));
  auto lines = trade.rows_where("sales_line", "document", ref(credit));
  ASSERT_EQ(lines.size(), 3u);
  const Table lt = trade.table("sales_line").table;
  // A credit is written as a negative quantity at a positive price.
  EXPECT_EQ(decimal(cell(lt, lines[0], "quantity")), "-2");
  EXPECT_EQ(decimal(cell(lt, lines[0], "price")), "25.00");
  EXPECT_EQ(cell(lt, lines[0], "description"), text("Belegen"));
  EXPECT_EQ(cell(lt, lines[0], "discount"), fraction("0.1"));
  EXPECT_EQ(cell(lt, lines[0], "vat_code"), ref(trade.v21));
  EXPECT_EQ(cell(lt, lines[0], "account"), ref(trade.revenue));
  EXPECT_EQ(decimal(cell(lt, lines[1], "quantity")), "-1");
  EXPECT_EQ(decimal(cell(lt, lines[1], "price")), "25.00");  // the first line of the product
  // The invoice has no line for the service, so the price falls back on the product's sales price
  // of 80, and the description stays null.
  EXPECT_EQ(decimal(cell(lt, lines[2], "price")), "80.00");  // a service without an origin line
  EXPECT_TRUE(cell(lt, lines[2], "description").is_null());
}

TEST(OrdersReturns, ASalesReturnWithoutAnOrigin) {
  Returns trade;
  const std::uint64_t ret = trade.make_return("sales", "credit");
  trade.return_line(ret, ref(trade.flour), "2");
  const std::uint64_t plain = trade.insert("product", {{"name", text("Zonder prijs")}});
  trade.return_line(ret, ref(plain), "1");
  ASSERT_TRUE(trade.run("process_return", ret));
  const std::uint64_t credit = trade.cell_of("return", ret, "credit_note").get<Value::AnyReference>().id;
  EXPECT_TRUE(trade.cell_of("sales_document", credit, "origin").is_null());
  // The client stays null without an invoice to take it from, although the relation of the return
  // is filled.
  EXPECT_TRUE(trade.cell_of("sales_document", credit, "client").is_null());
  auto lines = trade.rows_where("sales_line", "document", ref(credit));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(decimal(cell(trade.table("sales_line").table, lines[0], "price")), "1.25");
  // A product without a sales price still gets its credit line, at 0.00.
  EXPECT_EQ(decimal(cell(trade.table("sales_line").table, lines[1], "price")), "0.00");
}

TEST(OrdersReturns, APurchaseReturnGoesBackToTheSupplier) {
  Returns trade;
  // Puts 10 in storage beforehand, so that sending 4 back leaves the 6 checked below.
  trade.done_move("receipt", trade.flour, "10", trade.receiving, trade.storage);
  const std::uint64_t ret = trade.make_return("purchase", "credit");
  trade.return_line(ret, ref(trade.flour), "4");
  ASSERT_TRUE(trade.run("process_return", ret));
  EXPECT_EQ(trade.on_hand(trade.flour, trade.storage), "6");
  const Row transfer = trade.only("stock_transfer", "source", any(trade.table("return").number, ret));
  // For a purchase return the goods leave through receiving, the location they came in by.
  EXPECT_EQ(cell(trade.table("stock_transfer").table, transfer, "to"), ref(trade.receiving));

  const Value credit_note = trade.cell_of("return", ret, "credit_note");
  // A credit_note cell may point into the sales or the purchase documents, so the table number is
  // checked before the id is used.
  ASSERT_EQ(credit_note.get<Value::AnyReference>().table, trade.table("purchase_document").number);
  const std::uint64_t credit = credit_note.get<Value::AnyReference>().id;
  EXPECT_EQ(trade.choice_of("purchase_document", credit, "type"), "credit_note");
  EXPECT_EQ(trade.choice_of("purchase_document", credit, "state"), "new");
  EXPECT_EQ(trade.choice_of("purchase_document", credit, "source"), "manual");
  EXPECT_EQ(trade.cell_of("purchase_document", credit, "supplier"), ref(trade.supplier));
  auto lines = trade.rows_where("purchase_line", "document", ref(credit));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(decimal(cell(trade.table("purchase_line").table, lines[0], "quantity")), "-4");
  // The purchase price, not the sales price of 1.25.
  EXPECT_EQ(decimal(cell(trade.table("purchase_line").table, lines[0], "price")), "0.70");
}

TEST(OrdersReturns, OutcomesAndReturnsWithoutStock) {
  Returns trade;
  // A repair moves the goods but credits nothing.
  const std::uint64_t repair = trade.make_return("sales", "repair");
  trade.return_line(repair, ref(trade.flour), "1");
  ASSERT_TRUE(trade.run("process_return", repair));
  EXPECT_TRUE(trade.cell_of("return", repair, "transfer").is<Value::Reference>());
  EXPECT_TRUE(trade.cell_of("return", repair, "credit_note").is_null());

  // The reverse of the repair: a service has no stock to move, so there is a credit note without a
  // transfer.
  const std::uint64_t services = trade.make_return("sales", "credit");
  trade.return_line(services, ref(trade.service), "1");
  ASSERT_TRUE(trade.run("process_return", services));
  EXPECT_TRUE(trade.cell_of("return", services, "transfer").is_null());
  EXPECT_TRUE(trade.cell_of("return", services, "credit_note").is<Value::AnyReference>());

  // A return without lines is processed successfully but gets no credit note, so the one document
  // counted below belongs to the services return.
  const std::uint64_t empty = trade.make_return("sales", "credit");
  ASSERT_TRUE(trade.run("process_return", empty));
  EXPECT_TRUE(trade.cell_of("return", empty, "credit_note").is_null());
  EXPECT_EQ(trade.rows("sales_document").size(), 1u);

  // The first run already took this return out of confirmed, so a second run is refused and cannot
  // move the goods twice.
  auto again = trade.run("process_return", repair);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

}  // namespace
}  // namespace tarnivel
