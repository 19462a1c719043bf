/*
 * Checks how text is reduced to the form used for matching, and how a processed bank line becomes
 * a payment at commit. The payment tests share a set of books with one statement and three open
 * documents. They store a line that settles a document, change its state, and compare the payments
 * table written out as text. Most of these checks guard two rules: a line is paid at most once,
 * and the payment's sign suits the document it pays.
 */
#include "logic/banking/bank_line_matching.h"

#include <gtest/gtest.h>

#include <string>

#include "logic/banking/bank_fixture.h"

namespace tarnivel::bank_line_matching_test {
namespace {

using namespace bank_test;

TEST(MatchForm, KeepsLettersAndDigitsInUpperCase) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows it:
  // without the break, the e after \x9F and the 1250 after \xA3 would be read as part of the
  // escape. The Arabic-Indic digit is kept as it is, not turned into a 3, while the euro sign,
  // comma and dash disappear.
  const struct {
    std::string text;
    std::string form;
  } cases[] = {
      {"Invoice F26-17, thanks!", "INVOICEF2617THANKS"},
      {"Stra\xC3\x9F" "e 5", "STRASSE5"},               // one letter may give two
      {"\xEF\xAC\x81nal", "FINAL"},                      // the ligature fi
      {"nr. \xD9\xA3 \xE2\x82\xAC 12,50 \xE2\x80\x94 ok", "NR\xD9\xA3" "1250OK"},  // an Arabic-Indic three
      {"\xFF\xFE rf18", "RF18"},                          // bytes that are no UTF-8 are dropped
      {" -,. ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_form(c.text), c.form) << c.text;
}

// The documents are stored in the constructor with their open amounts in cents, so 25000 is
// 250.00. The credit note is open for a negative amount, -40.00, which the test of the signs
// relies on.
struct Lines : BankBooks {
  explicit Lines(const std::string& release_text = bank_release_text()) : BankBooks(release_text) {
    account_id = insert("bank_account", {{"iban", iban("NL26VAYB8060476890")}});
    statement = insert("bank_statement", {{"bank_account", ref(account_id)},
                                          {"number", text("1")},
                                          {"date", day("2026-01-31")},
                                          {"opening", cents(0)},
                                          {"closing", cents(0)}});
    invoice = insert("sales_document", {{"state", choice("sales_document", "state", "sent")}, {"open", cents(25000)}});
    credit_note = insert("sales_document", {{"type", choice("sales_document", "type", "credit_note")},
                                            {"state", choice("sales_document", "state", "sent")},
                                            {"open", cents(-4000)}});
    bill = insert("purchase_document", {{"state", choice("purchase_document", "state", "open")}, {"open", cents(25000)}});
  }
  std::uint64_t line(i128 amount, Value settles, std::string_view state = "unprocessed") {
    return insert("bank_line", {{"statement", ref(statement)},
                                {"transaction_id", text("T" + std::to_string(++lines))},
                                {"date", day("2026-01-15")},
                                {"amount", cents(amount)},
                                {"settles", std::move(settles)},
                                {"state", choice("bank_line", "state", state)}});
  }
  void process(std::uint64_t id, Cells more = {}) {
    FoundTable t = table("bank_line");
    auto w = write();
    set_row_column(w, t, id, "state", choice("bank_line", "state", "processed"));
    // The extra cells are set after the state and in the same transaction, so a state among them
    // replaces "processed". That is how a test turns a line back to unprocessed with this same
    // method.
    for (const auto& [column, value] : more) set_row_column(w, t, id, column, value);
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
  }
  Value sale(std::uint64_t id) { return any(table("sales_document"), id); }
  Value purchase(std::uint64_t id) { return any(table("purchase_document"), id); }
  // Each payment as "document amount kind source-line".
  std::vector<std::string> payments() {
    // Writes each payment out in full, with "-" for an empty reference or kind. The last word is
    // "dated" when the payment has the line's date, 2026-01-15; the statement's date, 2026-01-31,
    // would give "undated".
    FoundTable t = table("payment");
    std::vector<std::string> texts;
    for (const Row& row : rows("payment")) {
      const auto* document = cell(t.table, row, "document").get_if<Value::AnyReference>();
      const auto* source = cell(t.table, row, "source").get_if<Value::AnyReference>();
      auto kind = enum_choice_of(t.table, row.values, "kind");
      texts.push_back((document ? table_name(document->table) + "/" + std::to_string(document->id) : "-") + " " +
                      format_decimal(cell_decimal(cell(t.table, row, "amount")), 2, 2) + " " +
                      std::string(kind.value_or("-")) + " " +
                      (source ? table_name(source->table) + "/" + std::to_string(source->id) : "-") + " " +
                      (cell(t.table, row, "date") == day("2026-01-15") ? "dated" : "undated"));
    }
    return texts;
  }
  std::string table_name(std::uint32_t number) {
    // The table number held in a reference is the table's index in the catalogue.
    return begin_read(*engine, system_context()).catalogue().tables[number].name;
  }

  std::uint64_t account_id = 0, statement = 0, invoice = 0, credit_note = 0, bill = 0;
  int lines = 0;
};

TEST(BankLinePayments, AProcessedLineBecomesOnePayment) {
  Lines books;
  const std::uint64_t paid = books.line(25000, books.sale(books.invoice));
  EXPECT_TRUE(books.payments().empty());  // an unprocessed line is a proposal only

  books.process(paid);
  const std::string line = "bank_line/" + std::to_string(paid);
  const std::vector<std::string> one = {"sales_document/" + std::to_string(books.invoice) + " 250.00 bank " + line +
                                        " dated"};
  EXPECT_EQ(books.payments(), one);
  // Saved again, or pointed at another document afterwards: the first payment stays alone.
  books.process(paid, {{"description", text("again")}});
  // The line now points at the bill, yet the payment for the invoice neither moves nor gets a
  // second one beside it.
  books.process(paid, {{"settles", books.purchase(books.bill)}});
  EXPECT_EQ(books.payments(), one);
  // Unprocessed again and processed once more: still one.
  books.process(paid, {{"state", books.choice("bank_line", "state", "unprocessed")}});
  books.process(paid);
  EXPECT_EQ(books.payments(), one);
}

TEST(BankLinePayments, SignsFollowTheDocument) {
  Lines books;
  // These lines are stored as processed at once, so a payment must also follow from an insert, not
  // just from a change of state. Money going out is negative on the line: -250.00 pays the bill as
  // 250.00, while on a sales document the sign is kept and the credit note gets -40.00. The line
  // that settles nothing yields no payment.
  const std::uint64_t bill_line = books.line(-25000, books.purchase(books.bill), "processed");
  const std::uint64_t credit_line = books.line(-4000, books.sale(books.credit_note), "processed");
  const std::uint64_t unsettled = books.line(100, Value(), "processed");
  EXPECT_EQ(books.payments(), (std::vector<std::string>{
                                  "purchase_document/" + std::to_string(books.bill) + " 250.00 bank bank_line/" +
                                      std::to_string(bill_line) + " dated",
                                  "sales_document/" + std::to_string(books.credit_note) + " -40.00 bank bank_line/" +
                                      std::to_string(credit_line) + " dated",
                              }));
  (void)unsettled;
}

TEST(BankLinePayments, ALineDeletedInTheTransactionPaysNothing) {
  Lines books;
  const std::uint64_t id = books.line(25000, books.sale(books.invoice));
  FoundTable t = books.table("bank_line");
  auto w = books.write();
  set_row_column(w, t, id, "state", books.choice("bank_line", "state", "processed"));
  // The row is read again through the open write, so the tx handed over is that of the version
  // just changed. At commit the line has been both processed and deleted, and the deletion must
  // win.
  remove_row(w, t.number, id, w.get_row(t.number, id)->tx);
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_TRUE(books.payments().empty());
}

TEST(BankLinePayments, ReleasesWithOtherPaymentTables) {
  // No choice "bank": the kind's default. No index `source`: the line is still paid once.
  std::string tables = kBankTables;
  // The text to replace must occur exactly as written, line break included; otherwise replace
  // throws std::out_of_range and the test cannot pass on an unchanged release.
  auto replace = [&](std::string_view from, std::string_view to) {
    tables.replace(tables.find(from), from.size(), to);
  };
  replace(R"("values": ["bank", "cash", "private", "settlement", "rounding", "none"], "default": "bank")",
          R"("values": ["cash", "none"], "default": "none")");
  replace(R"("notes": {"type": "Text"}},
      "indexes": {"source": {"on": "source"}}},)",
          R"("notes": {"type": "Text"}}},)");
  Lines books(bank_release_text(tables));
  const std::uint64_t id = books.line(25000, books.sale(books.invoice), "processed");
  // Saving the processed line again puts the rule of one payment to the test without the index on
  // source. The payment's kind is "none", the default left in the altered table.
  books.process(id, {{"description", text("again")}});
  EXPECT_EQ(books.payments(), (std::vector<std::string>{"sales_document/" + std::to_string(books.invoice) +
                                                        " 250.00 none bank_line/" + std::to_string(id) + " dated"}));
}

}  // namespace
}  // namespace tarnivel
