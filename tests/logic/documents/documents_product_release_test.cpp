// The documents module over the release the product ships, with the whole registry: an
// invoice saved as sent by a client, paid, and credited.
#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"
#include "release/shipped_rows.h"

namespace tarnivel::documents_product_release_test {
namespace {

using namespace documents_test;

using release_test::product_release_text;

// A sent invoice for the client as a client saves it (no draft number, addressee,
// currency, position or amounts): one line of 4 cakes at 12.50 under the VAT code.
struct Saved {
  std::uint64_t invoice = 0;
  std::expected<void, ApiError> answer;
};
Saved save_sent_invoice(Books& books, std::uint64_t client, std::string_view date, std::uint64_t vat_code) {
  FoundTable documents = books.table("sales_document");
  FoundTable lines = books.table("sales_line");
  auto w = books.write();
  const std::uint64_t invoice =
      add_row(w, documents.number, make_row(documents.table, {{"state", books.choice("sales_document", "state", "sent")},
                                                              {"client", ref(client)},
                                                              {"date", day(date)}}));
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(invoice)}, {"description", text("Taarten")},
                                                  {"quantity", quantity("4")}, {"price", price("12.50")},
                                                  {"vat_code", ref(vat_code)}}));
  return {invoice, books.commit_answer(std::move(w))};
}

TEST(DocumentsInTheProductRelease, AnInvoiceFromSentToCredited) {
  Books books(MODULES, product_release_text());
  auto account = [&](const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  };
  const std::uint64_t receivables = account("1300", "balance");
  const std::uint64_t bank = account("1100", "balance");
  const std::uint64_t revenue = account("8000", "result");
  const std::uint64_t vat_payable = account("1520", "balance");
  books.insert("journal", {{"code", code("VK")}, {"name", text("Verkoop")}, {"type", books.choice("journal", "type", "sales")}});
  books.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")}, {"type", books.choice("journal", "type", "bank")},
                           {"account", ref(bank)}});
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")},
                                                      {"payable_account", ref(vat_payable)}});
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", percentage("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  books.settings({{"name", text("Bakkerij")}, {"receivables_account", ref(receivables)},
                  {"revenue_account", ref(revenue)}});
  const std::uint64_t client = books.insert("relation", {{"name", text("Jansen")}, {"payment_term", Value::Integer{14}}});

  // As a client saves it: no draft number, addressee, currency, position or amounts.
  const FoundTable documents = books.table("sales_document");
  const auto [invoice, saved] = save_sent_invoice(books, client, "2026-02-02", v21);
  ASSERT_TRUE(saved) << body(saved.error());
  EXPECT_EQ(serial(books.cell_of("sales_document", invoice, "number")), "F2026-0001");
  EXPECT_EQ(books.cell_of("sales_document", invoice, "draft_number"), Value(Value::Integer{1}));
  EXPECT_EQ(books.cell_of("sales_document", invoice, "currency"), Value(Value::Checked{"EUR"}));
  EXPECT_EQ(books.cell_of("sales_document", invoice, "due_date"), day("2026-02-16"));
  EXPECT_EQ(money(books.cell_of("sales_document", invoice, "gross")), "60.50");
  EXPECT_EQ(money(books.cell_of("sales_document", invoice, "open")), "60.50");
  const Value entry = books.cell_of("sales_document", invoice, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(books.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final");
  EXPECT_EQ(books.rows("ledger_line").size(), 3u);

  books.insert("payment", {{"document", any(documents.number, invoice)}, {"date", day("2026-02-10")},
                           {"amount", amount("60.50")}});
  EXPECT_EQ(books.choice_of("sales_document", invoice, "state"), "paid");
  EXPECT_EQ(books.rows("entry").size(), 2u);

  auto frozen = books.change("sales_document", invoice, {{"date", day("2026-02-03")}});
  ASSERT_FALSE(frozen);
  EXPECT_EQ(body(frozen.error()), state_body("paid"));

  auto credited = books.run("credit", invoice);
  ASSERT_TRUE(credited) << body(credited.error());
  EXPECT_EQ(books.rows("sales_document").size(), 2u);
  EXPECT_EQ(money(books.cell_of("sales_document", invoice + 1, "gross")), "-60.50");
  EXPECT_EQ(books.choice_of("sales_document", invoice + 1, "type"), "credit_note");
}

// A new administration books its first invoice on the accounts, VAT code and journal the
// product ships, without setting anything up.
TEST(DocumentsInTheProductRelease, AnInvoiceBooksOnTheShippedChart) {
  Books books(MODULES, product_release_text());
  books.settings({{"name", text("Bakkerij")}});
  auto shipped = add_shipped_rows(books.release, SealingKey{}, *books.engine, "nl", false, std::nullopt, {});
  ASSERT_TRUE(shipped) << shipped.error();
  auto id_of = [&](std::string_view table, std::string_view wanted) -> std::uint64_t {
    for (const Row& row : books.rows(table))
      if (books.cell_of(table, row.id, "code") == code(wanted)) return row.id;
    ADD_FAILURE() << table << " " << wanted << " is not shipped";
    return 0;
  };
  const std::uint64_t client = books.insert("relation", {{"name", text("Jansen")}});
  const auto [invoice, saved] = save_sent_invoice(books, client, "2026-03-02", id_of("vat_code", "V21"));
  ASSERT_TRUE(saved) << body(saved.error());
  EXPECT_EQ(money(books.cell_of("sales_document", invoice, "gross")), "60.50");

  // Receivables against revenue and VAT payable, in the sales journal.
  const Value entry = books.cell_of("sales_document", invoice, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(books.cell_of("entry", entry.get<Value::Reference>().id, "journal"), ref(id_of("journal", "VK")));
  std::map<std::uint64_t, std::string> booked;
  for (const Row& row : books.rows("ledger_line"))
    booked[books.cell_of("ledger_line", row.id, "account").get<Value::Reference>().id] =
        money(books.cell_of("ledger_line", row.id, "amount"));
  EXPECT_EQ(booked, (std::map<std::uint64_t, std::string>{{id_of("ledger_account", "1300"), "60.50"},
                                                          {id_of("ledger_account", "8000"), "-50.00"},
                                                          {id_of("ledger_account", "1800"), "-10.50"}}));
}

// The product's books with the chart, journals and VAT codes it ships, and a client and
// a supplier.
class ShippedBooks : public ::testing::Test {
 protected:
  ShippedBooks() {
    books.settings({{"name", text("Bakkerij")}});
    auto shipped = add_shipped_rows(books.release, SealingKey{}, *books.engine, "nl", false, std::nullopt, {});
    if (!shipped) throw std::runtime_error(shipped.error());
    client = books.insert("relation", {{"name", text("Jansen")}});
    supplier = books.insert("relation", {{"name", text("Molen")}});
  }
  std::uint64_t id_of(std::string_view table, std::string_view wanted) {
    for (const Row& row : books.rows(table))
      if (books.cell_of(table, row.id, "code") == code(wanted)) return row.id;
    ADD_FAILURE() << table << " " << wanted << " is not shipped";
    return 0;
  }
  // A document of one line of 100.00 (sales at 21 % VAT), saved in the state given.
  std::uint64_t document(const DocumentFamily& family, std::string_view state) {
    FoundTable documents = books.table(family.document_table);
    FoundTable lines = books.table(family.line_table);
    auto w = books.write();
    const std::uint64_t id = add_row(
        w, documents.number,
        make_row(documents.table, {{"state", books.choice(family.document_table, "state", state)},
                                   {family.is_sales() ? "client" : "supplier", ref(family.is_sales() ? client : supplier)},
                                   {"date", day("2026-03-02")}}));
    add_row(w, lines.number, make_row(lines.table, {{"document", ref(id)}, {"description", text("Meel")},
                                                    {"quantity", quantity("1")}, {"price", price("100")},
                                                    {"vat_code", ref(id_of("vat_code", "V21"))}}));
    auto saved = books.commit_answer(std::move(w));
    EXPECT_TRUE(saved) << body(saved.error());
    return id;
  }
  // The entry of the document and whether another entry reverses it.
  bool entry_reversed(std::string_view table, std::uint64_t document) {
    const Value entry = books.cell_of(table, document, "entry");
    if (!entry.is<Value::Reference>()) return false;
    return !books.ids_where("entry", "reversal_of", entry).empty();
  }

  Books books{MODULES, product_release_text()};
  std::uint64_t client = 0, supplier = 0;
};

// A posted document leaves its state only forward: to the states its payments settle, or
// to "void" with its entry reversed, for sales as for purchases. Back to the draft state
// its entry would stay booked under a document open to change; out of "void" it would
// count again with its entry reversed.
TEST_F(ShippedBooks, APostedDocumentLeavesItsStateOnlyForward) {
  struct Case {
    const DocumentFamily* family;
    const char* from;
    const char* to;
    std::string answer;  // "" when accepted
    const char* state_after;
    bool reversed;
  };
  const Case cases[] = {
      {&SALES_FAMILY, "sent", "draft", state_body("sent"), "sent", false},
      {&SALES_FAMILY, "sent", "accepted", state_body("sent"), "sent", false},
      {&SALES_FAMILY, "sent", "void", "", "void", true},
      {&SALES_FAMILY, "sent", "paid", "", "sent", false},  // nothing paid: the payments set it back
      {&SALES_FAMILY, "void", "sent", state_body("void"), "void", true},
      {&SALES_FAMILY, "void", "draft", state_body("void"), "void", true},
      {&SALES_FAMILY, "draft", "sent", "", "sent", false},
      {&PURCHASE_FAMILY, "open", "new", state_body("open"), "open", false},
      {&PURCHASE_FAMILY, "open", "void", "", "void", true},
      {&PURCHASE_FAMILY, "void", "open", state_body("void"), "void", true},
  };
  for (const Case& c : cases) {
    const std::string_view table = c.family->document_table;
    SCOPED_TRACE(std::string(table) + " " + c.from + " to " + c.to);
    const bool voided_first = std::string_view(c.from) == "void";
    const std::uint64_t id = document(*c.family, voided_first ? c.family->posted_state : c.from);
    if (voided_first) { ASSERT_TRUE(books.change(table, id, {{"state", books.choice(table, "state", "void")}})); }
    const std::size_t entries = books.rows("entry").size();
    auto answer = books.change(table, id, {{"state", books.choice(table, "state", c.to)}});
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer);
    EXPECT_EQ(books.choice_of(table, id, "state"), c.state_after);
    EXPECT_EQ(entry_reversed(table, id), c.reversed);
    // A refusal books nothing; the void books the reversal, and only once.
    const std::size_t booked = books.rows("entry").size() - entries;
    const bool reverses_now = c.answer.empty() && std::string_view(c.to) == "void";
    const bool posts_now = c.answer.empty() && std::string_view(c.from) == c.family->draft_state;
    EXPECT_EQ(booked, reverses_now || posts_now ? 1u : 0u);
  }
}

// A voided sales invoice weighs nothing in the ledger: its receivable, revenue and VAT
// are booked back on its own date.
TEST_F(ShippedBooks, AVoidedSalesInvoiceIsBookedBack) {
  const std::uint64_t invoice = document(SALES_FAMILY, "sent");
  ASSERT_TRUE(books.change("sales_document", invoice, {{"state", books.choice("sales_document", "state", "void")}}));
  const std::uint64_t entry = books.cell_of("sales_document", invoice, "entry").get<Value::Reference>().id;
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
  std::map<std::uint64_t, i128> balances;
  for (const Row& row : books.rows("ledger_line"))
    balances[books.cell_of("ledger_line", row.id, "account").get<Value::Reference>().id] +=
        cell_decimal(books.cell_of("ledger_line", row.id, "amount"));
  for (const auto& [account, balance] : balances) EXPECT_EQ(balance, 0) << account;
  const std::vector<std::uint64_t> reversal = books.ids_where("entry", "reversal_of", ref(entry));
  ASSERT_EQ(reversal.size(), 1u);
  EXPECT_EQ(books.cell_of("entry", reversal[0], "date"), day("2026-03-02"));
  EXPECT_EQ(money(books.cell_of("sales_document", invoice, "open")), "0.00");
}

// A document voided after its month was closed is booked back on the first open day after
// it, not refused for the closed month.
TEST_F(ShippedBooks, AVoidAfterItsMonthClosedIsBookedBackInTheFirstOpenDay) {
  const std::uint64_t invoice = document(SALES_FAMILY, "sent");
  books.close_where("period", "period", period(2026, 3));
  auto voided = books.change("sales_document", invoice, {{"state", books.choice("sales_document", "state", "void")}});
  ASSERT_TRUE(voided) << body(voided.error());
  const Value entry = books.cell_of("sales_document", invoice, "entry");
  const std::vector<std::uint64_t> reversal = books.ids_where("entry", "reversal_of", entry);
  ASSERT_EQ(reversal.size(), 1u);
  EXPECT_EQ(books.cell_of("entry", reversal[0], "date"), day("2026-04-01"));
}

// A document's totals sum lines that each hold their amount: two lines of 9 * 10^35 net,
// or one of 1.5 * 10^36 with 21 % VAT on it, leave the range on the total concerned, and
// the commit is refused rather than storing a wrapped total, for sales as for purchases.
TEST_F(ShippedBooks, DocumentTotalsBeyondTheRangeRefuseTheCommit) {
  struct Case {
    const DocumentFamily* family;
    int lines;
    const char* price;
    const char* column;
  };
  const Case cases[] = {
      {&SALES_FAMILY, 2, "9000000000000000", "net"},
      {&SALES_FAMILY, 1, "15000000000000000", "gross"},
      {&PURCHASE_FAMILY, 2, "9000000000000000", "net"},
      {&PURCHASE_FAMILY, 1, "15000000000000000", "gross"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family->document_table) + " " + c.column);
    FoundTable documents = books.table(c.family->document_table);
    FoundTable lines = books.table(c.family->line_table);
    auto w = books.write();
    const std::uint64_t id = add_row(
        w, documents.number,
        make_row(documents.table,
                 {{"state", books.choice(c.family->document_table, "state", c.family->draft_state)},
                  {c.family->is_sales() ? "client" : "supplier", ref(c.family->is_sales() ? client : supplier)},
                  {"date", day("2026-03-02")}}));
    for (int i = 0; i < c.lines; ++i)
      add_row(w, lines.number, make_row(lines.table, {{"document", ref(id)}, {"description", text("Meel")},
                                                      {"quantity", quantity("100000000000000000000")},
                                                      {"price", price(c.price)},
                                                      {"vat_code", ref(id_of("vat_code", "V21"))}}));
    auto refused = books.commit_answer(std::move(w));
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), invalid_body(c.column, "too large", "Amount"));
  }
}

// Invoicing a dossier's sessions to the client and a second party: the sessions are
// linked to an invoice line whatever the split, so a second call finds nothing; a share
// outside 0 to 1 is refused before anything is written.
TEST_F(ShippedBooks, DossierSessionsAreInvoicedOnceWhateverTheSplit) {
  const std::uint64_t insurer = books.insert("relation", {{"name", text("Verzekeraar")}});
  const std::uint64_t practitioner = books.insert("relation", {{"name", text("Praktijk")}});
  const std::uint64_t consult = books.insert("product", {{"name", text("Consult")}, {"sales_price", price("80")},
                                                         {"vat_code", ref(id_of("vat_code", "V21"))}});
  const std::string params = R"({"product": )" + std::to_string(consult) + "}";
  struct Case {
    const char* share;  // nullptr: no client_share
    bool second_party;
    std::string answer;  // "" when done
    std::vector<std::string> invoiced;  // "party price" per line made
    const char* linked_to;  // the party whose line the sessions point at
  };
  const std::string out_of_range = invalid_body("client_share", "a share from 0 to 1");
  const Case cases[] = {
      {nullptr, false, "", {"client 80.00"}, "client"},
      {"0.25", true, "", {"client 20.00", "second 60.00"}, "client"},
      {"1", true, "", {"client 80.00"}, "client"},
      {"0", true, "", {"second 80.00"}, "second"},
      {nullptr, true, "", {"second 80.00"}, "second"},
      {"-0.10", true, out_of_range, {}, nullptr},
      {"1.50", true, out_of_range, {}, nullptr},
      {"1.50", false, "", {"client 80.00"}, "client"},  // without a second party the client pays all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.share ? c.share : "no share") + (c.second_party ? " with" : " without") +
                 " a second party");
    const std::uint64_t dossier =
        books.insert("dossier", {{"client", ref(client)}, {"practitioner", ref(practitioner)},
                                 {"opened", day("2026-03-01")},
                                 {"second_party", c.second_party ? ref(insurer) : Value()},
                                 {"client_share", c.share ? percentage(c.share) : Value()}});
    std::vector<std::uint64_t> sessions;
    for (std::int64_t minutes : {45, 15})
      sessions.push_back(books.insert("dossier_entry", {{"dossier", ref(dossier)},
                                                        {"kind", books.choice("dossier_entry", "kind", "session")},
                                                        {"date", day("2026-03-01")},
                                                        {"practitioner", ref(practitioner)},
                                                        {"duration", Value::Duration{minutes * 60}}}));
    const std::vector<std::uint64_t> lines_before = books.ids_of("sales_line");
    auto answer = books.run("invoice_parties", dossier, params);
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer);

    std::vector<std::string> invoiced;
    std::map<std::uint64_t, std::string> party_of_line;
    for (std::uint64_t line : books.ids_of("sales_line")) {
      if (std::find(lines_before.begin(), lines_before.end(), line) != lines_before.end()) continue;
      const std::uint64_t made = books.cell_of("sales_line", line, "document").get<Value::Reference>().id;
      const Value party = books.cell_of("sales_document", made, "client");
      party_of_line[line] = party == ref(client) ? "client" : party == ref(insurer) ? "second" : "?";
      invoiced.push_back(party_of_line[line] + " " + money(rescaled_price(books.cell_of("sales_line", line, "price"))));
    }
    EXPECT_EQ(invoiced, c.invoiced);
    for (std::uint64_t session : sessions) {
      const Value linked = books.cell_of("dossier_entry", session, "invoice_line");
      EXPECT_EQ(linked.is_null() ? "" : party_of_line[linked.get<Value::Reference>().id],
                c.linked_to ? c.linked_to : "");
    }
    if (c.answer.empty()) {
      auto again = books.run("invoice_parties", dossier, params);
      ASSERT_FALSE(again);
      EXPECT_EQ(body(again.error()), state_body("nothing to invoice"));
    }
  }
}

}  // namespace
}  // namespace tarnivel
