/*
 * Runs the three actions on a second-hand purchase, register_purchase, sell_article and
 * scrap_article, and checks the documents and ledger entries that they leave behind. Registering
 * turns the purchase into a receipt on the stock account, with a seller made where none is linked.
 * Selling to a buyer makes a draft invoice and leaves the stock alone, while a sale without a
 * buyer, or scrapping, books the purchase value out of stock at once. Several tests call an action
 * again on the same purchase, because a repeat must not add a second document or stock entry.
 */
#include "logic/property/secondhand_trade.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::secondhand_trade_test {
namespace {

using namespace property_test;

// The accounts are made in books, so books must stay the first member: members are initialised in
// the order of declaration. Here the sales account is a shipped one too, and the margin invoice is
// expected to find it without being told.
class SecondhandTrade : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t stock = books.shipped_account("secondhand.stock", "3100", "balance");
  std::uint64_t purchases = books.shipped_account("secondhand.purchases", "7100", "result");
  std::uint64_t sales = books.shipped_account("secondhand.sales", "8700", "result", "credit");

  // Makes a purchase of 3 February 2026 that is in stock; extra cells are written by a second
  // change. A failure there is reported with ADD_FAILURE, since the ASSERT macros return without a
  // value and cannot be used in a function that returns one.
  std::uint64_t article(std::string_view price_text, bool margin = true, Cells extra = {}) {
    const std::uint64_t id = books.insert("secondhand_purchase",
                                          {{"date", day("2026-02-03")}, {"description", text("fiets")},
                                           {"price", amount(price_text)}, {"margin_scheme", Value::Boolean{margin}},
                                           {"state", books.choice("secondhand_purchase", "state", "in_stock")}});
    if (extra.size() > 0)
      if (auto done = books.change("secondhand_purchase", id, extra); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The kind matters to the invoice: a relation of kind "client" becomes its client, one of kind
  // "supplier" does not.
  std::uint64_t customer(std::string_view kind = "client") {
    return books.insert("relation", {{"name", text("Koper")}, {"kind", books.choice("relation", "kind", kind)}});
  }
};

TEST_F(SecondhandTrade, RegisteringMakesTheSellerAndAReceiptOnTheStockAccountOnce) {
  const std::uint64_t id = article("123.45", true,
                                   {{"seller_name", text("J. Verkoper")},
                                    {"seller_address", Value::AddressCell{{"Dam", "3", std::nullopt, "1012 AB", "Amsterdam", "NL"}}}});
  EXPECT_EQ(serial(books.cell_of("secondhand_purchase", id, "number")), "OPK2026-0001");
  EXPECT_TRUE(books.cell_of("secondhand_purchase", id, "registered").is<Value::Timestamp>());
  // The call is dated two days after the purchase, so that the date of the receipt shows which of
  // the two was taken.
  ASSERT_TRUE(books.call_on(register_purchase, "2026-02-05", id));

  // Only a name and an address were typed in, so the action has to make the relation and link it
  // to the purchase. The new relation is a person of kind supplier with the address copied from
  // the purchase.
  const Value seller = books.cell_of("secondhand_purchase", id, "seller");
  ASSERT_TRUE(seller.is<Value::Reference>());
  const std::uint64_t relation = seller.get<Value::Reference>().id;
  EXPECT_EQ(books.cell_of("relation", relation, "name"), text("J. Verkoper"));
  EXPECT_EQ(books.cell_of("relation", relation, "is_person"), yes());
  EXPECT_EQ(books.choice_of("relation", relation, "kind"), "supplier");
  EXPECT_EQ(books.cell_of("relation", relation, "address"),
            Value(Value::AddressCell{{"Dam", "3", std::nullopt, "1012 AB", "Amsterdam", "NL"}}));

  ASSERT_EQ(books.rows("purchase_document").size(), 1u);
  const std::uint64_t receipt = books.rows("purchase_document").front().id;
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "purchase"), ref(receipt));
  EXPECT_EQ(books.choice_of("purchase_document", receipt, "type"), "receipt");
  EXPECT_EQ(books.cell_of("purchase_document", receipt, "supplier"), seller);
  // The receipt takes the date of the purchase, 3 February, and not that of the call, 5 February.
  EXPECT_EQ(books.cell_of("purchase_document", receipt, "date"), day("2026-02-03"));
  // The purchase's own number serves as the supplier's number on the receipt, which ties the two
  // together in both directions.
  EXPECT_EQ(books.cell_of("purchase_document", receipt, "supplier_number"), text("OPK2026-0001"));
  const std::vector<Row> lines = books.rows_referring("purchase_line", "document", receipt);
  ASSERT_EQ(lines.size(), 1u);
  FoundTable t = books.table("purchase_line");
  // The price paid goes on the line in full, once, under the code i0 and on the stock account: the
  // article enters the stock at 123.45, the amount that a sale later books out.
  EXPECT_EQ(cell(t.table, lines[0], "price"), exact_price("123.45"));
  EXPECT_EQ(cell(t.table, lines[0], "quantity"), exact_quantity("1"));
  EXPECT_EQ(cell(t.table, lines[0], "vat_code"), ref(books.i0));
  EXPECT_EQ(cell(t.table, lines[0], "account"), ref(stock));
  EXPECT_EQ(cell(t.table, lines[0], "description"), text("fiets"));

  // A second registration is refused with a state error, and the count of documents shows that it
  // left no receipt behind.
  auto again = books.call_on(register_purchase, "2026-02-06", id);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("registered"));
  EXPECT_EQ(books.rows("purchase_document").size(), 1u);

  // A known seller is used as it is; no date: the receipt is dated today.
  const std::uint64_t known = books.rows("relation").size();
  // This purchase links an existing relation and has no date. The number of relations must stay
  // the same, and the receipt falls back on the day of the call.
  const std::uint64_t undated = books.insert("secondhand_purchase", {{"seller", ref(books.supplier)},
                                                                     {"price", amount("10.00")}});
  ASSERT_TRUE(books.call_on(register_purchase, "2026-02-07", undated));
  EXPECT_EQ(books.rows("relation").size(), known);
  const Value document = books.cell_of("secondhand_purchase", undated, "purchase");
  EXPECT_EQ(books.cell_of("purchase_document", document.get<Value::Reference>().id, "date"), day("2026-02-07"));
  EXPECT_EQ(books.cell_of("purchase_document", document.get<Value::Reference>().id, "supplier"), ref(books.supplier));
}

TEST_F(SecondhandTrade, RegisteringNeedsTheStockAccountAndTheVatCodeAndKeepsNothingOtherwise) {
  PropertyBooks bare;
  const std::uint64_t id = bare.insert("secondhand_purchase", {{"seller_name", text("Anoniem")}, {"price", amount("5.00")}});
  // Counted beforehand, because the seller's name would otherwise lead to a new relation. The
  // refusal must not leave that relation behind.
  const std::size_t relations = bare.rows("relation").size();
  auto no_stock = bare.call_on(register_purchase, "2026-02-05", id);
  ASSERT_FALSE(no_stock);
  EXPECT_EQ(body(no_stock.error()),
            R"({"code":"invalid","params":{"why":"the margin stock account is not there"},"column":null})");
  EXPECT_EQ(bare.rows("relation").size(), relations);
  // Registering a row that does not exist is an error, whereas scrapping one succeeds without
  // doing anything.
  auto missing = bare.call_on(register_purchase, "2026-02-05", 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

TEST_F(SecondhandTrade, SellingToABuyerMakesADraftInvoiceUnderTheMarginScheme) {
  const std::uint64_t id = article("180.00");
  const std::uint64_t buyer = customer();
  // The price and the buyer come with the call; the day of the call becomes both the day of sale
  // and the date of the invoice.
  ASSERT_TRUE(books.call_on(sell_article, "2026-03-01", id, R"({"price": "250.00", "buyer": )" + std::to_string(buyer) + "}"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sold"), day("2026-03-01"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sale_price"), amount("250.00"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "buyer"), ref(buyer));
  ASSERT_EQ(books.rows("sales_document").size(), 1u);
  const std::uint64_t invoice = books.rows("sales_document").front().id;
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "invoice"), ref(invoice));
  EXPECT_EQ(books.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(books.choice_of("sales_document", invoice, "state"), "draft");
  EXPECT_EQ(books.cell_of("sales_document", invoice, "client"), ref(buyer));
  EXPECT_EQ(books.cell_of("sales_document", invoice, "addressee"), ref(buyer));
  EXPECT_EQ(books.cell_of("sales_document", invoice, "date"), day("2026-03-01"));
  const std::vector<Row> lines = books.rows_referring("sales_line", "document", invoice);
  ASSERT_EQ(lines.size(), 1u);
  FoundTable t = books.table("sales_line");
  EXPECT_EQ(cell(t.table, lines[0], "price"), exact_price("250.00"));
  // Under the margin scheme the line keeps the full price of 250.00 and gets the margin code; the
  // VAT inside the margin is not taken off here.
  EXPECT_EQ(cell(t.table, lines[0], "vat_code"), ref(books.vma));
  EXPECT_EQ(cell(t.table, lines[0], "account"), ref(sales));
  EXPECT_EQ(cell(t.table, lines[0], "secondhand"), ref(id));
  // The invoice is still a draft, so nothing has left the stock yet.
  EXPECT_TRUE(books.entries_of("secondhand_purchase", id).empty());

  // Sold again without a price: no second invoice, the price recorded stays, and the
  // purchase value leaves the stock once.
  ASSERT_TRUE(books.call_on(sell_article, "2026-03-02", id));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sale_price"), amount("250.00"));
  ASSERT_TRUE(books.call_on(sell_article, "2026-03-03", id));
  EXPECT_EQ(books.rows("sales_document").size(), 1u);
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sale_price"), amount("250.00"));
  const std::vector<std::uint64_t> entries = books.entries_of("secondhand_purchase", id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.entry_texts(entries[0]), (std::vector<std::string>{"7100 180.00", "3100 -180.00"}));
  // The date tells which call booked the stock out: the second one, on 2 March. The first made
  // only the draft, and the third found the entry already there.
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day("2026-03-02"));
  EXPECT_EQ(books.cell_of("entry", entries[0], "journal"), ref(books.general_journal));
  EXPECT_EQ(books.cell_of("entry", entries[0], "description"), text("fiets"));
}

// The buyer pays the sale price with VAT included, so the line gets that price divided by 1.21:
// 121.00 gives 100, and 100.00 gives 82.6446280992 after rounding to ten decimals. With fewer
// decimals kept on the line the second case would fail.
TEST_F(SecondhandTrade, OutsideTheMarginSchemeTheLinePriceLeavesOutTheVat) {
  struct Case {
    const char* sale;
    const char* line_price;
  };
  books.settings({{"price_precision", Value::Integer{10}}});  // the documents module keeps the price as given
  for (const Case& c : {Case{"121.00", "100"}, Case{"100.00", "82.6446280992"}}) {
    const std::uint64_t id = article("50.00", false);
    // A buyer of kind supplier still gets an invoice, but its client stays empty.
    const std::uint64_t buyer = customer("supplier");
    ASSERT_TRUE(books.call_on(sell_article, "2026-03-01", id,
                              std::string(R"({"price": ")") + c.sale + R"(", "buyer": )" + std::to_string(buyer) + "}"));
    // The invoice is found through the purchase, because the second round has two sales documents
    // in the same books.
    const std::uint64_t invoice = books.cell_of("secondhand_purchase", id, "invoice").get<Value::Reference>().id;
    EXPECT_TRUE(books.cell_of("sales_document", invoice, "client").is_null());
    FoundTable t = books.table("sales_line");
    const Row line = books.rows_referring("sales_line", "document", invoice).front();
    EXPECT_EQ(cell(t.table, line, "price"), exact_price(c.line_price)) << c.sale;
    EXPECT_EQ(cell(t.table, line, "vat_code"), ref(books.v21));
    // The account is left empty although the fixture has a sales account; that account is filled
    // in only for the margin sale.
    EXPECT_TRUE(cell(t.table, line, "account").is_null());
  }
}

TEST_F(SecondhandTrade, ACashSaleAtTheAskingPriceOrScrappingBooksTheStockOutOnce) {
  // No price comes with the sale, so the asking price of 95.00 becomes the sale price. No buyer
  // means no invoice, and the stock is booked out by the action itself.
  const std::uint64_t asked = article("80.00", true, {{"asking_price", amount("95.00")}});
  ASSERT_TRUE(books.call_on(sell_article, "2026-03-01", asked));
  EXPECT_EQ(books.cell_of("secondhand_purchase", asked, "sale_price"), amount("95.00"));
  EXPECT_TRUE(books.cell_of("secondhand_purchase", asked, "buyer").is_null());
  EXPECT_TRUE(books.rows("sales_document").empty());
  EXPECT_EQ(books.entries_of("secondhand_purchase", asked).size(), 1u);

  const std::uint64_t scrapped = article("80.00");
  // Scrapping twice must succeed both times and still leave one entry, for the purchase price of
  // 80.00.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(books.call_on(scrap_article, "2026-03-04", scrapped));
  const std::vector<std::uint64_t> entries = books.entries_of("secondhand_purchase", scrapped);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.entry_texts(entries[0]), (std::vector<std::string>{"7100 80.00", "3100 -80.00"}));
  // A purchase price of nil leaves nothing to book, so no entry is made at all.
  const std::uint64_t free = article("0.00");
  ASSERT_TRUE(books.call_on(scrap_article, "2026-03-04", free));
  EXPECT_TRUE(books.entries_of("secondhand_purchase", free).empty());
  // An unknown row is passed over without an error.
  EXPECT_TRUE(books.call_on(scrap_article, "2026-03-04", 999));

  struct Refusal {
    const char* params;
    const char* column;
  };
  for (const Refusal& r : {Refusal{R"({"price": "much"})", "price"}, Refusal{R"({"buyer": "Koper"})", "buyer"}}) {
    // Each case sells a fresh article, so that an earlier call cannot influence the refusal. The
    // error has to name the parameter that could not be read.
    auto refused = books.call_on(sell_article, "2026-03-01", article("10.00"), r.params);
    ASSERT_FALSE(refused) << r.params;
    EXPECT_EQ(refused.error().column(), r.column);
  }
  PropertyBooks bare;
  const std::uint64_t lone = bare.insert("secondhand_purchase", {{"price", amount("10.00")}});
  // Scrapping needs the stock account as well once there is a value to book out; compare the free
  // article above, which makes no entry.
  auto no_accounts = bare.call_on(scrap_article, "2026-03-04", lone);
  ASSERT_FALSE(no_accounts);
  EXPECT_EQ(body(no_accounts.error()),
            R"({"code":"invalid","params":{"why":"the margin stock account is not there"},"column":null})");
}

}  // namespace
}  // namespace tarnivel
