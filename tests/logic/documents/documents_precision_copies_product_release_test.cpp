// Documents made from existing ones on the release the product ships, after the
// administration lowered its precisions: a credit note, a conversion, a recurring invoice
// and a return's credit note carry the prices (and quantities) of the lines they copy as
// those lines hold them, so that they value what they copy to the cent; what a client
// enters is still held to the precisions of today.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::documents_precision_copies_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;

// A baker selling at four decimals: a cake and a biscuit at the shipped high VAT rate.
struct Bakery : ShippedShop {
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t settings = shipped("settings", "ledger");
  std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Jansen"}});
  std::uint64_t cake = made("product", {{"name", "Taart"}, {"vat_code", v21}, {"sales_price", "12.35"}});
  std::uint64_t biscuit = made("product", {{"name", "Koek"}, {"vat_code", v21}, {"sales_price", "2"}});

  Bakery() { changed("owner", "settings", settings, {{"price_precision", 4}}); }

  // A document of three cakes at 12.3456 and two and a half biscuits at 1.9999 less 15 %,
  // in the state given: net 37.04 + 4.25, VAT 7.78 + 0.89.
  std::uint64_t document(const char* type, const char* state) {
    const std::uint64_t made_document =
        made("sales_document", {{"type", type}, {"client", client}, {"date", "2026-01-01"}});
    made("sales_line", {{"document", made_document}, {"product", cake}, {"quantity", "3"}, {"price", "12.3456"}});
    made("sales_line", {{"document", made_document}, {"product", biscuit}, {"quantity", "2.5"}, {"price", "1.9999"},
                        {"discount", "0.15"}});
    if (std::string_view(state) != "draft") changed("sales_document", made_document, {{"state", state}});
    return made_document;
  }
  // "product quantity price net vat" of each line of the document, by position.
  std::vector<std::string> lines_of(std::uint64_t document) {
    std::vector<std::string> out;
    for (std::uint64_t line : where("sales_line", "document", document)) {
      out.push_back(text_of("sales_line", line, "description") + " " + text_of("sales_line", line, "quantity") + " " +
                    text_of("sales_line", line, "price") + " " + text_of("sales_line", line, "net") + " " +
                    text_of("sales_line", line, "vat"));
    }
    return out;
  }
  std::string totals_of(std::uint64_t document) {
    return text_of("sales_document", document, "net") + " " + text_of("sales_document", document, "vat") + " " +
           text_of("sales_document", document, "gross");
  }
  // The one document made from the source (by `origin`); 0, and a failed test, otherwise.
  std::uint64_t made_from(std::uint64_t source) {
    const std::vector<std::uint64_t> made = where("sales_document", "origin", source);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? 0 : made.back();
  }
};

const std::vector<std::string> kSold = {"Taart 3 12.3456 37.04 7.78", "Koek 2.5 1.9999 4.25 0.89"};
const std::vector<std::string> kCredited = {"Taart -3 12.3456 -37.04 -7.78", "Koek -2.5 1.9999 -4.25 -0.89"};

TEST(PrecisionCopiesInTheShippedRelease, ACopyKeepsThePricesAndQuantitiesOfWhatItCopies) {
  struct Case {
    const char* name;
    const char* source_type;
    const char* source_state;
    boost::json::object lowered;  // the settings after the source was made
    const char* action;
    boost::json::object params;
    const char* made_type;
    std::vector<std::string> lines;
    const char* totals;
  };
  const boost::json::object two_decimals{{"price_precision", 2}};
  const Case cases[] = {
      {"an invoice credited", "invoice", "sent", two_decimals, "credit", {}, "credit_note", kCredited,
       "-41.29 -8.67 -49.96"},
      {"a quote made an order", "quote", "sent", two_decimals, "convert", {{"type", "order"}}, "order", kSold,
       "41.29 8.67 49.96"},
      {"a quote made an invoice", "quote", "sent", two_decimals, "convert", {{"type", "invoice"}}, "invoice", kSold,
       "41.29 8.67 49.96"},
      {"an order made an invoice", "order", "sent", two_decimals, "convert", {}, "invoice", kSold, "41.29 8.67 49.96"},
      {"an invoice credited after whole quantities", "invoice", "sent", {{"quantity_precision", 0}}, "credit", {},
       "credit_note", kCredited, "-41.29 -8.67 -49.96"},
      {"a quote made an invoice after both", "quote", "sent", {{"price_precision", 2}, {"quantity_precision", 0}},
       "convert", {}, "invoice", kSold, "41.29 8.67 49.96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bakery shop;
    const std::uint64_t source = shop.document(c.source_type, c.source_state);
    ASSERT_EQ(shop.lines_of(source), kSold);
    ASSERT_TRUE(shop.changed("owner", "settings", shop.settings, c.lowered));
    auto done = shop.run("staff", c.action, source, c.params);
    if (!done) {
      ADD_FAILURE() << answer_text(done);
      continue;
    }
    const std::uint64_t made = shop.made_from(source);
    EXPECT_EQ(shop.choice_of("sales_document", made, "type"), c.made_type);
    EXPECT_EQ(shop.lines_of(made), c.lines);
    EXPECT_EQ(shop.totals_of(made), c.totals);
    EXPECT_EQ(shop.totals_of(source), "41.29 8.67 49.96");
    // A credit note is posted as the mirror of its invoice.
    if (std::string_view(c.made_type) == "credit_note") {
      EXPECT_TRUE(shop.changed("sales_document", made, {{"state", "sent"}}));
      EXPECT_EQ(shop.totals_of(made), c.totals);
      EXPECT_EQ(shop.text_of("sales_document", made, "open"), "-49.96");
    }
  }
}

TEST(PrecisionCopiesInTheShippedRelease, ARecurringInvoiceKeepsItsTemplatesPrices) {
  Bakery shop;
  const std::uint64_t model = shop.document("invoice", "draft");
  const std::uint64_t recurring = shop.made("recurring_document", {{"template", model}, {"interval", "monthly"},
                                                                   {"next_date", "2026-02-01"}});
  ASSERT_TRUE(shop.changed("owner", "settings", shop.settings, {{"price_precision", 2}, {"quantity_precision", 0}}));
  ASSERT_TRUE(shop.act("generate", recurring));
  const std::uint64_t invoice = shop.made_from(model);
  EXPECT_EQ(shop.lines_of(invoice), kSold);
  EXPECT_EQ(shop.totals_of(invoice), "41.29 8.67 49.96");
}

// Two of the three cakes come back: the credit note gives back their invoiced price, not
// that price at today's precision (12.35 would give back 0.01 too much).
TEST(PrecisionCopiesInTheShippedRelease, AReturnIsCreditedAtItsInvoicedPrice) {
  Bakery shop;
  const std::uint64_t invoice = shop.document("invoice", "sent");
  const std::uint64_t ret = shop.made("return", {{"side", "sales"}, {"state", "confirmed"}, {"date", "2026-01-10"},
                                                 {"relation", shop.client}, {"outcome", "credit"},
                                                 {"document", {{"table", "sales_document"}, {"id", invoice}}}});
  shop.made("return_line", {{"return", ret}, {"product", shop.cake}, {"quantity", "2"}});
  ASSERT_TRUE(shop.changed("owner", "settings", shop.settings, {{"price_precision", 2}}));
  ASSERT_TRUE(shop.act("process_return", ret));
  const std::uint64_t credit = shop.made_from(invoice);
  EXPECT_EQ(shop.lines_of(credit), std::vector<std::string>{"Taart -2 12.3456 -24.69 -5.18"});
  EXPECT_EQ(shop.totals_of(credit), "-24.69 -5.18 -29.87");
}

// What the client enters on a copy is held to today's precisions: a price that no line of
// the origin holds for the product is refused, a quantity of its own rounded. A price the
// origin holds stays what it is, on a copied line whose other cells change and on a line
// the client adds to credit more of what was invoiced.
TEST(PrecisionCopiesInTheShippedRelease, TheClientsOwnPricesOnACopyAreHeldToTodaysPrecision) {
  Bakery shop;
  const std::uint64_t invoice = shop.document("invoice", "sent");
  ASSERT_TRUE(shop.changed("owner", "settings", shop.settings, {{"price_precision", 2}, {"quantity_precision", 0}}));
  ASSERT_TRUE(shop.act("credit", invoice));
  const std::uint64_t credit = shop.made_from(invoice);
  const std::vector<std::uint64_t> lines = shop.where("sales_line", "document", credit);
  ASSERT_EQ(lines.size(), 2u);
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Price","why":"more decimals than the price precision of 2"},)"
      R"("column":"price"})";
  EXPECT_EQ(answer_text(shop.change("staff", "sales_line", lines[0], {{"price", "12.3457"}})), refused);
  // The biscuit's price is no price of the invoice's cake.
  const boost::json::object foreign{
      {"document", credit}, {"product", shop.cake}, {"quantity", "-1"}, {"price", "1.9999"}};
  EXPECT_EQ(answer_text(shop.insert("staff", "sales_line", foreign)), refused);
  shop.made("sales_line", {{"document", credit}, {"product", shop.cake}, {"quantity", "-1"}, {"price", "12.3456"}});
  ASSERT_TRUE(shop.changed("sales_line", lines[1], {{"description", "Koekjes"}}));
  EXPECT_EQ(shop.text_of("sales_line", lines[1], "quantity"), "-2.5");
  ASSERT_TRUE(shop.changed("sales_line", lines[1], {{"quantity", "-1.5"}}));
  EXPECT_EQ(shop.lines_of(credit), (std::vector<std::string>{"Taart -3 12.3456 -37.04 -7.78",
                                                             "Koekjes -2 1.9999 -3.40 -0.71",
                                                             "Taart -1 12.3456 -12.35 -2.59"}));
}

// An existing line keeps the quantity it was entered at when another of its cells
// changes after the quantity precision was lowered.
TEST(PrecisionCopiesInTheShippedRelease, ALineKeepsItsQuantityWhenAnotherCellChanges) {
  Bakery shop;
  const std::uint64_t quote = shop.document("quote", "draft");
  ASSERT_TRUE(shop.changed("owner", "settings", shop.settings, {{"quantity_precision", 0}}));
  const std::uint64_t biscuits = shop.where("sales_line", "document", quote).at(1);
  ASSERT_TRUE(shop.changed("sales_line", biscuits, {{"description", "Koekjes"}}));
  EXPECT_EQ(shop.lines_of(quote),
            (std::vector<std::string>{"Taart 3 12.3456 37.04 7.78", "Koekjes 2.5 1.9999 4.25 0.89"}));
  EXPECT_EQ(shop.totals_of(quote), "41.29 8.67 49.96");
}

}  // namespace
}  // namespace tarnivel::documents_precision_copies_product_release_test
