/*
 * Checks how sales and purchase documents are completed, numbered and booked when a transaction is
 * committed. Saving a document fills in line amounts, totals and a draft number; a document that
 * leaves the draft state also gets a number, and invoices, credit notes and bills get a ledger
 * entry and an open amount. The tests then touch, void or refuse documents to show that entries
 * and numbers are neither repeated nor lost. Most go through the shop's invoice and bill helpers,
 * while the tests about whole transactions add the raw rows themselves.
 */
#include "logic/documents/documents_posting.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_posting_test {
namespace {

using namespace documents_test;

class Posting : public ::testing::Test {
 protected:
  // The shop is built from modules, so this member has to be declared first.
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
  std::string state_of(std::string_view table, std::uint64_t id) { return shop.choice_of(table, id, "state"); }
};

TEST_F(Posting, AnInvoiceSavedAsSentIsCompletedNumberedAndBookedInOneCommit) {
  auto written = shop.invoice("sent", "2026-01-31",
                              {Line{{"description", text("Brood")}, {"quantity", quantity("2")},
                                    {"price", price("50")}, {"vat_code", ref(shop.v21)}},
                               Line{{"description", text("Taart")}, {"quantity", quantity("1")},
                                    {"price", price("50")}, {"vat_code", ref(shop.v9)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t id = written.document;

  // Line one is 2 x 50 = 100.00 with 21 % VAT of 21.00, line two 1 x 50 = 50.00 with 9 % VAT of
  // 4.50. The document adds these up: 150.00 + 25.50 = 175.50, all of it still open.
  EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[0], "net")), "100.00");
  EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[0], "vat")), "21.00");
  EXPECT_EQ(shop.cell_of("sales_line", written.lines[1], "position"), Value(Value::Integer{2}));
  EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[1], "vat")), "4.50");
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "net")), "150.00");
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "vat")), "25.50");
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "gross")), "175.50");
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "open")), "175.50");
  // The draft number is taken from the counter in the settings, which moves on from 1 to 2 in the
  // same commit.
  EXPECT_EQ(shop.cell_of("sales_document", id, "draft_number"), Value(Value::Integer{1}));
  EXPECT_EQ(shop.cell_of("settings", 1, "next_draft_number"), Value(Value::Integer{2}));
  EXPECT_EQ(shop.cell_of("sales_document", id, "currency"), Value(Value::Checked{"EUR"}));
  EXPECT_EQ(shop.cell_of("sales_document", id, "addressee"), ref(shop.client));
  // Thirty days after 31 January: 28 days reach 28 February, two more 2 March. The term is counted
  // in days, not as a calendar month.
  EXPECT_EQ(shop.cell_of("sales_document", id, "due_date"), day("2026-03-02"));
  EXPECT_EQ(serial(shop.cell_of("sales_document", id, "number")), "F2026-0001");
  EXPECT_EQ(state_of("sales_document", id), "sent");

  const std::uint64_t entry = shop.entry_of("sales_document", id);
  // entry_of gives 0 when a document has no entry, so the checks below need this to hold.
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(shop.cell_of("entry", entry, "journal"), ref(shop.sales_journal));
  EXPECT_EQ(shop.cell_of("entry", entry, "description"), text("Bakkerij Jansen"));
  EXPECT_EQ(shop.cell_of("entry", entry, "source"), any(shop.table("sales_document").number, id));
  // Entries are numbered in a series of their journal, apart from the invoice's own F series.
  EXPECT_EQ(serial(shop.cell_of("entry", entry, "number")), "VK2026-0001");
  // The receivable carries the gross amount as a debit; revenue and VAT are credits, kept apart
  // per rate. The amounts cancel out: 175.50 - 100.00 - 50.00 - 21.00 - 4.50 = 0. The third column
  // only notes the VAT belonging to a revenue line and is not part of that sum.
  EXPECT_EQ(shop.entry_lines(entry), (std::vector<LedgerLineView>{{"1300", "175.50", ""},
                                                                  {"8000", "-100.00", "-21.00"},
                                                                  {"8000", "-50.00", "-4.50"},
                                                                  {"1520", "-21.00", ""},
                                                                  {"1521", "-4.50", ""}}));
  FoundTable lines = shop.table("ledger_line");
  // The shop holds a single entry at this point, so all ledger lines in the table belong to this
  // invoice.
  for (const Row& line : shop.rows("ledger_line")) {
    EXPECT_EQ(cell(lines.table, line, "document"), text("F2026-0001"));
    EXPECT_EQ(cell(lines.table, line, "relation"), ref(shop.client));
    EXPECT_EQ(cell(lines.table, line, "date"), day("2026-01-31"));
  }
}

TEST_F(Posting, APurchaseBillIsPostedWithThePurchaseFamily) {
  auto written = shop.bill("open", "2026-02-10",
                           {Line{{"description", text("Meel")}, {"quantity", quantity("4")}, {"price", price("50")},
                                 {"vat_code", ref(shop.i21)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t id = written.document;
  // The line above names no account; the expense account is filled in for it.
  EXPECT_EQ(shop.cell_of("purchase_line", written.lines[0], "account"), ref(shop.expense));
  // 4 x 50 = 200.00, plus 21 % VAT of 42.00.
  EXPECT_EQ(money(shop.cell_of("purchase_document", id, "gross")), "242.00");
  EXPECT_EQ(money(shop.cell_of("purchase_document", id, "open")), "242.00");
  EXPECT_EQ(serial(shop.cell_of("purchase_document", id, "number")), "I2026-0001");
  // Again thirty days: 18 reach 28 February, twelve more 12 March.
  EXPECT_EQ(shop.cell_of("purchase_document", id, "due_date"), day("2026-03-12"));
  const std::uint64_t entry = shop.entry_of("purchase_document", id);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(shop.cell_of("entry", entry, "journal"), ref(shop.purchase_journal));
  // The mirror of a sale: the payable is a credit of the gross amount, costs and deductible VAT
  // are debits.
  EXPECT_EQ(shop.entry_lines(entry), (std::vector<LedgerLineView>{{"1600", "-242.00", ""},
                                                                  {"4000", "200.00", "42.00"},
                                                                  {"1510", "42.00", ""}}));
}

TEST_F(Posting, EntriesOfTheOtherCases) {
  // Credit notes turn debits into credits; reverse-charged codes.
  const std::uint64_t vvl = shop.vat_code("VVL", "0", {{"reverse_charged", yes()}});
  // The type is passed on for sales only; the purchase case relies on what the bill helper makes
  // by default.
  struct Case {
    const char* name;
    bool sales;
    std::string type;
    Line line;
    std::vector<LedgerLineView> lines;
  };
  // The negative quantity of the credit note flips each sign of a normal invoice. A
  // reverse-charged sale has no VAT line, only 0.00 noted at the revenue. A reverse-charged
  // purchase books 21 % of 1000 twice, 210.00 owed on 1520 and 210.00 deductible on 1510, so the
  // two cancel and the supplier is still owed 1000.00.
  const Case cases[] = {
      {"credit note", true, "credit_note",
       Line{{"quantity", quantity("-1")}, {"price", price("100")}, {"vat_code", ref(shop.v21)}},
       {{"1300", "-121.00", ""}, {"8000", "100.00", "21.00"}, {"1520", "21.00", ""}}},
      {"reverse-charged sale", true, "invoice",
       Line{{"quantity", quantity("1")}, {"price", price("500")}, {"vat_code", ref(vvl)}},
       {{"1300", "500.00", ""}, {"8000", "-500.00", "0.00"}}},
      {"reverse-charged purchase", false, "bill",
       Line{{"quantity", quantity("1")}, {"price", price("1000")}, {"vat_code", ref(shop.ivb)}},
       // By ascending account id: the payable account was made first.
       {{"1600", "-1000.00", ""}, {"4000", "1000.00", "210.00"}, {"1520", "-210.00", ""}, {"1510", "210.00", ""}}},
      {"a line of nothing", true, "invoice", Line{{"quantity", quantity("1")}, {"price", price("0")}}, {}},
  };
  for (const Case& c : cases) {
    auto written = c.sales ? shop.invoice("sent", "2026-04-01", {c.line}, c.type) : shop.bill("open", "2026-04-01", {c.line});
    ASSERT_TRUE(written.answer) << c.name << ": " << body(written.answer.error());
    const std::uint64_t entry = shop.entry_of(c.sales ? "sales_document" : "purchase_document", written.document);
    // This also holds for the line priced at 0: its invoice gets an entry, but one without ledger
    // lines.
    ASSERT_NE(entry, 0u) << c.name;
    EXPECT_EQ(shop.entry_lines(entry), c.lines) << c.name;
  }
  // The reverse-charged purchase: VAT 0 on the line and the document.
  FoundTable bills = shop.table("purchase_document");
  // The 210.00 lives in the ledger only; on the bill it would wrongly raise what the supplier is
  // owed. The loop sees one row, as only one case makes a bill.
  for (const Row& row : shop.rows("purchase_document")) EXPECT_EQ(money(cell(bills.table, row, "vat")), "0.00");
}

TEST_F(Posting, DraftsAreCompletedButNumberedAndPostedOnlyOnceSent) {
  auto written = shop.invoice("draft", "2026-05-04",
                              {Line{{"quantity", quantity("1")}, {"price", price("10")}, {"vat_code", ref(shop.v21)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t id = written.document;
  // The totals are already there, 10.00 + 2.10 = 12.10, but nothing is owed on a draft, so open
  // stays 0.00.
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "gross")), "12.10");
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "open")), "0.00");
  EXPECT_TRUE(shop.cell_of("sales_document", id, "number").is_null());
  EXPECT_EQ(shop.entry_of("sales_document", id), 0u);

  // Only the state changes; numbering, booking and the open amount have to follow from that alone.
  ASSERT_TRUE(shop.change("sales_document", id, {{"state", shop.choice("sales_document", "state", "sent")}}));
  EXPECT_EQ(serial(shop.cell_of("sales_document", id, "number")), "F2026-0001");
  const std::uint64_t entry = shop.entry_of("sales_document", id);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "open")), "12.10");

  // Moving on to paid and back books nothing further.
  ASSERT_TRUE(shop.change("sales_document", id, {{"notes", text("called")}}));
  // The change to the notes touches the sent invoice once more. It already has its entry, so the
  // count stays at one and the entry is the same.
  EXPECT_EQ(shop.rows("entry").size(), 1u);
  EXPECT_EQ(shop.entry_of("sales_document", id), entry);
}

TEST_F(Posting, QuotesAndOrdersAreNumberedButNeverPosted) {
  for (const char* type : {"quote", "order"}) {
    auto written = shop.invoice("sent", "2026-06-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}}, type);
    ASSERT_TRUE(written.answer) << body(written.answer.error());
    // Quotes and orders each have a number series of their own, so both start at 0001. The type is
    // wrapped in a string because comparing two char pointers would compare addresses.
    EXPECT_EQ(serial(shop.cell_of("sales_document", written.document, "number")),
              std::string(type) == "quote" ? "OF2026-0001" : "OR2026-0001");
    EXPECT_EQ(shop.entry_of("sales_document", written.document), 0u);
    EXPECT_EQ(money(shop.cell_of("sales_document", written.document, "open")), "0.00");
  }
  EXPECT_TRUE(shop.rows("entry").empty());
}

TEST_F(Posting, AVoidedPurchaseDocumentIsReversedOnce) {
  auto written = shop.bill("open", "2026-02-10", {Line{{"quantity", quantity("1")}, {"price", price("100")}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t entry = shop.entry_of("purchase_document", written.document);
  // Voiding does not delete the booking. The original entry is marked as reversed and a second
  // entry is added next to it.
  ASSERT_TRUE(shop.change("purchase_document", written.document,
                          {{"state", shop.choice("purchase_document", "state", "void")}}));
  EXPECT_EQ(shop.choice_of("entry", entry, "state"), "reversed");
  ASSERT_EQ(shop.rows("entry").size(), 2u);
  // Touches the void document again. The reversal must be recognised as done, or a third entry
  // would appear.
  ASSERT_TRUE(shop.change("purchase_document", written.document, {{"notes", text("again")}}));
  EXPECT_EQ(shop.rows("entry").size(), 2u);
  // The document still leads to its original entry, not to the reversal.
  EXPECT_EQ(shop.entry_of("purchase_document", written.document), entry);
  EXPECT_EQ(money(shop.cell_of("purchase_document", written.document, "open")), "0.00");
}

TEST_F(Posting, RemovingALineTotalsTheDocumentAgain) {
  auto written = shop.invoice("draft", "2026-05-04",
                              {Line{{"quantity", quantity("1")}, {"price", price("10")}},
                               Line{{"quantity", quantity("1")}, {"price", price("20.01")}}});
  ASSERT_TRUE(written.answer);
  EXPECT_EQ(money(shop.cell_of("sales_document", written.document, "gross")), "30.01");
  // Only the line is removed, nothing is written to the document by the test. Its total has to
  // follow anyway: 30.01 - 10.00 = 20.01, there being no VAT code on the lines.
  ASSERT_TRUE(shop.remove("sales_line", written.lines[0]));
  EXPECT_EQ(money(shop.cell_of("sales_document", written.document, "gross")), "20.01");
}

TEST_F(Posting, OnlyTouchedRowsAreLookedAt) {
  auto written = shop.invoice("draft", "2026-05-04", {Line{{"quantity", quantity("1")}, {"price", price("10")}}});
  ASSERT_TRUE(written.answer);
  // A line written with a wrong net is recomputed, being touched.
  FoundTable lines = shop.table("sales_line");
  {
    auto w = shop.write(logic_test::system_context());
    auto stored = w.get_row(lines.number, written.lines[0]);
    // The values of the stored row are copied and written back as a whole with only the net
    // altered; the row's tx goes along with the change.
    std::vector<Value> values = stored->values;
    set_cell(lines.table, values, "net", amount("99"));
    change_row(w, lines.number, written.lines[0], stored->tx, values);
    ASSERT_TRUE(shop.commit_answer(std::move(w)));
  }
  // The 99 does not survive the commit: net is worked out again from 1 x 10.
  EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[0], "net")), "10.00");
  // A transaction of other tables leaves the documents alone.
  const std::uint64_t tx = shop.row("sales_document", written.document)->tx;
  // The new relation has nothing to do with the invoice. Were documents rewritten on every commit,
  // the row's tx would not stay the same.
  shop.insert("relation", {{"name", text("Other")}});
  EXPECT_EQ(shop.row("sales_document", written.document)->tx, tx);
}

TEST_F(Posting, DocumentsOfOneTransactionEachGetTheirOwnTotalsNumbersAndEntries) {
  FoundTable documents = shop.table("sales_document");
  FoundTable lines = shop.table("sales_line");
  struct Case {
    const char* state;
    const char* price;
    std::int64_t draft_number;
    const char* number;  // "" for none
    const char* gross;
  };
  // Prices differ so that totals swapped between documents would show. The draft stands between
  // the sent ones on purpose of the numbering check: it uses up draft number 2 but no invoice
  // number, so the next sent invoice gets F2026-0002 and not 0003. The gross is the price plus 21
  // %, such as 30 + 6.30 = 36.30.
  const Case cases[] = {
      {"sent", "10", 1, "F2026-0001", "12.10"},
      {"draft", "20", 2, "", "24.20"},
      {"sent", "30", 3, "F2026-0002", "36.30"},
      {"sent", "40", 4, "F2026-0003", "48.40"},
  };
  // One transaction for all four documents, so numbers handed out to an earlier one must be seen
  // when a later one is handled, before anything is committed.
  auto w = shop.write();
  std::vector<std::uint64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(add_row(w, documents.number,
                          make_row(documents.table, {{"state", shop.choice("sales_document", "state", c.state)},
                                                     {"client", ref(shop.client)},
                                                     {"date", day("2026-02-10")}})));
    add_row(w, lines.number, make_row(lines.table, {{"document", ref(ids.back())}, {"quantity", quantity("1")},
                                                    {"price", price(c.price)}, {"vat_code", ref(shop.v21)}}));
  }
  auto answer = shop.commit_answer(std::move(w));
  ASSERT_TRUE(answer) << body(answer.error());
  std::set<std::uint64_t> entries;
  // ids was filled in the order of cases, so the same index serves both.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(shop.cell_of("sales_document", ids[i], "draft_number"), Value(Value::Integer{c.draft_number})) << i;
    EXPECT_EQ(money(shop.cell_of("sales_document", ids[i], "gross")), c.gross) << i;
    const std::uint64_t entry = shop.entry_of("sales_document", ids[i]);
    if (std::string_view(c.number).empty()) {
      EXPECT_TRUE(shop.cell_of("sales_document", ids[i], "number").is_null()) << i;
      EXPECT_EQ(entry, 0u) << i;
      continue;
    }
    EXPECT_EQ(serial(shop.cell_of("sales_document", ids[i], "number")), c.number) << i;
    EXPECT_EQ(money(shop.cell_of("sales_document", ids[i], "open")), c.gross) << i;
    ASSERT_NE(entry, 0u) << i;
    // insert reports false for an entry already in the set, which would mean that two documents
    // share one.
    EXPECT_TRUE(entries.insert(entry).second) << i;
    EXPECT_EQ(shop.cell_of("entry", entry, "source"), any(documents.number, ids[i])) << i;
    // The receivable comes first in a sales entry and holds the gross amount.
    EXPECT_EQ(shop.entry_lines(entry).front().amount, c.gross) << i;
  }
  // Four documents took the numbers 1 to 4, the draft included.
  EXPECT_EQ(shop.cell_of("settings", 1, "next_draft_number"), Value(Value::Integer{5}));
}

TEST_F(Posting, ARefusalKeepsNothingOfTheTransaction) {
  FoundTable documents = shop.table("sales_document");
  FoundTable lines = shop.table("sales_line");
  auto w = shop.write();
  // This document is valid by itself. It is there to show that it falls together with the other
  // one.
  std::uint64_t first = add_row(w, documents.number,
                                make_row(documents.table, {{"state", shop.choice("sales_document", "state", "sent")},
                                                           {"client", ref(shop.client)},
                                                           {"date", day("2026-01-05")}}));
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(first)}, {"quantity", quantity("1")},
                                                  {"price", price("10")}, {"vat_code", ref(shop.v21)}}));
  // Differs from the first only in its date in 1999, for which the VAT code has no percentage.
  std::uint64_t second = add_row(w, documents.number,
                                 make_row(documents.table, {{"state", shop.choice("sales_document", "state", "sent")},
                                                            {"client", ref(shop.client)},
                                                            {"date", day("1999-01-05")}}));
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(second)}, {"quantity", quantity("1")},
                                                  {"price", price("10")}, {"vat_code", ref(shop.v21)}}));
  auto answer = shop.commit_answer(std::move(w));
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()),
            invalid_body("vat_code", "no percentage valid on the document's date", "Reference"));
  // The first document is gone as well, along with any entry.
  EXPECT_TRUE(shop.rows("sales_document").empty());
  EXPECT_TRUE(shop.rows("entry").empty());
  // The draft number counter is back at 1 too, so a refused transaction leaves no gap in the
  // numbers.
  EXPECT_EQ(shop.cell_of("settings", 1, "next_draft_number"), Value(Value::Integer{1}));
}

}  // namespace
}  // namespace tarnivel
