/*
 * Checks sending a divided settlement and reopening it. Sending books the settled total between
 * the advance account and the service charges, and makes a draft sales document for a party with a
 * relation whose result is not zero. Reopening removes those drafts, reverses the entry and clears
 * the references to both. The fixture writes amounts and results straight into the parties, so no
 * fill or division has to run first. Several tests then check that a refused action leaves
 * documents, entries and references as they were.
 */
#include "logic/property/service_cost_settlement_send.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/property/service_cost_settlement_fixture.h"

namespace tarnivel::service_cost_settlement_send_test {
namespace {

using namespace property_test;

// Holds the books together with the ids of the parties made so far, which the tests use to find
// each party's document.
class ServiceCostSettlementSend : public ::testing::Test {
 protected:
  SettlementBooks books;
  // Declared after the books because its initialiser uses them; members are initialised in order
  // of declaration.
  std::uint64_t charges = books.shipped_account("property.service_charges", "8150", "result", "credit");

  // A divided settlement whose parties have the amounts and results given.
  std::uint64_t divided(std::vector<std::pair<const char*, const char*>> amounts_results,
                        std::string_view kind = "costs", std::string_view end = "2025-12-31") {
    // The state is set by a plain change rather than by the dividing action, so the figures need
    // not follow from any lines. New parties are appended to the shared list: after a second call
    // the indices run on from those of the first settlement.
    const std::uint64_t id = books.settlement("2025-01-01", end, "share", kind);
    EXPECT_TRUE(books.change("period_settlement", id, {{"state", books.choice("period_settlement", "state", "divided")}}));
    for (const auto& [sum, result] : amounts_results)
      parties.push_back(books.party(id, {{"relation", ref(books.tenant("Huurder"))},
                                         {"amount", amount(sum)},
                                         {"result", amount(result)}}));
    return id;
  }
  // The default day lies after the end of a 2025 period, so an entry dated in the period and a
  // document dated on the day of sending can be told apart.
  std::expected<void, ApiError> send(std::uint64_t id, std::string_view today = "2026-02-01") {
    return books.call_on(send_settlement, today, id);
  }
  // "type date reference | quantity price account vat description" of a party's document.
  std::string document_of(std::uint64_t party) {
    // Gives "-" for a party without a document, so a test can compare both outcomes as text.
    const Value& held = books.cell_of("settlement_party", party, "document");
    if (!held.is<Value::Reference>()) return "-";
    const std::uint64_t id = held.get<Value::Reference>().id;
    FoundTable documents = books.table("sales_document");
    FoundTable lines = books.table("sales_line");
    // Dereferenced without a check: a party that refers to a document is expected to have one that
    // exists.
    const Row document = *books.row("sales_document", id);
    std::string out = std::string(*enum_choice_of(documents.table, document.values, "type")) + " " +
                      cell_words(cell(documents.table, document, "date")) + " " +
                      cell_words(cell(documents.table, document, "reference")) + " " +
                      std::string(*enum_choice_of(documents.table, document.values, "state"));
    // One part per sales line, so a document with too many or too few lines differs in the text as
    // well.
    for (const Row& line : books.rows_referring("sales_line", "document", id)) {
      const Value& vat = cell(lines.table, line, "vat_code");
      out += " | " + cell_words(cell(lines.table, line, "quantity")) + " " +
             cell_words(cell(lines.table, line, "price")) + " " +
             books.code_of(cell(lines.table, line, "account").get<Value::Reference>().id) + " " +
             (vat == ref(books.v21) ? "V21" : vat == ref(books.vvr) ? "VVR" : "?") + " " +
             cell_words(cell(lines.table, line, "description"));
    }
    return out;
  }
  std::vector<std::uint64_t> parties;
};

// The entry is made from the amounts, 687.60 + 557.85 + 600.00 = 1845.45, while the documents are
// made from the results. A positive result becomes an invoice, a negative one a credit note, and a
// zero result gives no document.
TEST_F(ServiceCostSettlementSend, BooksTheSettledTotalAndMakesADocumentPerPartyThatOwesOrIsOwed) {
  const std::uint64_t id = divided({{"687.60", "87.60"}, {"557.85", "-42.15"}, {"600.00", "0.00"}});
  const std::uint64_t unit = books.insert("property_unit", {{"name", text("Kade 1")}});
  // The second party's lease carries a VAT code of its own, which its document line must take
  // over; the first party has no lease and gets VVR.
  const std::uint64_t taxed = books.insert("lease", {{"unit", ref(unit)}, {"vat_code", ref(books.v21)}});
  ASSERT_TRUE(books.change("settlement_party", parties[1], {{"lease", ref(taxed)}}));
  ASSERT_TRUE(send(id));

  // The settlement must refer to its entry, and the list compared below shows that sending made
  // one entry and not one per party.
  const std::uint64_t entry = books.entry_of("period_settlement", id);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(books.entries_of("period_settlement", id), std::vector<std::uint64_t>{entry});
  EXPECT_EQ(books.entry_texts(entry), (std::vector<std::string>{"1450 1845.45", "8150 -1845.45"}));
  // On the last day of the settled period, which is open; the documents on the day sent.
  EXPECT_EQ(books.cell_of("entry", entry, "date"), day("2025-12-31"));
  EXPECT_EQ(books.cell_of("entry", entry, "description"), text("Servicekosten 2025"));
  EXPECT_EQ(document_of(parties[0]),
            "invoice 2026-02-01 AR2025-0001 draft | 1 87.60 1450 VVR Servicekosten 2025");
  // The result of -42.15 is written as quantity -1 at a price of 42.15, so the minus sits in the
  // quantity and the price stays positive.
  EXPECT_EQ(document_of(parties[1]),
            "credit_note 2026-02-01 AR2025-0001 draft | -1 42.15 1450 V21 Servicekosten 2025");
  EXPECT_EQ(document_of(parties[2]), "-");
  EXPECT_EQ(books.rows("sales_document").size(), 2u);
}

// For proceeds both entry lines change sign compared with costs. Documents are dated on the later
// of the sending day and the end of the period: here 2026-06-30 comes after 2026-02-01, while in
// the test above the sending day was the later one.
TEST_F(ServiceCostSettlementSend, ProceedsTurnTheEntryAndAFutureEndDatesTheDocuments) {
  const std::uint64_t id = divided({{"1000.00", "10.00"}}, "proceeds", "2026-06-30");
  ASSERT_TRUE(send(id));
  EXPECT_EQ(books.entry_texts(books.entry_of("period_settlement", id)),
            (std::vector<std::string>{"1450 -1000.00", "8150 1000.00"}));
  EXPECT_EQ(books.cell_of("entry", books.entry_of("period_settlement", id), "date"), day("2026-06-30"));
  // The first 19 characters cover the type, the date and the space after it.
  EXPECT_EQ(document_of(parties[0]).substr(0, 19), "invoice 2026-06-30 ");
  // A party without relation gets no document.
  const std::uint64_t nobody = books.party(id, {{"amount", amount("0.00")}, {"result", amount("5.00")}});
  ASSERT_TRUE(send(id));
  EXPECT_EQ(document_of(nobody), "-");
}

// The amounts 100.00 and -100.00 cancel, so there is nothing to book, yet both results are below
// zero and still lead to a document each.
TEST_F(ServiceCostSettlementSend, AZeroTotalBooksNothingAndNeedsNoJournal) {
  // With the general journal gone, any attempt to book an entry is refused, which shows that the
  // zero total does not try.
  ASSERT_TRUE(books.remove("journal", books.general_journal));
  const std::uint64_t id = divided({{"100.00", "-20.00"}, {"-100.00", "-30.00"}});
  ASSERT_TRUE(send(id));
  EXPECT_TRUE(books.cell_of("period_settlement", id, "entry").is_null());
  EXPECT_EQ(books.rows("sales_document").size(), 2u);
  // The same books with a total other than zero do need the journal. The count of two documents at
  // the end shows that this refusal left no document behind for the new party.
  const std::uint64_t owed = divided({{"100.00", "100.00"}});
  auto refused = send(owed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("number", "no general journal"));
  EXPECT_EQ(books.rows("sales_document").size(), 2u);
}

// The advance account is looked up first, then the account to charge on. Both are required even
// here, where the settlement has no parties and so nothing to book.
TEST_F(ServiceCostSettlementSend, AccountsAreNeededBeforeAnythingIsWritten) {
  PropertyBooks bare;
  const std::uint64_t id = bare.insert("period_settlement", {{"start", day("2025-01-01")}});
  auto no_advances = bare.call_on(send_settlement, "2026-02-01", id);
  ASSERT_FALSE(no_advances);
  EXPECT_EQ(body(no_advances.error()), invalid_body("number", "the settings name no settlement_advance_account"));
  const std::uint64_t held = bare.account("1450", "balance", "credit");
  // These books were not given the service charges account, so the revenue account from the
  // settings would take its place; emptying that as well leaves no account to charge on.
  bare.settings({{"settlement_advance_account", ref(held)}, {"revenue_account", Value()}});
  auto no_charges = bare.call_on(send_settlement, "2026-02-01", id);
  ASSERT_FALSE(no_charges);
  EXPECT_EQ(body(no_charges.error()), invalid_body("number", "no account to charge on"));
  // With the revenue account back the same call succeeds, which shows that it serves as the
  // fallback.
  bare.settings({{"revenue_account", ref(bare.revenue)}});
  EXPECT_TRUE(bare.call_on(send_settlement, "2026-02-01", id));
  // Both accounts are in place by now, so the refusal can only come from the settlement itself.
  auto missing = bare.call_on(send_settlement, "2026-02-01", 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

// Goes through sending, reopening, reopening once more, and sending again with a reversal by hand
// before the last reopening. Each step starts from the rows the previous one left, so their order
// matters.
TEST_F(ServiceCostSettlementSend, ReopeningTakesBackDraftDocumentsAndTheEntry) {
  const std::uint64_t id = divided({{"300.00", "87.60"}, {"300.00", "-42.15"}, {"300.00", "0.00"}});
  ASSERT_TRUE(send(id));
  const std::uint64_t entry = books.entry_of("period_settlement", id);
  const std::size_t lines_before = books.rows("sales_line").size();
  // Two lines for three parties, since the result of 0.00 makes no document.
  ASSERT_EQ(lines_before, 2u);
  ASSERT_TRUE(books.call_on(reopen_settlement, "2026-02-03", id));
  EXPECT_TRUE(books.rows("sales_document").empty());
  EXPECT_TRUE(books.rows("sales_line").empty());
  for (std::uint64_t party : parties) EXPECT_TRUE(books.cell_of("settlement_party", party, "document").is_null());
  EXPECT_TRUE(books.cell_of("period_settlement", id, "entry").is_null());
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
  FoundTable entries = books.table("entry");
  std::vector<Row> reversals;
  // The reversal is a separate entry that points at the original, so it is found by that reference
  // and must occur once.
  for (const Row& row : books.rows("entry"))
    if (cell(entries.table, row, "reversal_of") == ref(entry)) reversals.push_back(row);
  ASSERT_EQ(reversals.size(), 1u);
  // Booked back on the entry's own date, which is open.
  EXPECT_EQ(cell(entries.table, reversals[0], "date"), day("2025-12-31"));
  // The parties' figures stay; a settlement that was never sent reopens without change.
  EXPECT_EQ(books.cell_of("settlement_party", parties[0], "result"), amount("87.60"));
  ASSERT_TRUE(books.call_on(reopen_settlement, "2026-02-04", id));
  // The original and its reversal; a second reopening that reversed again would make a third.
  EXPECT_EQ(books.rows("entry").size(), 2u);

  // An entry reversed by hand is not reversed again, yet the reference goes.
  ASSERT_TRUE(send(id));
  // Reopening cleared the first reference, so this is the entry made by the second sending.
  const std::uint64_t second = books.entry_of("period_settlement", id);
  {
    auto w = books.write();
    ASSERT_TRUE(reverse_entry(w, second, day_number("2026-02-05")));
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  }
  // Counted after the reversal by hand, so that reversal is already included and the number must
  // stay the same through the reopening.
  const std::size_t entries_before = books.rows("entry").size();
  ASSERT_TRUE(books.call_on(reopen_settlement, "2026-02-06", id));
  EXPECT_EQ(books.rows("entry").size(), entries_before);
  EXPECT_TRUE(books.cell_of("period_settlement", id, "entry").is_null());
  for (std::uint64_t party : parties) EXPECT_TRUE(books.cell_of("settlement_party", party, "document").is_null());
}

// An entry that cannot be booked, or reversed, fails the action whole: a settlement
// is not sent without its entry, nor reopened with its entry left standing. Here a later
// release has hidden the ledger lines.
TEST_F(ServiceCostSettlementSend, AnEntryThatCannotBeBookedOrReversedFailsTheAction) {
  const std::uint64_t sent = divided({{"300.00", "87.60"}, {"300.00", "-42.15"}});
  // Sent while the ledger lines are still visible, since the reopening case needs an entry that
  // was really booked.
  ASSERT_TRUE(send(sent));
  const std::uint64_t entry = books.entry_of("period_settlement", sent);
  // Prepared before the table is hidden as well, so that the sending is the step that fails and
  // not the setup.
  const std::uint64_t unsent = divided({{"100.00", "10.00"}});
  {
    auto w = books.write();
    w.alter_schema(SchemaChange{SchemaChange::HideTable{"ledger_line"}});
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  }
  // Counted after the setup and before either action runs, as the baseline for the checks that
  // nothing was written.
  const std::size_t documents = books.rows("sales_document").size();
  const std::size_t entries = books.rows("entry").size();
  struct Case {
    const char* what;
    // Kept as a function so that the action runs inside the loop and not while the table of cases
    // is built.
    std::function<std::expected<void, ApiError>()> action;
    std::string answer;
  };
  const Case cases[] = {
      {"send", [&] { return send(unsent); }, R"({"code":"missing","params":{},"column":"entry"})"},
      {"reopen", [&] { return books.call_on(reopen_settlement, "2026-02-03", sent); },
       invalid_body("entry", "the entry cannot be reversed")},
  };
  for (const Case& c : cases) {
    auto answer = c.action();
    // Success turns into an empty text, so an action that unexpectedly passes is reported as a
    // difference and its error is not read.
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer) << c.what;
  }
  // Nothing of either was written.
  EXPECT_EQ(books.rows("sales_document").size(), documents);
  EXPECT_EQ(books.rows("entry").size(), entries);
  EXPECT_EQ(books.entry_of("period_settlement", sent), entry);
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "final");
  EXPECT_TRUE(books.cell_of("period_settlement", unsent, "entry").is_null());
  // The list holds the parties of both settlements: the two of the sent one must keep their
  // documents, the one of the unsent settlement must have none.
  for (std::uint64_t party : parties) {
    const bool of_sent = books.cell_of("settlement_party", party, "settlement") == ref(sent);
    EXPECT_EQ(books.cell_of("settlement_party", party, "document").is<Value::Reference>(), of_sent);
  }
}

// One document out of three is enough to refuse the reopening. It is the middle one that leaves
// the drafts, so documents handled before or after it would be missed if they had been removed.
// The answer names "sent" whether the document is sent, paid or void.
TEST_F(ServiceCostSettlementSend, ReopeningIsRefusedWholeOnceADocumentLeftTheDrafts) {
  for (const char* state : {"sent", "paid", "void"}) {
    SCOPED_TRACE(state);
    // The rounds share one set of books and one list; without clearing it, the second party would
    // still be that of the first round.
    parties.clear();
    const std::uint64_t id = divided({{"300.00", "87.60"}, {"300.00", "-42.15"}, {"300.00", "12.00"}});
    ASSERT_TRUE(send(id));
    const std::uint64_t document =
        books.cell_of("settlement_party", parties[1], "document").get<Value::Reference>().id;
    ASSERT_TRUE(books.change("sales_document", document, {{"state", books.choice("sales_document", "state", state)}}));
    auto refused = books.call_on(reopen_settlement, "2026-02-03", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), state_body("sent"));
    for (std::uint64_t party : parties)
      EXPECT_TRUE(books.cell_of("settlement_party", party, "document").is<Value::Reference>());
    // The entry must stay referenced too, so a refusal does not leave the settlement half
    // reopened.
    EXPECT_FALSE(books.cell_of("period_settlement", id, "entry").is_null());
  }
}

}  // namespace
}  // namespace tarnivel
