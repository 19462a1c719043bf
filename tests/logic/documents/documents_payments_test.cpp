/*
 * Checks what payments do to the sales invoices and purchase bills they settle: the ledger entry
 * that is booked, the open amount and state left on the document, and the answer when booking is
 * impossible. Payments go in either through the shop's pay helper or as raw rows in a transaction,
 * and in the second case the refusal comes out of the commit. Expected ledger lines are written as
 * account code, amount and VAT amount, with debits positive and credits negative. Tests start from
 * a new shop, so the documents one test pays are unknown to the next.
 */
#include "logic/documents/documents_payments.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_payments_test {
namespace {

using namespace documents_test;

class Payments : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so modules has to stand before shop, which is
  // built from it.
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};

  // A sent invoice of 121.00 (100.00 at 21 %).
  std::uint64_t sent_invoice() {
    auto written = shop.invoice("sent", "2026-03-01",
                                {Line{{"quantity", quantity("1")}, {"price", price("100")}, {"vat_code", ref(shop.v21)}}});
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the id is still returned and the test goes on.
    EXPECT_TRUE(written.answer);
    return written.document;
  }
  // The line has no VAT code, so the bill stays at 100.00 and not 121.00.
  std::uint64_t open_bill() {
    auto written = shop.bill("open", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("100")}}});
    EXPECT_TRUE(written.answer);
    return written.document;
  }
  std::string open_of(std::string_view table, std::uint64_t id) { return money(shop.cell_of(table, id, "open")); }
};

TEST_F(Payments, PaymentsOfEachKindAreBookedOnce) {
  const std::uint64_t invoice = sent_invoice();
  const std::uint64_t bill = open_bill();
  // This bank account gets its own ledger account and journal, different from shop.bank_journal
  // and its 1100. The "bank line" case can therefore tell whether the booking followed line,
  // statement and bank account or fell back on the general bank journal.
  const std::uint64_t statement_account = shop.account("1110", "balance");
  const std::uint64_t statement_journal = shop.insert("journal", {{"code", code("BNK2")},
                                                                 {"type", shop.choice("journal", "type", "bank")}});
  const std::uint64_t account = shop.insert("bank_account", {{"account", ref(statement_account)},
                                                             {"journal", ref(statement_journal)}});
  const std::uint64_t statement = shop.insert("bank_statement", {{"bank_account", ref(account)}});
  const std::uint64_t bank_line = shop.insert("bank_line", {{"statement", ref(statement)}});
  // References that may point into several tables are built from a table number and a row id,
  // hence the numbers are fetched here.
  const std::uint32_t bank_lines = shop.table("bank_line").number;
  const std::uint32_t bills = shop.table("purchase_document").number;

  struct Case {
    const char* name;
    bool sales;
    const char* kind;
    Value source;
    std::uint64_t journal;
    std::vector<LedgerLineView> lines;
  };
  // The first line of an entry is the account the payment kind leads to, the second the
  // receivables (1300) or payables (1600) being settled. Paying a bill swaps the signs: the bank
  // loses 10.00 and the debt of 1600 is debited. A settlement has no money account, so the account
  // of the other document, 1600 for a bill, takes that place.
  const Case cases[] = {
      {"bank, sales", true, "bank", Value(), shop.bank_journal, {{"1100", "10.00", ""}, {"1300", "-10.00", ""}}},
      {"bank, purchase", false, "bank", Value(), shop.bank_journal, {{"1100", "-10.00", ""}, {"1600", "10.00", ""}}},
      {"bank line", true, "bank", any(bank_lines, bank_line), statement_journal,
       {{"1110", "10.00", ""}, {"1300", "-10.00", ""}}},
      {"cash", true, "cash", Value(), shop.cash_journal, {{"1000", "10.00", ""}, {"1300", "-10.00", ""}}},
      {"private", false, "private", Value(), shop.general_journal, {{"1800", "-10.00", ""}, {"1600", "10.00", ""}}},
      {"rounding", true, "rounding", Value(), shop.general_journal, {{"4999", "10.00", ""}, {"1300", "-10.00", ""}}},
      {"settlement against a bill", true, "settlement", any(bills, bill), shop.general_journal,
       {{"1600", "10.00", ""}, {"1300", "-10.00", ""}}},
  };
  std::string expected_open = "121.00";
  for (const Case& c : cases) {
    const std::uint64_t paid = c.sales ? invoice : bill;
    const std::uint64_t payment = shop.pay(c.sales ? SALES_FAMILY : PURCHASE_FAMILY, paid, "10", c.kind, c.source);
    const std::vector<std::uint64_t> entries = shop.entries_of("payment", payment);
    // Fatal, since entries[0] is read right after and must exist.
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(shop.cell_of("entry", entries[0], "journal"), ref(c.journal)) << c.name;
    EXPECT_EQ(shop.entry_lines(entries[0]), c.lines) << c.name;
    EXPECT_EQ(shop.cell_of("entry", entries[0], "description"),
              text(c.sales ? "Bakkerij Jansen" : "Groothandel De Vries")) << c.name;
  }
  // The bank line names the entry of its payment.
  EXPECT_TRUE(shop.cell_of("bank_line", bank_line, "entry").is<Value::Reference>());
  // Five of the seven cases pay the invoice: 121.00 - 5 x 10.00 = 71.00. Two pay the bill: 100.00
  // - 2 x 10.00 = 80.00. The settlement names the bill as its source, yet lowers only the invoice.
  EXPECT_EQ(open_of("sales_document", invoice), "71.00");
  EXPECT_EQ(open_of("purchase_document", bill), "80.00");

  // A payment of kind none is not booked but counts.
  const std::uint64_t unbooked = shop.pay(SALES_FAMILY, invoice, "71", "none");
  EXPECT_TRUE(shop.entries_of("payment", unbooked).empty());
  // The 71 paid is exactly what was left, and reaching 0.00 is what moves the state to paid.
  EXPECT_EQ(open_of("sales_document", invoice), "0.00");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
}

TEST_F(Payments, TheOpenAmountFollowsChangedAndRemovedPayments) {
  const std::uint64_t invoice = sent_invoice();
  const std::uint64_t first = shop.pay(SALES_FAMILY, invoice, "100", "none");
  const std::uint64_t second = shop.pay(SALES_FAMILY, invoice, "21", "none");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
  // Without the 21 only 100 of 121.00 is paid, so 21.00 is open again and the state has to go back
  // from paid to sent.
  ASSERT_TRUE(shop.remove("payment", second));
  EXPECT_EQ(open_of("sales_document", invoice), "21.00");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");
  // Overpaying gives 121.00 - 150.00 = -29.00. The open amount may go below zero, and the invoice
  // then stays sent.
  ASSERT_TRUE(shop.change("payment", first, {{"amount", amount("150")}}));
  EXPECT_EQ(open_of("sales_document", invoice), "-29.00");
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");
  EXPECT_TRUE(shop.rows("entry").size() == 1u);  // the invoice's own
}

TEST_F(Payments, PaymentsOnDraftsAndQuotesLeaveThemAlone) {
  const std::uint64_t draft = shop.invoice("draft", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}}).document;
  const std::uint64_t quote = shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}}, "quote").document;
  // The payment equals the price of 10, so counting it would show as -10.00 open or as a state of
  // paid. The quote is sent like an invoice, which shows that the document type matters and not
  // just the state.
  for (std::uint64_t id : {draft, quote}) {
    shop.pay(SALES_FAMILY, id, "10", "none");
    EXPECT_EQ(open_of("sales_document", id), "0.00");
  }
  EXPECT_EQ(shop.choice_of("sales_document", draft, "state"), "draft");
  EXPECT_EQ(shop.choice_of("sales_document", quote, "state"), "sent");
}

TEST_F(Payments, RunningTheHookAgainBooksNothingTwice) {
  const std::uint64_t invoice = sent_invoice();
  FoundTable payments = shop.table("payment");
  auto w = shop.write();
  add_row(w, payments.number, make_row(payments.table, {{"document", any(shop.table("sales_document").number, invoice)},
                                                         {"date", day("2026-03-05")},
                                                         {"amount", amount("121")},
                                                         {"kind", shop.choice("payment", "kind", "bank")}}));
  // Run twice by hand on the same open transaction, before the commit: the second run has to
  // notice the entry that the first one added and not yet committed.
  ASSERT_TRUE(post_documents_and_payments(w));
  ASSERT_TRUE(post_documents_and_payments(w));
  ASSERT_TRUE(shop.commit_answer(std::move(w)));
  // One entry for the invoice and one for the payment. A double booking would make it three.
  EXPECT_EQ(shop.rows("entry").size(), 2u);
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "paid");
}

TEST_F(Payments, Refusals) {
  const std::uint64_t invoice = sent_invoice();
  const std::uint32_t invoices = shop.table("sales_document").number;
  const std::uint32_t relations = shop.table("relation").number;
  struct Case {
    const char* name;
    Line settings;                 // changed before, restored after
    // The type is changed instead of removing the journal, so the shop is left without a journal
    // of the type the payment kind needs.
    std::optional<std::uint64_t> journal_off;  // a journal turned into another type
    Value document;
    const char* kind;
    Value source;
    std::string body;
  };
  // Each case breaks one precondition and expects the exact answer. The first two blame the
  // document column, the others the kind. An invoice without a receivables account in the settings
  // gets the same answer as a payment on a relation.
  const Case cases[] = {
      {"not a document", {}, std::nullopt, any(relations, shop.client), "bank", Value(),
       invalid_body("document", "a payment settles a sales or a purchase document", "AnyReference")},
      {"no receivables account", Line{{"receivables_account", Value()}}, std::nullopt, any(invoices, invoice), "bank",
       Value(), invalid_body("document", "a payment settles a sales or a purchase document", "AnyReference")},
      {"no bank journal", {}, shop.bank_journal, any(invoices, invoice), "bank", Value(),
       invalid_body("kind", "no bank journal", "Enum")},
      {"no cash journal", {}, shop.cash_journal, any(invoices, invoice), "cash", Value(),
       invalid_body("kind", "no cash journal", "Enum")},
      {"no private account", Line{{"private_account", Value()}}, std::nullopt, any(invoices, invoice), "private", Value(),
       invalid_body("kind", "the settings name no private_account", "Enum")},
      {"no general journal", {}, shop.general_journal, any(invoices, invoice), "rounding", Value(),
       invalid_body("kind", "no general journal", "Enum")},
      {"settlement against nothing", {}, std::nullopt, any(invoices, invoice), "settlement", Value(),
       invalid_body("kind", "a settlement names the document it is settled against", "Enum")},
      {"settlement against a relation", {}, std::nullopt, any(invoices, invoice), "settlement", any(relations, shop.client),
       invalid_body("kind", "a settlement is against a sales or a purchase document", "Enum")},
  };
  for (const Case& c : cases) {
    Line restore;
    // The old cells are read before they are overwritten. For cases without settings both lists
    // stay empty.
    for (const auto& [column, value] : c.settings) restore.emplace_back(column, shop.cell_of("settings", 1, column));
    ASSERT_TRUE(shop.change_cells("settings", 1, c.settings)) << c.name;
    Value journal_type;
    if (c.journal_off) {
      journal_type = shop.cell_of("journal", *c.journal_off, "type");
      ASSERT_TRUE(shop.change("journal", *c.journal_off, {{"type", shop.choice("journal", "type", "sales")}}));
    }
    FoundTable payments = shop.table("payment");
    auto w = shop.write();
    add_row(w, payments.number, make_row(payments.table, {{"document", c.document}, {"date", day("2026-03-05")},
                                                           {"amount", amount("1")},
                                                           {"kind", shop.choice("payment", "kind", c.kind)},
                                                           {"source", c.source}}));
    // Adding the row does not report the problem; the commit does.
    auto answer = shop.commit_answer(std::move(w));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(body(answer.error()), c.body) << c.name;
    // The cases share one shop, so a setting or journal left broken would make a later case fail
    // for the wrong reason.
    ASSERT_TRUE(shop.change_cells("settings", 1, restore));
    if (c.journal_off) {
      ASSERT_TRUE(shop.change("journal", *c.journal_off, {{"type", journal_type}}));
    }
  }
  // A refused commit leaves neither a payment row nor a changed open amount behind.
  EXPECT_TRUE(shop.rows("payment").empty());
  EXPECT_EQ(open_of("sales_document", invoice), "121.00");
}

TEST_F(Payments, AJournalWithoutAccount) {
  const std::uint64_t invoice = sent_invoice();
  // The journal keeps its type and is still found, but has no account to book the money on. That
  // gets an answer of its own, different from "no bank journal".
  ASSERT_TRUE(shop.change("journal", shop.bank_journal, {{"account", Value()}}));
  FoundTable payments = shop.table("payment");
  auto w = shop.write();
  add_row(w, payments.number, make_row(payments.table, {{"document", any(shop.table("sales_document").number, invoice)},
                                                         {"amount", amount("1")},
                                                         {"kind", shop.choice("payment", "kind", "bank")}}));
  auto answer = shop.commit_answer(std::move(w));
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), invalid_body("kind", "the bank journal names no account", "Enum"));
}

}  // namespace
}  // namespace tarnivel
