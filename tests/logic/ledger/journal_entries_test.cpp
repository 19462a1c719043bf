/*
 * Checks booking, reversing and looking up in the ledger, by working in a write transaction of
 * Books and comparing the rows before and after the commit. book_entry and reverse_entry add rows
 * to the transaction they are handed and give the new entry's id, or nothing when they cannot
 * book, in which case the transaction must still be empty. The caller then moves the transaction
 * into commit_answer, which numbers the entry, settles the period of the entry and its lines, and
 * may refuse. The last tests cover the questions asked of stored or pending rows: whether a change
 * is a plain reversal, what a setting refers to and which VAT percentage holds on a date.
 */
#include "logic/ledger/journal_entries.h"

#include <gtest/gtest.h>

#include <array>

#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::journal_entries_test {
namespace {

using namespace ledger_test;

struct LineView {
  std::int64_t position;
  std::uint64_t account;
  i128 amount;
  // Lets whole vectors of lines be compared in one EXPECT_EQ.
  bool operator==(const LineView&) const = default;
};

// The lines of an entry in id order: position, account and amount.
std::vector<LineView> lines_of(Books& books, std::uint64_t entry) {
  FoundTable t = books.table("ledger_line");
  std::vector<LineView> out;
  for (const Row& row : books.rows("ledger_line")) {
    if (cell(t.table, row, "entry") != ref(entry)) continue;
    // A line without a position shows as -1, which matches no expected line, as those count from
    // 1. The account has no such fallback, so the entry's lines must have one.
    const auto* position = cell(t.table, row, "position").get_if<Value::Integer>();
    out.push_back({position ? position->value : -1, cell(t.table, row, "account").get<Value::Reference>().id,
                   cell_decimal(cell(t.table, row, "amount"))});
  }
  return out;
}

TEST(BookEntry, WritesTheEntryAndItsLinesAsFinal) {
  Books books;
  std::uint64_t bank = books.account("1100", "balance");
  std::uint64_t sales = books.account("8000", "result", "credit");
  std::uint64_t vat = books.account("1600", "balance", "credit");
  std::uint64_t relation = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t vat_code = books.insert("vat_code", {{"code", code("V21")}});
  std::uint64_t memorial = books.journal("MEM");

  auto w = books.write();
  std::vector<EntryLine> lines;
  // Amounts are in cents. 1210 and -1210 cancel out; the VAT line has amount 0 and carries its
  // -210 apart, so it does not disturb the balance.
  lines.push_back(line(bank, 1210));
  lines.push_back(line(sales, 0));  // dropped: nothing on it
  EntryLine vat_only = line(vat, 0);
  vat_only.vat_code = vat_code;
  vat_only.vat_amount = -210;  // kept: it carries VAT
  lines.push_back(std::move(vat_only));
  // A VAT amount that is present but zero counts the same as none: the line goes.
  EntryLine zero_vat = line(vat, 0);
  zero_vat.vat_amount = 0;  // dropped
  lines.push_back(std::move(zero_vat));
  EntryLine with_text = line(sales, -1210);
  with_text.description = text("consulting");
  lines.push_back(std::move(with_text));
  // Relation and document are given once for the whole entry and end up on each line that is kept,
  // as the loop below checks.
  auto entry = book_entry(w, memorial, day_number("2026-03-05"), text("invoice 7"),
                          Value::AnyReference{books.table("relation").number, relation}, ref(relation), text("F7"),
                          std::move(lines));
  ASSERT_TRUE(entry);

  // Before the commit: final, with no number and the period the commit will give it.
  FoundTable entries = books.table("entry");
  // Read through the open transaction, because commit_answer takes w over and may change what was
  // booked.
  auto stored = w.get_row(entries.number, *entry);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(is_choice(entries.table, stored->values, "state", "final"));
  EXPECT_TRUE(cell(entries.table, *stored, "number").is_null());
  EXPECT_EQ(period_text(cell(entries.table, *stored, "period")), "2026-03");
  ASSERT_TRUE(books.commit_answer(std::move(w)));

  // Positions are counted over the kept lines: five were handed in, two dropped, and the rest run
  // 1, 2, 3 without a gap.
  EXPECT_EQ(lines_of(books, *entry),
            (std::vector<LineView>{{1, bank, 1210}, {2, vat, 0}, {3, sales, -1210}}));
  FoundTable t = books.table("ledger_line");
  for (const Row& row : books.rows("ledger_line")) {
    EXPECT_EQ(cell(t.table, row, "date"), day("2026-03-05"));
    EXPECT_EQ(cell(t.table, row, "relation"), ref(relation));
    EXPECT_EQ(cell(t.table, row, "document"), text("F7"));
    EXPECT_EQ(period_text(cell(t.table, row, "period")), "2026-03");
  }
  EXPECT_EQ(cell(t.table, books.rows("ledger_line")[1], "vat_amount"), cents(-210));
  EXPECT_EQ(cell(t.table, books.rows("ledger_line")[1], "vat_code"), ref(vat_code));
  EXPECT_EQ(cell(t.table, books.rows("ledger_line")[2], "description"), text("consulting"));
  // A line that was given no VAT amount stores null, not zero.
  EXPECT_TRUE(cell(t.table, books.rows("ledger_line")[0], "vat_amount").is_null());
  // The commit gave the entry its period and its number.
  EXPECT_EQ(period_text(books.cell_of("entry", *entry, "period")), "2026-03");
  // The number joins the journal's code, the year and a counter that starts at 1, padded to four
  // digits.
  EXPECT_EQ(serial(books.cell_of("entry", *entry, "number")), "MEM2026-0001");
  EXPECT_EQ(books.cell_of("entry", *entry, "description"), text("invoice 7"));
}

// The period book_entry writes is the one the commit gives the entry and its lines,
// whether the fiscal year exists or the commit opens it; where no year can be opened, it
// leaves the period to the commit, which refuses.
TEST(BookEntry, WritesThePeriodTheCommitGives) {
  // The start of the fiscal year is held twice because the setting may change between two
  // bookings, while a year already opened keeps the months it was opened with.
  struct Case {
    const char* name;
    const char* earlier;  // the date of an entry booked before, opening its year; or none
    std::int64_t start_then;  // the settings' fiscal_year_start for that entry
    std::int64_t start_now;   // and for the one booked here
    const char* date;
    const char* period;  // before and after the commit; "" for none and a refusal
  };
  // A fiscal year bears the calendar year it begins in, and the period counts months from its
  // start. With a start in July, 2025-03-10 is the ninth month of the year begun in July 2024, so
  // 2024-09; 2025-06-30 is the twelfth, 2024-12; the next day is 2025-01. In the last case 2026
  // exists from January to December, while a start in April puts 2027-02-01 in April 2026 to March
  // 2027, which overlaps it.
  const Case cases[] = {
      {"a calendar year opened by the commit", nullptr, 1, 1, "2026-03-05", "2026-03"},
      {"a year from July opened by the commit", nullptr, 7, 7, "2025-03-10", "2024-09"},
      {"the last month of a year that exists", "2024-08-01", 7, 7, "2025-06-30", "2024-12"},
      {"the first month after a year that exists", "2024-08-01", 7, 7, "2025-07-01", "2025-01"},
      {"a year that would meet the one that exists", "2026-01-15", 1, 4, "2027-02-01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New books for each case: a fiscal year opened by one case would change the outcome of the
    // next.
    Books books;
    std::uint64_t bank = books.account("1100", "balance");
    std::uint64_t sales = books.account("8000", "result", "credit");
    std::uint64_t memorial = books.journal("MEM");
    // Has to come before the earlier booking, whose commit opens its year by the setting in force
    // at that moment.
    books.settings({{"fiscal_year_start", Value(Value::Integer{c.start_then})}});
    if (c.earlier) {
      ASSERT_TRUE(books.book(memorial, c.earlier, {line(bank, 100), line(sales, -100)}));
    }
    books.settings({{"fiscal_year_start", Value(Value::Integer{c.start_now})}});

    auto w = books.write();
    auto entry = book_entry(w, memorial, day_number(c.date), Value(), Value(), Value(), Value(),
                            {line(bank, 250), line(sales, -250)});
    // Booking succeeds even where no year can be opened; the refusal comes from the commit.
    ASSERT_TRUE(entry);
    FoundTable entries = books.table("entry");
    FoundTable ledger_lines = books.table("ledger_line");
    EXPECT_EQ(period_text(cell(entries.table, *w.get_row(entries.number, *entry), "period")), c.period);
    // The pending lines are found through their references to the entry. Rows of other tables can
    // refer to an entry too, through reversal_of for one, hence the check on the table.
    for (const TableRowId& referrer : w.references_to(entries.number, *entry)) {
      if (referrer.table == ledger_lines.number) {
        EXPECT_EQ(period_text(cell(ledger_lines.table, *w.get_row(referrer.table, referrer.id), "period")), c.period);
      }
    }
    auto committed = books.commit_answer(std::move(w));
    // After a refusal there are no stored rows to compare, so the case ends here.
    if (std::string_view(c.period).empty()) {
      EXPECT_FALSE(committed);
      continue;
    }
    ASSERT_TRUE(committed) << body(committed.error());
    EXPECT_EQ(period_text(books.cell_of("entry", *entry, "period")), c.period);
    for (const Row& row : books.rows_where("ledger_line", "entry", ref(*entry)))
      EXPECT_EQ(period_text(cell(ledger_lines.table, row, "period")), c.period);
  }
}

// The period written at booking is the commit's guess, no more: an entry moved to
// another date in the same transaction takes that date's period, and so do its lines.
TEST(BookEntry, AnEntryMovedBeforeTheCommitTakesThePeriodOfItsNewDate) {
  Books books;
  std::uint64_t bank = books.account("1100", "balance");
  std::uint64_t sales = books.account("8000", "result", "credit");
  std::uint64_t memorial = books.journal("MEM");
  auto w = books.write();
  auto entry = book_entry(w, memorial, day_number("2026-03-05"), Value(), Value(), Value(), Value(),
                          {line(bank, 250), line(sales, -250)});
  ASSERT_TRUE(entry);
  // Only the entry's date is changed. Its lines were written with 2026-03-05, and the commit has
  // to carry both the new date and its period over to them.
  set_row_column(w, books.table("entry"), *entry, "date", day("2026-05-20"));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(period_text(books.cell_of("entry", *entry, "period")), "2026-05");
  FoundTable ledger_lines = books.table("ledger_line");
  const std::vector<Row> lines = books.rows_where("ledger_line", "entry", ref(*entry));
  // Guards the loop below, which would pass without checking a thing if no lines were found.
  ASSERT_EQ(lines.size(), 2u);
  for (const Row& row : lines) {
    EXPECT_EQ(period_text(cell(ledger_lines.table, row, "period")), "2026-05");
    EXPECT_EQ(cell(ledger_lines.table, row, "date"), day("2026-05-20"));
  }
}

TEST(BookEntry, AnEntryWithoutLinesIsStillWritten) {
  Books books;
  std::uint64_t bank = books.account("1100", "balance");
  // The one line has amount 0 and no VAT, so it is dropped and the entry is left with none.
  auto entry = books.book(books.journal("MEM"), "2026-01-02", {line(bank, 0)});
  ASSERT_TRUE(entry) << body(entry.error());
  EXPECT_TRUE(books.row("entry", *entry));
  EXPECT_TRUE(lines_of(books, *entry).empty());
}

TEST(BookEntry, NothingWithoutTheLedgerTables) {
  // This release has a journal and an entry table but no ledger_line.
  Books books(MODULES, R"({"version": "1.0",)" + kServerTables + R"("tables": {
    "journal": {"columns": {"code": {"type": "Code"}}},
    "entry": {"columns": {"journal": {"type": "Reference", "table": "journal"}, "date": {"type": "Date"}}}}})");
  auto w = books.write();
  // The ids 1 and 2 name no rows; the call has to give up before it uses them. The empty pending
  // list shows it did so before adding the entry, which would otherwise stand without lines.
  EXPECT_FALSE(book_entry(w, 1, 0, Value(), Value(), Value(), Value(), {line(1, 100), line(2, -100)}));
  EXPECT_TRUE(w.pending().empty());
}

// Books an entry with the lines (account, amount, relation) as they were stored.
std::uint64_t entry_with_lines(Books& books, std::uint64_t journal, std::string_view state,
                               std::vector<std::tuple<std::uint64_t, i128, Value, Value>> lines) {
  FoundTable entries = books.table("entry");
  FoundTable ledger_lines = books.table("ledger_line");
  auto w = books.write();
  // The entry goes in first because its lines refer to the id this returns.
  std::uint64_t id = add_row(w, entries.number,
                             make_row(entries.table, {{"journal", ref(journal)},
                                                      {"date", day("2026-02-01")},
                                                      {"description", text("rent")},
                                                      {"state", books.choice("entry", "state", state)}}));
  // Counts down while the rows are added, so ids and positions run in opposite order: of two lines
  // the first gets position 2, the second position 1.
  std::int64_t position = static_cast<std::int64_t>(lines.size());
  for (auto& [account, amount, relation, vat_amount] : lines)
    add_row(w, ledger_lines.number,
            make_row(ledger_lines.table, {{"entry", ref(id)}, {"position", Value::Integer{position--}},
                                          {"account", ref(account)}, {"amount", cents(amount)},
                                          {"relation", relation}, {"vat_amount", vat_amount}}));
  auto done = books.commit_answer(std::move(w));
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns an id;
  // ADD_FAILURE marks the test as failed and lets it go on.
  if (!done) ADD_FAILURE() << body(done.error());
  return id;
}

TEST(ReverseEntry, NegatesTheLinesInIdOrder) {
  Books books;
  std::uint64_t a = books.account("1100", "balance");
  std::uint64_t b = books.account("4000", "result");
  std::uint64_t r1 = books.insert("relation", {{"name", text("one")}});
  std::uint64_t r2 = books.insert("relation", {{"name", text("two")}});
  std::uint64_t journal = books.journal("MEM");
  // Positions run against the ids: the reversal follows the ids.
  std::uint64_t entry = entry_with_lines(books, journal, "final",
                                         {{a, 500, ref(r1), cents(80)}, {b, -500, ref(r2), Value()}});

  auto w = books.write();
  auto reversal = reverse_entry(w, entry, day_number("2026-02-10"));
  ASSERT_TRUE(reversal);
  ASSERT_TRUE(books.commit_answer(std::move(w)));

  // The line on a had position 2 in the original but the lower id, so it comes first here and is
  // numbered anew as 1, with 500 turned into -500.
  EXPECT_EQ(lines_of(books, *reversal), (std::vector<LineView>{{1, a, -500}, {2, b, 500}}));
  FoundTable t = books.table("ledger_line");
  std::vector<Row> reversal_lines;
  for (const Row& row : books.rows("ledger_line"))
    if (cell(t.table, row, "entry") == ref(*reversal)) reversal_lines.push_back(row);
  ASSERT_EQ(reversal_lines.size(), 2u);
  // The originals named r1 and r2, yet both reversing lines carry r2: a reversal has one relation
  // for the whole entry, not one per line.
  for (const Row& row : reversal_lines) EXPECT_EQ(cell(t.table, row, "relation"), ref(r2));
  // The VAT amount changes sign along with the amount, 80 to -80, and a missing one stays null
  // instead of becoming zero.
  EXPECT_EQ(cell(t.table, reversal_lines[0], "vat_amount"), cents(-80));
  EXPECT_TRUE(cell(t.table, reversal_lines[1], "vat_amount").is_null());

  EXPECT_EQ(books.cell_of("entry", *reversal, "reversal_of"), ref(entry));
  EXPECT_EQ(books.cell_of("entry", *reversal, "date"), day("2026-02-10"));
  EXPECT_EQ(books.cell_of("entry", *reversal, "description"), text("rent"));
  EXPECT_EQ(books.choice_of("entry", *reversal, "state"), "final");
  // The reversed entry keeps its row and its lines; its state is what moves, from final to
  // reversed, in the same transaction that books the reversal.
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
}

// The reversal is booked and committed just as for a final entry, but the original's state is left
// as it was.
TEST(ReverseEntry, AProvisionalEntryKeepsItsState) {
  Books books;
  std::uint64_t a = books.account("1100", "balance");
  std::uint64_t b = books.account("4000", "result");
  std::uint64_t entry = entry_with_lines(books, books.journal("MEM"), "provisional",
                                         {{a, 100, Value(), Value()}, {b, -100, Value(), Value()}});
  auto w = books.write();
  ASSERT_TRUE(reverse_entry(w, entry, day_number("2026-02-10")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "provisional");
}

TEST(ReverseEntry, ALineWithoutAccountBooksNothing) {
  // A release whose lines may lack an account.
  const std::string text = books_release_with_optional("ledger_line", "account");
  // The local string hides the helper text() for the rest of this test, so no Text cell can be
  // made with it here.
  Books books(MODULES, text);
  std::uint64_t a = books.account("1100", "balance");
  std::uint64_t entry = books.provisional(books.journal("MEM"), "2026-02-01", {{a, 100}});
  // Brings the sum to 100 - 100 = 0, so what is wrong with the entry is the missing account, not
  // its balance.
  ASSERT_TRUE(books.insert("ledger_line", {{"entry", ref(entry)}, {"amount", cents(-100)}}));

  auto w = books.write();
  EXPECT_FALSE(reverse_entry(w, entry, day_number("2026-02-10")));
  // The first line does have an account, so a reversal written line by line would leave half an
  // entry behind. The lines have to be found complete before the first write.
  EXPECT_TRUE(w.pending().empty());
}

TEST(IsPlainReversal, OnlyTheStateMovesAndAReversalNamesIt) {
  Books books;
  std::uint64_t a = books.account("1100", "balance");
  std::uint64_t b = books.account("4000", "result");
  std::uint64_t journal = books.journal("MEM");
  std::uint64_t entry = *books.book(journal, "2026-02-01", {line(a, 100), line(b, -100)});
  FoundTable entries = books.table("entry");

  struct Case {
    const char* label;
    bool reversal;           // add an entry whose reversal_of names it
    bool description_too;    // change the description as well
    const char* state;
    bool plain;
  };
  // The first case is the one that holds; each of the others breaks one condition: no entry points
  // at it, a second column changed, or the state did not become reversed.
  for (const Case& c : {Case{"the reversal", true, false, "reversed", true},
                        Case{"no reversing entry", false, false, "reversed", false},
                        Case{"more than the state", true, true, "reversed", false},
                        Case{"still final", true, false, "final", false}}) {
    // Each case has its own transaction that is not committed, so it starts from the same stored,
    // final entry.
    auto w = books.write();
    if (c.reversal)
      add_row(w, entries.number, make_row(entries.table, {{"journal", ref(journal)}, {"date", day("2026-02-02")},
                                                          {"reversal_of", ref(entry)}}));
    set_row_column(w, entries, entry, "state", books.choice("entry", "state", c.state));
    if (c.description_too) set_row_column(w, entries, entry, "description", text("changed"));
    EXPECT_EQ(is_plain_reversal(w, entries, entry), c.plain) << c.label;
    // This answer depends on the reversing entry alone, not on the state: it is true for "still
    // final" and false for "no reversing entry", though the state reads reversed there.
    EXPECT_EQ(entry_is_reversed(w, entry), c.reversal) << c.label;
  }
}

TEST(SettingsReference, OnlyAReferenceCell) {
  Books books;
  EXPECT_FALSE(settings_reference(books.write(), "result_account"));  // no settings row
  // The row must exist before its columns can be tried; the cells are set once there is an account
  // to refer to.
  books.insert("settings", {{"language", text("en")}});
  std::uint64_t account = books.account("0500", "balance", "credit");
  books.settings({{"result_account", ref(account)}});
  auto r = begin_read(*books.engine, system_context());
  EXPECT_EQ(settings_reference(r, "result_account"), account);
  EXPECT_FALSE(settings_reference(r, "language"));  // Text
  // A column the table does not have gives nothing either, just like one of another type.
  EXPECT_FALSE(settings_reference(r, "nowhere"));
}

TEST(VatPercentageOn, TheFirstValidityHoldingTheDate) {
  Books books;
  std::uint64_t high = books.insert("vat_code", {{"code", code("V21")}});
  std::uint64_t other = books.insert("vat_code", {{"code", code("V9")}});
  // Percentages are stored in millionths of a percent: 21 becomes 21000000.
  auto percent = [](i128 whole) { return Value::Percentage{whole * 1000000}; };
  books.insert("vat_percentage", {{"vat_code", ref(high)}, {"percentage", percent(21)},
                                  {"valid", Value::Validity{day_number("2025-01-01"), std::nullopt}}});
  books.insert("vat_percentage", {{"vat_code", ref(high)}, {"percentage", percent(19)},
                                  {"valid", Value::Validity{day_number("2024-01-01"), day_number("2024-12-31")}}});
  // Overlaps the 19 percent row from 2024-06-01 on. On 2024-07-01 both hold, and the row inserted
  // earlier wins, so 20 is not found on any date.
  books.insert("vat_percentage", {{"vat_code", ref(high)}, {"percentage", percent(20)},
                                  {"valid", Value::Validity{day_number("2024-06-01"), day_number("2024-12-31")}}});
  books.insert("vat_percentage", {{"vat_code", ref(other)}, {"percentage", percent(9)},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  auto r = begin_read(*books.engine, system_context());
  struct Case {
    const char* date;
    std::optional<i128> whole;
  };
  // Both ends of a validity count: 2024-01-01 and 2024-12-31 still give 19, and 2025-01-01 gives
  // 21. The day before the first range gives nothing, and the range without an end holds in 2099
  // too.
  for (const Case& c : {Case{"2023-12-31", std::nullopt}, Case{"2024-01-01", 19}, Case{"2024-07-01", 19},
                        Case{"2024-12-31", 19}, Case{"2025-01-01", 21}, Case{"2099-05-05", 21}}) {
    auto got = vat_percentage_on(r, high, day_number(c.date));
    EXPECT_EQ(got, c.whole ? std::optional<i128>(*c.whole * 1000000) : std::nullopt) << c.date;
  }
  // The same date gives 19 for the other code, so the search has to look at the code as well as
  // the date; an id without percentages gives nothing.
  EXPECT_EQ(vat_percentage_on(r, other, day_number("2024-07-01")), std::optional<i128>(9000000));
  EXPECT_FALSE(vat_percentage_on(r, 99, day_number("2024-07-01")));
}

}  // namespace
}  // namespace tarnivel
