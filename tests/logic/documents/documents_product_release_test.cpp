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

}  // namespace
}  // namespace tarnivel
