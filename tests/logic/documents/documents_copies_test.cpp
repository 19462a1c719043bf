/*
 * Checks the two actions that make a new sales document out of an existing one: convert turns a
 * quote or an order into a next document, and credit reverses an invoice. A test writes a source
 * document, brings it to the state the action needs, runs the action and then looks up the result
 * by its origin reference, because the answer is used only to see success or refusal. Lines and
 * totals are compared as text, so signs and decimals count.
 */
#include "logic/documents/documents_copies.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_copies_test {
namespace {

using namespace documents_test;

class Copies : public ::testing::Test {
 protected:
  // Declared before shop, because members are initialised in order of declaration and the shop is
  // built from this list.
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};

  // Writes the document as a draft and moves it to the wanted state in a second transaction, so
  // numbering and posting happen on a change of state. The first line is 30.00 with 6.30 VAT, the
  // second -10.00 without a VAT code: gross 26.30.
  std::uint64_t document(const char* type, const char* state) {
    const std::uint64_t id = shop.write_document(SALES_FAMILY,
                                                 {{"type", shop.choice("sales_document", "type", type)},
                                                  {"state", shop.choice("sales_document", "state", "draft")},
                                                  {"client", ref(shop.client)},
                                                  {"date", day("2026-02-02")},
                                                  {"reference", text("PO 7")},
                                                  {"notes", text("met spoed")}},
                                                 {Line{{"quantity", quantity("3")}, {"price", price("10")},
                                                       {"vat_code", ref(shop.v21)}},
                                                  Line{{"quantity", quantity("-2")}, {"price", price("5")}}})
                                .document;
    EXPECT_TRUE(shop.change("sales_document", id, {{"state", shop.choice("sales_document", "state", state)}}));
    return id;
  }
  // The documents made from the source.
  std::vector<std::uint64_t> made_from(std::uint64_t source) {
    FoundTable t = shop.table("sales_document");
    std::vector<std::uint64_t> out;
    // Results keep the order in which shop.rows gives the rows; the tests index into them and
    // count on older documents coming first.
    for (const Row& row : shop.rows("sales_document"))
      if (cell(t.table, row, "origin") == ref(source)) out.push_back(row.id);
    return out;
  }
  // "quantity x price" of the document's lines by position.
  std::vector<std::string> lines_of(std::uint64_t id) {
    FoundTable t = shop.table("sales_line");
    std::vector<std::string> out;
    for (const Row& row : shop.rows("sales_line")) {
      if (cell(t.table, row, "document") != ref(id)) continue;
      // Both cells have ten decimals and are brought to two before printing, so a quantity of 3
      // reads "3.00".
      out.push_back(money(rescaled_price(cell(t.table, row, "quantity"))) + " x " +
                    money(rescaled_price(cell(t.table, row, "price"))));
    }
    return out;
  }
  // The write is opened only to learn the day and is dropped without a commit.
  std::int32_t today() { return today_of(shop.write()); }
};

TEST_F(Copies, ConvertingAQuote) {
  const std::uint64_t quote = document("quote", "sent");
  auto answer = shop.run("convert", quote);
  ASSERT_TRUE(answer) << body(answer.error());
  auto made = made_from(quote);
  ASSERT_EQ(made.size(), 1u);
  const std::uint64_t invoice = made[0];
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "draft");
  // The new invoice takes today's date, not the 2026-02-02 of the quote.
  EXPECT_EQ(shop.cell_of("sales_document", invoice, "date"), Value(Value::Date{today()}));
  for (const char* column : {"client", "addressee", "currency", "reference", "notes"})
    EXPECT_EQ(shop.cell_of("sales_document", invoice, column), shop.cell_of("sales_document", quote, column)) << column;
  // Converting keeps the signs of the quantities; crediting, tested below, turns them round.
  EXPECT_EQ(lines_of(invoice), (std::vector<std::string>{"3.00 x 10.00", "-2.00 x 5.00"}));
  EXPECT_EQ(money(shop.cell_of("sales_document", invoice, "gross")), "26.30");
  // Converting leaves the source in its state, which is why the same quote can be converted again.
  EXPECT_EQ(shop.choice_of("sales_document", quote, "state"), "sent");

  // To an order, from an accepted quote; twice makes two.
  ASSERT_TRUE(shop.change("sales_document", quote, {{"state", shop.choice("sales_document", "state", "accepted")}}));
  ASSERT_TRUE(shop.run("convert", quote, R"({"type": "order"})"));
  ASSERT_TRUE(shop.run("convert", quote, R"({"type": 5})"));  // no string: an invoice
  made = made_from(quote);
  // One invoice from the first run, then the order and the second invoice.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(shop.choice_of("sales_document", made[1], "type"), "order");
  EXPECT_EQ(shop.choice_of("sales_document", made[2], "type"), "invoice");
}

TEST_F(Copies, ConversionsThatDoNotExist) {
  const std::uint64_t order = document("order", "sent");
  const std::uint64_t quote = document("quote", "sent");
  // The three refused conversions share one text, whatever the type of the source.
  const std::string refused =
      invalid_body("type", "a quote converts to an order or an invoice, an order to an invoice");
  struct Case {
    std::uint64_t source;
    const char* params;
  };
  for (const Case& c : {Case{order, R"({"type": "order"})"}, Case{quote, R"({"type": "quote"})"},
                        Case{quote, R"({"type": "credit_note"})"}}) {
    auto answer = shop.run("convert", c.source, c.params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(body(answer.error()), refused) << c.params;
  }
  // A refusal leaves no document behind, so the count of one below comes from the last run alone.
  EXPECT_TRUE(made_from(order).empty());
  EXPECT_TRUE(made_from(quote).empty());
  // An order converts to an invoice.
  ASSERT_TRUE(shop.run("convert", order));
  EXPECT_EQ(made_from(order).size(), 1u);
}

TEST_F(Copies, CreditingAPaidInvoice) {
  const std::uint64_t invoice = document("invoice", "sent");
  // The payment equals the gross amount of 26.30, which moves the invoice from sent to paid
  // without any explicit change of state.
  shop.pay(SALES_FAMILY, invoice, "26.30", "none");
  ASSERT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
  auto answer = shop.run("credit", invoice);
  ASSERT_TRUE(answer) << body(answer.error());
  auto made = made_from(invoice);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(shop.choice_of("sales_document", made[0], "type"), "credit_note");
  // The quantity changes sign and the price stays: -30.00 with -6.30 VAT, plus 10.00, gives
  // -26.30.
  EXPECT_EQ(lines_of(made[0]), (std::vector<std::string>{"-3.00 x 10.00", "2.00 x 5.00"}));
  EXPECT_EQ(money(shop.cell_of("sales_document", made[0], "gross")), "-26.30");

  // Sent, the credit note is numbered and posted with negative amounts. It is dated today,
  // and numbered in today's year.
  ASSERT_TRUE(shop.change("sales_document", made[0], {{"state", shop.choice("sales_document", "state", "sent")}}));
  const std::int32_t today = today_of(begin_read(*shop.engine, system_context()));
  EXPECT_EQ(shop.cell_of("sales_document", made[0], "date"), Value(Value::Date{today}));
  EXPECT_EQ(serial(shop.cell_of("sales_document", made[0], "number")),
            "CN" + std::to_string(civil_from_day(today).year) + "-0001");
  // The first line of the entry is the receivables account, here negative because the client is
  // owed the money.
  EXPECT_EQ(shop.entry_lines(shop.entry_of("sales_document", made[0]))[0], (LedgerLineView{"1300", "-26.30", ""}));
}

TEST_F(Copies, RefusedBeforeAndByTheHandler) {
  const std::uint64_t draft_invoice = document("invoice", "draft");
  auto answer = shop.run("credit", draft_invoice);
  ASSERT_FALSE(answer);
  // The action accepts an invoice that is sent or paid; the refusal carries the state the document
  // is in.
  EXPECT_EQ(body(answer.error()), state_body("draft"));
  // No document has this id, which is answered with a status of its own instead of a refusal about
  // state.
  auto gone = shop.run("credit", 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, 404);
}

}  // namespace
}  // namespace tarnivel
