// The trial balance, the VAT return and the ledger card over the release that ships read
// the booked ledger's sums from the indexes of the lines; with those indexes dropped they
// read every line. Both ways answer alike: drafts count nowhere, a debit and a credit on
// one account stay apart, an account moved only by a draft is not listed.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/reports/booked_sums.h"
#include "release/release_fixture.h"
#include "release/shipped_rows.h"

namespace tarnivel::report_indexes_test {
namespace {

using namespace ledger_test;

// Lays the product release's shipped accounts, journals and VAT codes into the books, so the tests
// look these rows up by code instead of making them. If the rows cannot be added, the constructor
// throws and the test ends there, before lookups and bookings fail one after another.
struct ShippedLedger : Books {
  ShippedLedger() : Books(MODULES, release_test::product_release_text()) {
    settings({{"name", text("Bakkerij")}});
    auto shipped = add_shipped_rows(release, SealingKey{}, *engine, "nl", false, std::nullopt, {});
    if (!shipped) throw std::runtime_error(shipped.error());
  }

  // Scans the table for the row with this code and gives its id. An unknown code throws with the
  // table and code in the message, so a renamed shipped row is reported by name and never turns
  // into a booking on a wrong id.
  std::uint64_t coded(std::string_view table_name, std::string_view code_text) {
    for (const Row& row : rows(table_name))
      if (cell_of(table_name, row.id, "code") == code(code_text)) return row.id;
    throw std::runtime_error("no " + std::string(table_name) + " " + std::string(code_text));
  }

  // A draft entry whose lines carry VAT codes, written as a client would.
  void draft(std::uint64_t journal_id, std::string_view date, std::vector<EntryLine> lines) {
    FoundTable entries = table("entry");
    FoundTable ledger_lines = table("ledger_line");
    auto w = write();
    // The entry gets a journal and a date and nothing that marks it as booked. Its id is known
    // before the commit, so the lines can refer to it and land in the same write.
    std::uint64_t id = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(journal_id)},
                                                                           {"date", day(date)}}));
    // VAT code and VAT amount are optional apart from each other; an absent one is stored as a
    // null cell, not as 0.
    for (const EntryLine& l : lines)
      add_row(w, ledger_lines.number,
              make_row(ledger_lines.table, {{"entry", ref(id)}, {"account", ref(l.account)}, {"amount", cents(l.amount)},
                                            {"vat_code", l.vat_code ? ref(*l.vat_code) : Value()},
                                            {"vat_amount", l.vat_amount ? cents(*l.vat_amount) : Value()}}));
    // A refused commit is recorded as a failure but does not stop the test, so later checks may
    // then fail as well; the first message holds the cause.
    auto committed = commit(std::move(w));
    if (!committed) ADD_FAILURE() << engine_error_text(committed.error(), &release.tables);
  }

  // Gives the rows as text, or the refusal's body in their place, so that one string comparison
  // covers both outcomes. Columns and marks are left out of the comparison.
  std::string answer(std::string_view name, std::string_view params) {
    auto answered = report(name, params);
    return answered ? boost::json::serialize(answered->at("rows")) : render_error_body(answered.error());
  }
};

// VAT takes the sign of its line in the bookings below: a sale of 100.00 is -10000 with VAT -2100,
// a cost of 200.00 is 20000 with VAT 4200.
EntryLine vat_line(std::uint64_t account, i128 amount, std::uint64_t vat_code, i128 vat) {
  EntryLine l = line(account, amount);
  l.vat_code = vat_code;
  l.vat_amount = vat;
  return l;
}

TEST(ReportIndexes, TheShippedReleaseCarriesTheIndexesTheReportsRead) {
  ShippedLedger books;
  auto reader = begin_read(*books.engine, system_context());
  auto booked = booked_indexes(reader);
  ASSERT_TRUE(booked);
  using Kind = ColumnType::Kind;
  const Table& lines = booked->lines.table;
  // The order of the key columns is part of what is asked for. The amount is a key column of
  // movement, which keeps a debit and a credit on one account in one period apart; the other
  // amount indexes name it as a separate last argument.
  const IndexColumn movement[] = {{"period", Kind::Period}, {"account", Kind::Reference}, {"amount", Kind::Amount}};
  const IndexColumn balance[] = {{"account", Kind::Reference}, {"period", Kind::Period}};
  const IndexColumn card[] = {{"account", Kind::Reference}, {"date", Kind::Date}};
  const IndexColumn vat[] = {{"period", Kind::Period}, {"vat_code", Kind::Reference}};
  EXPECT_TRUE(readable_index(reader, lines, "movement", movement));
  EXPECT_TRUE(readable_index(reader, lines, "balance", balance, IndexColumn{"amount", Kind::Amount}));
  EXPECT_TRUE(readable_index(reader, lines, "card", card));
  EXPECT_TRUE(readable_index(reader, lines, "card_balance", card, IndexColumn{"amount", Kind::Amount}));
  EXPECT_TRUE(readable_index(reader, lines, "vat_turnover", vat, IndexColumn{"amount", Kind::Amount}));
  EXPECT_TRUE(readable_index(reader, lines, "vat_amount", vat, IndexColumn{"vat_amount", Kind::Amount}));
  // An index of another kind, or over other columns, does not stand for the lines.
  EXPECT_FALSE(readable_index(reader, lines, "balance", balance));
  // Both lists begin with the account, but card goes on with the date and not the period, so
  // agreeing on the first column is not enough.
  EXPECT_FALSE(readable_index(reader, lines, "card", balance));
}

TEST(ReportIndexes, TheIndexesAnswerAsTheLinesDo) {
  ShippedLedger books;
  const std::uint64_t bank = books.coded("ledger_account", "1100");
  const std::uint64_t capital = books.coded("ledger_account", "0900");
  const std::uint64_t debtors = books.coded("ledger_account", "1300");
  const std::uint64_t payable = books.coded("ledger_account", "1800");
  const std::uint64_t receivable = books.coded("ledger_account", "1810");
  const std::uint64_t revenue = books.coded("ledger_account", "8000");
  const std::uint64_t reduced = books.coded("ledger_account", "8010");
  const std::uint64_t costs = books.coded("ledger_account", "4500");
  const std::uint64_t charges = books.coded("ledger_account", "4600");
  const std::uint64_t memorial = books.coded("journal", "MEM");
  const std::uint64_t v21 = books.coded("vat_code", "V21");
  const std::uint64_t i21 = books.coded("vat_code", "I21");
  const std::uint64_t iim = books.coded("vat_code", "IIM");

  auto booked = [&](std::string_view date, std::vector<EntryLine> lines) {
    auto id = books.book(memorial, date, std::move(lines));
    if (!id) ADD_FAILURE() << body(id.error());
  };
  // The two entries of 2025 give the bank an opening of 1000.00 + 500.00 = 1500.00 for spans that
  // start in January 2026.
  booked("2025-06-10", {line(bank, 100000), line(capital, -100000)});
  booked("2025-11-01", {line(bank, 50000), line(revenue, -50000)});
  booked("2026-01-15", {line(debtors, 12100), vat_line(revenue, -10000, v21, -2100), line(payable, -2100)});
  // Over 2026 the bank is debited 121.00 + 50.00 + 10.00 = 181.00 and credited 20.00 + 242.00 +
  // 100.00 = 362.00, so it ends at 1500.00 + 181.00 - 362.00 = 1319.00.
  booked("2026-02-10", {line(bank, 12100), line(debtors, -12100)});
  // The bank stands on both sides of one entry: 50.00 must reach the debit column and 20.00 the
  // credit column, not a net 30.00.
  booked("2026-02-11", {line(bank, 5000), line(bank, -2000), line(capital, -3000)});
  // The charges line has amount 0 and carries one cent of VAT, so the account has a booked line
  // without a debit or a credit.
  booked("2026-02-12", {vat_line(charges, 0, iim, 1), line(bank, 1000), line(capital, -1000)});
  booked("2026-03-05", {vat_line(costs, 20000, i21, 4200), line(receivable, 4200), line(bank, -24200)});
  booked("2026-03-06", {vat_line(costs, 10000, iim, 2100), line(receivable, 2100), line(payable, -2100),
                        line(bank, -10000)});
  // Drafts, before and within the spans, one the only movement of its revenue account.
  books.draft(memorial, "2026-01-20", {vat_line(revenue, -77700, v21, -16317), line(payable, -16317),
                                       line(debtors, 94017)});
  books.draft(memorial, "2026-03-07", {vat_line(reduced, -5500, v21, -1155), line(bank, 6655), line(payable, -1155)});

  struct Call {
    const char* report;
    std::string params;
  };
  const auto card = [](std::uint64_t account, const char* more) {
    return "{\"account\": " + std::to_string(account) + more + "}";
  };
  // Positions matter: the checks below take call 2 as the trial balance of the year and call 6 as
  // its VAT return. New calls belong at the end, or those numbers must move along.
  const std::vector<Call> calls = {
      {"trial_balance", "{}"},
      {"trial_balance", R"({"from": "2026-02", "to": "2026-03"})"},
      {"trial_balance", R"({"from": "2026-01", "to": "2026-12"})"},
      {"trial_balance", R"({"to": "2026-01"})"},
      {"trial_balance", R"({"from": "2026-03"})"},
      {"trial_balance", R"({"from": "2027-01", "to": "2026-01"})"},
      {"vat_return", R"({"from": "2026-01", "to": "2026-12"})"},
      {"vat_return", R"({"from": "2026-03", "to": "2026-03"})"},
      {"ledger_card", card(bank, "")},
      {"ledger_card", card(bank, R"(, "from": "2026-02-11", "to": "2026-03-05")")},
      {"ledger_card", card(revenue, R"(, "from": "2026-01-16")")},
      {"ledger_card", card(debtors, R"(, "to": "2026-01-31")")},
      {"ledger_card", card(reduced, R"(, "from": "2026-01-01")")},
  };
  // These answers must be collected before the indexes are dropped, as they are the expectation
  // for the second round.
  std::vector<std::string> from_indexes;
  for (const Call& call : calls) {
    from_indexes.push_back(books.answer(call.report, call.params));
    SCOPED_TRACE(std::string(call.report) + " " + call.params + ": " + from_indexes.back());
    // 777.00 is the draft's revenue; finding it would mean that an unbooked line was counted.
    EXPECT_EQ(from_indexes.back().find("777.00"), std::string::npos);
    EXPECT_EQ(from_indexes.back().find("error"), std::string::npos);
  }
  // The year's trial balance: the bank's debit and credit of one entry apart, the
  // charges listed for their zero line, the reduced revenue of the draft not at all.
  EXPECT_NE(from_indexes[2].find(R"(["1100","Bank","1500.00","181.00","362.00","Debit","1319.00"])"),
            std::string::npos);
  EXPECT_NE(from_indexes[2].find(R"(["4600","Bankkosten",null,null,null,"Debit","0.00"])"), std::string::npos)
      << from_indexes[2];
  // Account 8010 is moved by the March draft alone, so its code must be missing altogether, not
  // listed with zeros.
  EXPECT_EQ(from_indexes[2].find("8010"), std::string::npos);
  // The year's VAT: box 1a holds the sale, not the draft's.
  EXPECT_NE(from_indexes[6].find(R"("100.00","21.00"])"), std::string::npos);

  {
    auto w = books.write();
    // Four indexes on the lines and the state index of the entries go in a single write, so the
    // second round meets the schema with the whole set gone.
    for (const char* index : {"movement", "card_balance", "vat_turnover", "vat_amount"})
      w.alter_schema(SchemaChange{SchemaChange::DropIndex{"ledger_line", index}});
    w.alter_schema(SchemaChange{SchemaChange::DropIndex{"entry", "state"}});
    auto done = books.commit_answer(std::move(w));
    ASSERT_TRUE(done) << body(done.error());
  }
  // The books hold the same lines as before, so a difference in text comes from the way the sums
  // are read.
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(books.answer(calls[i].report, calls[i].params), from_indexes[i]) << calls[i].report << " " << calls[i].params;
}

}  // namespace
}  // namespace tarnivel::report_indexes_test
