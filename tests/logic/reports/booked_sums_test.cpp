/*
 * Books small sets of entries in an in-test administration and reads them back as booked lines,
 * booked entry ids and ledger accounts. The entry's state decides whether its lines count, so the
 * tests move entries between provisional, final and reversed and compare the lines as one string.
 * Further cases empty cells, restrict a column by role or hide parts of the schema, to tell an
 * empty answer from an error.
 */
#include "logic/reports/booked_sums.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::booked_sums_test {
namespace {

using namespace report_test;

// The inherited constructors let a test pass its own release text, and the member initialisers
// below still run after the base is built. They run in declaration order, so bank becomes account
// 1 and sales account 2, the ids the expected strings spell out.
struct Ledger : ReportBooks {
  using ReportBooks::ReportBooks;
  std::uint64_t bank = account("1100", "Bank", "balance", "debit");
  std::uint64_t sales = account("8000", "Sales", "result", "credit");
  std::uint64_t memorial = journal("MEM", "Memorial");

  std::vector<BookedLine> lines(TransactionContext context = system_context()) {
    auto read = read_booked_lines(begin_read(*engine, context));
    // A failed read marks the test as failed and still returns an empty list, so a test that
    // expects no lines cannot pass on an error.
    if (!read) ADD_FAILURE() << body(read.error());
    return read.value_or(std::vector<BookedLine>{});
  }
};

// Keeps the order of the lines and ends each with a space, the last one too. Amounts are in
// hundredths: 15.00 on account 1 in April 2026 reads "1@2026-04:1500 ".
std::string describe(const std::vector<BookedLine>& lines) {
  std::string out;
  for (const BookedLine& l : lines)
    out += std::to_string(l.account) + "@" + format_period(l.period.year, l.period.number) + ":" +
           std::to_string(static_cast<long long>(l.amount)) + " ";
  return out;
}

TEST(BookedLines, OnlyFinalAndReversedEntriesCount) {
  Ledger books;
  std::uint64_t draft = books.provisional(books.memorial, "2026-03-05", {{books.bank, 700}, {books.sales, -700}});
  std::uint64_t final_entry = books.booked(books.memorial, "2026-04-02", {line(books.bank, 1500), line(books.sales, -1500)});
  EXPECT_EQ(describe(books.lines()), "1@2026-04:1500 2@2026-04:-1500 ");
  EXPECT_EQ(booked_entry_ids(begin_read(*books.engine, system_context())), (std::set<std::uint64_t>{final_entry}));

  // Reversed: both the entry and its reversal count.
  auto w = books.write();
  // The reversal is dated in April as well, so its two lines land in the same period with opposite
  // signs: 1500 and -1500 for the bank, a net of zero from four lines.
  ASSERT_TRUE(reverse_entry(w, final_entry, day_number("2026-04-03")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.choice_of("entry", final_entry, "state"), "reversed");
  EXPECT_EQ(describe(books.lines()), "1@2026-04:1500 2@2026-04:-1500 1@2026-04:-1500 2@2026-04:1500 ");

  // The provisional entry's lines appear once it is final.
  ASSERT_TRUE(books.change("entry", draft, {{"state", books.choice("entry", "state", "final")}}));
  EXPECT_EQ(describe(books.lines()),
            "1@2026-03:700 2@2026-03:-700 1@2026-04:1500 2@2026-04:-1500 1@2026-04:-1500 2@2026-04:1500 ");
}

TEST(BookedLines, LinesWithoutAccountOrPeriodAreLeftOutAndOddAmountsCountZero) {
  Ledger books;
  std::uint64_t entry = books.booked(books.memorial, "2026-01-10", {line(books.bank, 100), line(books.sales, -100)});
  FoundTable lines = books.table("ledger_line");
  auto w = books.write();
  for (const Row& row : w.rows_of_table(lines.number)) {
    // The two lines lose different cells: the bank line without an amount stays and counts as 0,
    // the sales line without a period disappears.
    if (cell(lines.table, row, "account") == ref(books.bank)) set_row_column(w, lines, row.id, "amount", Value());
    if (cell(lines.table, row, "account") == ref(books.sales)) set_row_column(w, lines, row.id, "period", Value());
  }
  // The guard would refuse the changed booked lines: read the transaction itself.
  auto read = read_booked_lines(w);
  ASSERT_TRUE(read);
  EXPECT_EQ(describe(*read), "1@2026-01:0 ");
  (void)entry;
}

TEST(BookedLines, ARoleThatCannotSeeTheStateSeesNothingBooked) {
  std::string tables = kReportTables;
  const std::string state = R"("state": {"type": "Enum", "values": ["provisional", "final", "reversed"], "default": "provisional"})";
  // The searched text must match the fixture's table text exactly; if it were not found, replace
  // would throw std::out_of_range.
  tables.replace(tables.find(state), state.size(),
                 R"("state": {"type": "Enum", "values": ["provisional", "final", "reversed"], "default": "provisional", "restricted": "owner"})");
  Ledger books(report_release_text(tables));
  books.booked(books.memorial, "2026-01-10", {line(books.bank, 100), line(books.sales, -100)});
  EXPECT_EQ(books.lines(caller({"owner"})).size(), 2u);
  // Staff get an empty answer and no error: a state that cannot be read counts as not booked.
  EXPECT_TRUE(books.lines(caller({"staff"})).empty());
  EXPECT_TRUE(booked_entry_ids(begin_read(*books.engine, caller({"staff"}))).empty());
}

TEST(BookedLines, MissingTablesAndColumns) {
  {
    Ledger books;
    // A hidden column of the lines is an error, whereas the hidden entry table below gives an
    // empty list. Each case has its own books because hiding lasts.
    books.hide_column("ledger_line", "period");
    auto read = read_booked_lines(begin_read(*books.engine, system_context()));
    ASSERT_FALSE(read);
    EXPECT_EQ(body(read.error()), R"({"code":"missing","params":{},"column":null})");
  }
  {
    Ledger books;
    books.booked(books.memorial, "2026-01-10", {line(books.bank, 100), line(books.sales, -100)});
    books.hide_table("entry");
    EXPECT_TRUE(books.lines().empty());  // nothing is booked without entries
    books.hide_table("ledger_account");
    EXPECT_FALSE(read_ledger_accounts(begin_read(*books.engine, system_context())));
  }
}

TEST(LedgerAccounts, ReadWhatTheStatementsNeed) {
  Ledger books;
  std::uint64_t assets = books.group("1", "Assets", "debit");
  // Inserted directly with only a name and a parent, to show the defaults: an empty code, sign 1
  // as for a debit account, and not a result account.
  std::uint64_t odd = books.insert("ledger_account", {{"name", text("No code")}, {"parent", ref(assets)}});
  auto accounts = read_ledger_accounts(begin_read(*books.engine, system_context()));
  ASSERT_TRUE(accounts);
  const StatementAccount& bank = accounts->at(books.bank);
  EXPECT_EQ(bank.code, "1100");
  EXPECT_EQ(bank.name, "Bank");
  EXPECT_EQ(bank.sign, 1);
  EXPECT_FALSE(bank.result);
  EXPECT_FALSE(bank.group);
  EXPECT_EQ(accounts->at(books.sales).sign, -1);
  EXPECT_TRUE(accounts->at(books.sales).result);
  EXPECT_TRUE(accounts->at(assets).group);
  const StatementAccount& plain = accounts->at(odd);
  EXPECT_EQ(plain.code, "");
  EXPECT_EQ(plain.name, "No code");
  EXPECT_EQ(plain.sign, 1);  // no side
  EXPECT_FALSE(plain.result);
  EXPECT_EQ(plain.parent, assets);
}

}  // namespace
}  // namespace tarnivel
