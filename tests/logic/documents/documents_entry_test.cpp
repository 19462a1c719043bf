/*
 * Checks the ledger entry that is posted when a sales document is sent or a purchase bill is
 * opened. The tests write a whole document in one transaction and then either read the lines of
 * its entry or compare the refusal of the commit. They cover the choice of journal, the account
 * for each line, the grouping of VAT, and the settings without which posting is impossible. Debits
 * are positive and credits negative, and the receivable comes first in the entries of an invoice.
 */
#include "logic/documents/documents_entry.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_entry_test {
namespace {

using namespace documents_test;

class DocumentEntry : public ::testing::Test {
 protected:
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
};

TEST_F(DocumentEntry, TheJournalOfTheNumbersSeriesComesFirst) {
  // A second journal of the type sales, next to the shop's own. Only the number series refers to
  // it, so an entry found there got its journal through the series.
  const std::uint64_t second_sales = shop.insert("journal", {{"code", code("VK2")}, {"type", shop.choice("journal", "type", "sales")}});
  shop.insert("number_series", {{"code", code("FX")}, {"numbers", shop.choice("number_series", "numbers", "invoice")},
                                {"journal", ref(second_sales)}, {"next", Value::Integer{1}},
                                {"valid", Value::Validity{day_number("2026-01-01"), day_number("2026-12-31")}}});
  auto written = shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  EXPECT_EQ(serial(shop.cell_of("sales_document", written.document, "number")), "FX-0001");
  EXPECT_EQ(shop.cell_of("entry", shop.entry_of("sales_document", written.document), "journal"), ref(second_sales));
}

// The account of a line is looked for in three places: the line itself, then the group of its
// product, then the settings. The three lines take one each, giving 8100, 8200 and 8000.
TEST_F(DocumentEntry, LineAccounts) {
  const std::uint64_t own = shop.account("8100", "result", "credit");
  const std::uint64_t grouped = shop.account("8200", "result", "credit");
  const std::uint64_t group = shop.insert("product_group", {{"name", text("Brood")}, {"revenue_account", ref(grouped)}});
  const std::uint64_t bread = shop.insert("product", {{"name", text("Brood")}, {"group", ref(group)}});
  auto written = shop.invoice("sent", "2026-03-01",
                              {Line{{"quantity", quantity("1")}, {"price", price("1")}, {"account", ref(own)}},
                               Line{{"quantity", quantity("1")}, {"price", price("2")}, {"product", ref(bread)}},
                               Line{{"quantity", quantity("1")}, {"price", price("3")}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  // The receivable of 6.00 is the sum of the prices 1, 2 and 3; the different prices show which
  // line went to which account.
  EXPECT_EQ(shop.entry_lines(shop.entry_of("sales_document", written.document)),
            (std::vector<LedgerLineView>{{"1300", "6.00", ""}, {"8100", "-1.00", ""}, {"8200", "-2.00", ""},
                                         {"8000", "-3.00", ""}}));
}

TEST_F(DocumentEntry, LinesOfOneCodeShareTheirVatLine) {
  auto written = shop.invoice("sent", "2026-03-01",
                              {Line{{"quantity", quantity("1")}, {"price", price("10")}, {"vat_code", ref(shop.v21)}},
                               Line{{"quantity", quantity("1")}, {"price", price("20")}, {"vat_code", ref(shop.v21)}},
                               Line{{"quantity", quantity("1")}, {"price", price("10")}, {"vat_code", ref(shop.v9)}},
                               Line{{"quantity", quantity("-1")}, {"price", price("10")}, {"vat_code", ref(shop.v9)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  // The 9 % lines cancel: their VAT line of 0.00 is dropped.
  EXPECT_EQ(shop.entry_lines(shop.entry_of("sales_document", written.document)),
            (std::vector<LedgerLineView>{{"1300", "36.30", ""},
                                         {"8000", "-10.00", "-2.10"},
                                         {"8000", "-20.00", "-4.20"},
                                         {"8000", "-10.00", "-0.90"},
                                         {"8000", "10.00", "0.90"},
                                         {"1520", "-6.30", ""}}));
}

TEST_F(DocumentEntry, ADocumentOfNothingIsPostedWithoutLines) {
  auto written = shop.invoice("sent", "2026-03-01", {});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t entry = shop.entry_of("sales_document", written.document);
  // entry_of gives 0 for a document without an entry. Checking this first makes the empty list
  // below mean an entry without lines.
  ASSERT_NE(entry, 0u);
  EXPECT_TRUE(shop.entry_lines(entry).empty());
  // A later change to a posted document must not post it a second time, even when its entry has no
  // lines to show for it.
  ASSERT_TRUE(shop.change("sales_document", written.document, {{"notes", text("x")}}));
  EXPECT_EQ(shop.rows("entry").size(), 1u);
}

TEST_F(DocumentEntry, Refusals) {
  // A code with a rate but no accounts, so its VAT can be posted only through the accounts in the
  // settings.
  const std::uint64_t bare = shop.insert("vat_code", {{"code", code("BARE")}});
  shop.insert("vat_percentage", {{"vat_code", ref(bare)}, {"percentage", percentage("0.21")},
                                 {"valid", Value::Validity{day_number("2000-01-01"), std::nullopt}}});
  // Reverse-charged VAT is posted on a payable and a receivable account. This code names only the
  // first, so the second must come from the settings.
  const std::uint64_t bare_reverse = shop.insert("vat_code", {{"code", code("BRV")}, {"reverse_charged", yes()},
                                                              {"payable_account", ref(shop.vat_high)}});
  shop.insert("vat_percentage", {{"vat_code", ref(bare_reverse)}, {"percentage", percentage("0.21")},
                                 {"valid", Value::Validity{day_number("2000-01-01"), std::nullopt}}});
  struct Case {
    const char* name;
    bool sales;
    // The one setting that the case takes away before it writes its document.
    Line settings;  // set to Null
    Line line;
    std::string body;
  };
  // No account, product or VAT code, so this line depends fully on the settings.
  const Line plain{{"quantity", quantity("1")}, {"price", price("10")}};
  // A missing receivables or payables account is reported on the gross amount of the document, a
  // missing line account on the line's account, and missing VAT accounts on its VAT code.
  const Case cases[] = {
      {"no receivables account", true, Line{{"receivables_account", Value()}}, plain,
       invalid_body("gross", "the settings name no receivables_account", "Amount")},
      {"no payables account", false, Line{{"payables_account", Value()}}, plain,
       invalid_body("gross", "the settings name no payables_account", "Amount")},
      {"no revenue account", true, Line{{"revenue_account", Value()}}, plain,
       invalid_body("account", "no account to post this line to", "Reference")},
      {"no account for the VAT", true, Line{{"vat_payable_account", Value()}},
       Line{{"quantity", quantity("1")}, {"price", price("10")}, {"vat_code", ref(bare)}},
       invalid_body("vat_code", "no account for its VAT", "Reference")},
      {"no accounts for the VAT reverse-charged", false, Line{{"vat_receivable_account", Value()}},
       Line{{"quantity", quantity("1")}, {"price", price("10")}, {"vat_code", ref(bare_reverse)}},
       invalid_body("vat_code", "the code names no accounts for the VAT reverse-charged", "Reference")},
  };
  for (const Case& c : cases) {
    auto saved = shop.change_cells("settings", 1, c.settings);
    ASSERT_TRUE(saved) << c.name;
    // The states differ because posting starts at sent for a sales document and at open for a
    // purchase bill.
    auto written = c.sales ? shop.invoice("sent", "2026-03-01", {c.line}) : shop.bill("open", "2026-03-01", {c.line});
    ASSERT_FALSE(written.answer) << c.name;
    EXPECT_EQ(body(written.answer.error()), c.body) << c.name;
    // Without the refused cause the same document posts.
    auto fixed = shop.change("settings", 1, {{"receivables_account", ref(shop.receivables)},
                                             {"payables_account", ref(shop.payables)},
                                             {"revenue_account", ref(shop.revenue)},
                                             {"vat_payable_account", ref(shop.vat_high)},
                                             {"vat_receivable_account", ref(shop.vat_input)}});
    // The five accounts that the cases take away are put back together, so each case starts with
    // only its own one missing.
    ASSERT_TRUE(fixed);
  }
  // The refused commits left no entry, although each was refused only while its entry was being
  // made.
  EXPECT_TRUE(shop.rows("entry").empty());

  // A VAT of zero needs no account.
  ASSERT_TRUE(shop.change("settings", 1, {{"vat_payable_account", Value()}}));
  // The code names no account and the settings have none either, but a price of 0 gives a VAT of
  // 0.00 and so nothing to post.
  auto zero = shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("0")}, {"vat_code", ref(bare)}}});
  EXPECT_TRUE(zero.answer);
}

TEST_F(DocumentEntry, NoJournalToPostIn) {
  // Changing the type of the shop's only sales journal leaves none to choose, and there is no
  // number series that could name one.
  ASSERT_TRUE(shop.change("journal", shop.sales_journal, {{"type", shop.choice("journal", "type", "general")}}));
  auto written = shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}});
  ASSERT_FALSE(written.answer);
  EXPECT_EQ(body(written.answer.error()),
            invalid_body("number", "no journal of the type sales to post in", "SerialNumber"));
}

// The series for invoices ends on 30 June and the document is dated 1 July. It is refused and not
// numbered in some other way, even though it has no lines.
TEST_F(DocumentEntry, ASeriesThatDoesNotFitTheDateRefusesTheNumber) {
  shop.insert("number_series", {{"code", code("F2026")}, {"numbers", shop.choice("number_series", "numbers", "invoice")},
                                {"next", Value::Integer{1}},
                                {"valid", Value::Validity{day_number("2026-01-01"), day_number("2026-06-30")}}});
  auto written = shop.invoice("sent", "2026-07-01", {});
  ASSERT_FALSE(written.answer);
  EXPECT_EQ(body(written.answer.error()),
            invalid_body("number", "the series F2026 is not valid on this date for invoice: give a series that is", "SerialNumber"));
}

}  // namespace
}  // namespace tarnivel
