/*
 * Runs the lookup of a number series by type, date and optional journal, and the taking of its
 * next number. Most cases go through `take`, which commits the series, its raised `next` and a row
 * holding the number, so a second call builds on what the first left behind. `series_of` reads the
 * series back as plain values to compare. Cases that need the `entry` table, or a series with odd
 * cells, call take_series_number directly in a write transaction that is never committed.
 */
#include "logic/ledger/number_series.h"

#include <gtest/gtest.h>

#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::number_series_test {
namespace {

using namespace ledger_test;

// Finds the series for the type (and journal) on the date and takes a number for a
// `document` row, all in one committed transaction; the number's text, or the refusal.
std::expected<std::string, std::string> take(Books& books, std::string_view type, std::string_view date,
                                             std::optional<std::uint64_t> journal = std::nullopt) {
  FoundTable documents = books.table("document");
  auto w = books.write();
  // Three outcomes: an error, success without a series, or the id of a series found or just made
  // in this transaction.
  auto series = number_series_for(w, type, journal, day_number(date));
  if (!series) return std::unexpected(series.error());
  // The two marker texts are ordinary results, so a test that expects a number fails on them with
  // a readable difference.
  if (!*series) return std::string("none");
  auto number = take_series_number(w, **series, documents, "number");
  if (!number) return std::string("no number");
  // The row must hold the number: take_series_number looks in this table for the numbers a series
  // already gave, to choose the width and to go on after the highest.
  add_row(w, documents.number, make_row(documents.table, {{"number", *number}}));
  // A newly made series and its raised `next` last only from this commit on; the returns above
  // leave the transaction uncommitted.
  auto done = books.commit_answer(std::move(w));
  if (!done) return std::unexpected(body(done.error()));
  return serial(Value(*number));
}

// A row of number_series without its id, compared field by field. `journal`, `next` and `valid`
// stay Values so that an empty cell can be expected as Value().
struct SeriesView {
  std::string code;
  std::string numbers;
  Value journal;
  Value next;
  Value valid;
  bool operator==(const SeriesView&) const = default;
};

std::vector<SeriesView> series_of(Books& books) {
  FoundTable t = books.table("number_series");
  std::vector<SeriesView> out;
  for (const Row& row : books.rows("number_series")) {
    // The enum cell is turned into the name of its choice; a row without one gives an empty text.
    auto numbers = enum_choice_of(t.table, row.values, "numbers");
    out.push_back({std::string(cell_text(cell(t.table, row, "code"))), numbers ? std::string(*numbers) : "",
                   cell(t.table, row, "journal"), cell(t.table, row, "next"), cell(t.table, row, "valid")});
  }
  return out;
}

// Both days belong to the range: a series valid to 2026-06-30 still numbers that day and not the
// next.
Value fiscal(std::string_view from, std::string_view to) { return Value::Validity{day_number(from), day_number(to)}; }

// The journals are made before any number is taken, because a new series is tied to the journal
// that fits its type: invoices and credit notes to the sales one, purchases to the purchase one,
// entries to the journal asked for.
TEST(NumberSeries, MadeForTheFiscalYearAndTakenInOrder) {
  Books books;
  std::uint64_t purchases = books.journal("INK", "purchase");
  std::uint64_t sales = books.journal("VRK", "sales");
  std::uint64_t memorial = books.journal("MEM");
  std::uint64_t bank = books.journal("BNK", "bank");

  EXPECT_EQ(take(books, "invoice", "2026-03-05"), "F2026-0001");
  EXPECT_EQ(take(books, "invoice", "2026-11-30"), "F2026-0002");
  EXPECT_EQ(take(books, "credit_note", "2026-03-05"), "CN2026-0001");
  EXPECT_EQ(take(books, "quote", "2026-03-05"), "OF2026-0001");
  EXPECT_EQ(take(books, "order", "2026-03-05"), "OR2026-0001");
  EXPECT_EQ(take(books, "purchase", "2026-03-05"), "I2026-0001");
  EXPECT_EQ(take(books, "entry", "2026-03-05", memorial), "MEM2026-0001");
  EXPECT_EQ(take(books, "entry", "2026-03-06", bank), "BNK2026-0001");
  EXPECT_EQ(take(books, "entry", "2026-03-07", memorial), "MEM2026-0002");
  // Two entry series are valid here, MEM2026 and BNK2026, and the one made first is used.
  EXPECT_EQ(take(books, "entry", "2026-03-08"), "MEM2026-0003");  // without a journal any entry series does
  EXPECT_EQ(take(books, "invoice", "2027-01-01"), "F2027-0001");
  // No entry series covers 2028 and no journal is named, so the new series gets the code M2028 and
  // an empty journal.
  EXPECT_EQ(take(books, "entry", "2028-01-01"), "M2028-0001");

  const Value y2026 = fiscal("2026-01-01", "2026-12-31");
  // Rows come in the order they were made. `next` is one past the last number given: MEM2026 gave
  // 1 to 3 and so holds 4.
  EXPECT_EQ(series_of(books), (std::vector<SeriesView>{
                                  {"F2026", "invoice", ref(sales), Value::Integer{3}, y2026},
                                  {"CN2026", "credit_note", ref(sales), Value::Integer{2}, y2026},
                                  {"OF2026", "quote", Value(), Value::Integer{2}, y2026},
                                  {"OR2026", "order", Value(), Value::Integer{2}, y2026},
                                  {"I2026", "purchase", ref(purchases), Value::Integer{2}, y2026},
                                  {"MEM2026", "entry", ref(memorial), Value::Integer{4}, y2026},
                                  {"BNK2026", "entry", ref(bank), Value::Integer{2}, y2026},
                                  {"F2027", "invoice", ref(sales), Value::Integer{2}, fiscal("2027-01-01", "2027-12-31")},
                                  {"M2028", "entry", Value(), Value::Integer{2}, fiscal("2028-01-01", "2028-12-31")},
                              }));
  // The fiscal years came with them.
  EXPECT_EQ(books.rows("fiscal_year").size(), 3u);
}

TEST(NumberSeries, SeriesOfTheFiscalYearNotTheCalendarYear) {
  Books books;
  books.settings({{"fiscal_year_start", Value::Integer{7}}});
  // With years starting in July, 5 March 2026 lies in the year that began on 1 July 2025, and the
  // code takes the year of that start.
  EXPECT_EQ(take(books, "invoice", "2026-03-05"), "F2025-0001");
  EXPECT_EQ(series_of(books).at(0).valid, fiscal("2025-07-01", "2026-06-30"));
}

TEST(NumberSeries, AUserSeriesValidOnTheDateComesFirst) {
  Books books;
  // A series made by hand with a code of its own. It gave nothing yet, so its first number is its
  // `next`, 41, padded to four digits.
  books.insert("number_series", {{"code", code("VERKOOP")}, {"numbers", books.choice("number_series", "numbers", "invoice")},
                                 {"next", Value::Integer{41}}, {"valid", fiscal("2026-01-01", "2026-06-30")}});
  EXPECT_EQ(take(books, "invoice", "2026-06-30"), "VERKOOP-0041");
  // Past its end the year's own series is made.
  EXPECT_EQ(take(books, "invoice", "2026-07-01"), "F2026-0001");
}

TEST(NumberSeries, AnEntrySeriesBelongsToItsJournal) {
  Books books;
  std::uint64_t memorial = books.journal("MEM");
  std::uint64_t bank = books.journal("BNK", "bank");
  // No `next` is given, and the series counts from 1. The memorial journal must not use it
  // although type and date fit, so that journal gets a series of its own.
  books.insert("number_series", {{"code", code("BOEK")}, {"numbers", books.choice("number_series", "numbers", "entry")},
                                 {"journal", ref(bank)}, {"valid", fiscal("2026-01-01", "2026-12-31")}});
  EXPECT_EQ(take(books, "entry", "2026-05-01", bank), "BOEK-0001");
  EXPECT_EQ(take(books, "entry", "2026-05-01", memorial), "MEM2026-0001");
}

TEST(NumberSeries, Refusals) {
  {
    // The year's series exists but ends before the date.
    Books books;
    // F2026 is the code a new series for this year would get. As it is taken by a series that
    // ended on 31 March, none can be made for 1 April and the caller is told to give one.
    books.insert("number_series", {{"code", code("F2026")}, {"numbers", books.choice("number_series", "numbers", "invoice")},
                                   {"valid", fiscal("2026-01-01", "2026-03-31")}});
    EXPECT_EQ(take(books, "invoice", "2026-04-01"),
              std::unexpected(std::string("the series F2026 is not valid on this date for invoice: give a series that is")));
  }
  {
    // The entries of another journal hold the code.
    Books books;
    std::uint64_t memorial = books.journal("MEM");
    // Two journals share the code MEM, so the series of both would be called MEM2026. The first
    // one used gets it; the second is refused instead of numbering in a series of another journal.
    std::uint64_t other = books.journal("MEM", "bank");
    ASSERT_EQ(take(books, "entry", "2026-01-05", memorial), "MEM2026-0001");
    EXPECT_EQ(take(books, "entry", "2026-01-05", other),
              std::unexpected(std::string("the series MEM2026 is not valid on this date for entry: give a series that is")));
  }
  {
    Books books;
    // The year cannot be worked out from month 13, so the refusal of the settings comes through
    // unchanged.
    books.settings({{"fiscal_year_start", Value::Integer{13}}});
    EXPECT_EQ(take(books, "invoice", "2026-04-01"),
              std::unexpected(std::string("the settings' fiscal_year_start is 13, not a month")));
  }
}

TEST(TakeSeriesNumber, WidthFollowsTheNumbersOfTheSeries) {
  Books books;
  std::uint64_t series =
      books.insert("number_series", {{"code", code("F2026")}, {"numbers", books.choice("number_series", "numbers", "invoice")},
                                     {"next", Value::Integer{7}}, {"valid", fiscal("2026-01-01", "2026-12-31")}});
  // The fields are prefix, number and width. This number is six wide, so 7 comes out as 000007;
  // the eight-wide one below has another prefix and does not count.
  books.insert("document", {{"number", Value::SerialNumber{"F2026-", 5, 6}}});
  books.insert("document", {{"number", Value::SerialNumber{"F2025-", 5, 8}}});  // another series
  EXPECT_EQ(take(books, "invoice", "2026-02-02"), "F2026-000007");

  // 10000 does not fit four digits.
  auto w = books.write();
  FoundTable documents = books.table("document");
  FoundTable numbers = books.table("number_series");
  // Under the new code no row has the prefix "G-", so the width falls back to four digits and
  // grows to five for 10000.
  set_row_column(w, numbers, series, "code", code("G"));
  set_row_column(w, numbers, series, "next", Value::Integer{10000});
  auto number = take_series_number(w, series, documents, "number");
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, (Value::SerialNumber{"G-", 10000, 5}));
  // The raised `next` can be read in the same transaction, before any commit.
  EXPECT_EQ(cell(numbers.table, *w.get_row(numbers.number, series), "next"), Value::Integer{10001});
}

// Through the entries' index on `number` the width is that of the series' highest
// number; a series that differs only in case shares the index's entries and is passed over.
TEST(TakeSeriesNumber, ThroughAnIndexTheWidthIsThatOfTheHighestNumber) {
  Books books;
  FoundTable entries = books.table("entry");
  FoundTable numbers = books.table("number_series");
  auto w = books.write();
  const std::uint64_t series = add_row(w, numbers.number, make_row(numbers.table, {{"code", code("M2026")},
                                                                                   {"next", Value::Integer{12}}}));
  // Of the prefix M2026- the highest number is 11, six wide, which sets the width for 12. Were
  // m2026- counted too, its 40 would push the series to 41 at nine wide.
  for (const Value::SerialNumber& held : {Value::SerialNumber{"M2026-", 3, 4}, Value::SerialNumber{"M2026-", 11, 6},
                                          Value::SerialNumber{"m2026-", 40, 9}, Value::SerialNumber{"M2025-", 50, 8}})
    add_row(w, entries.number, make_row(entries.table, {{"number", held}}));
  EXPECT_EQ(take_series_number(w, series, entries, "number"), (Value::SerialNumber{"M2026-", 12, 6}));
  // No row holds 12 yet, so this 13 comes from the `next` raised by the call before.
  EXPECT_EQ(take_series_number(w, series, entries, "number"), (Value::SerialNumber{"M2026-", 13, 6}));
}

// A `next` set back below what the series gave never gives a number twice: the series
// goes on after its highest number. Set forward it leaves a gap, as asked.
TEST(TakeSeriesNumber, ANextSetBackGoesOnAfterTheHighestNumber) {
  Books books;
  std::uint64_t series =
      books.insert("number_series", {{"code", code("F2026")}, {"numbers", books.choice("number_series", "numbers", "invoice")},
                                     {"valid", fiscal("2026-01-01", "2026-12-31")}});
  EXPECT_EQ(take(books, "invoice", "2026-02-02"), "F2026-0001");
  EXPECT_EQ(take(books, "invoice", "2026-02-02"), "F2026-0002");
  // `next` is 1 but the highest number held is 2, so the series gives 3 and stores 4.
  ASSERT_TRUE(books.change("number_series", series, {{"next", Value::Integer{1}}}));
  EXPECT_EQ(take(books, "invoice", "2026-02-03"), "F2026-0003");
  EXPECT_EQ(books.cell_of("number_series", series, "next"), Value::Integer{4});
  // 10 lies above the highest number, 3, so it is used as it stands and 4 to 9 stay unused.
  ASSERT_TRUE(books.change("number_series", series, {{"next", Value::Integer{10}}}));
  EXPECT_EQ(take(books, "invoice", "2026-02-04"), "F2026-0010");
}

TEST(TakeSeriesNumber, NoNumberLeavesTheSeriesAlone) {
  Books books;
  FoundTable documents = books.table("document");
  FoundTable numbers = books.table("number_series");
  struct Case {
    const char* label;
    Value next;
    std::string_view column;
  };
  for (const Case& c : {Case{"no next", Value(), "number"}, Case{"a negative next", Value::Integer{-3}, "number"},
                        Case{"no such column", Value::Integer{1}, "nowhere"}}) {
    // A transaction per case, left uncommitted, so the series X of one case is not there in the
    // next.
    auto w = books.write();
    std::uint64_t series = add_row(w, numbers.number, make_row(numbers.table, {{"code", code("X")}}));
    // Written after the row is added, so that the first case has an emptied cell; a series
    // inserted without naming `next` counts from 1.
    set_row_column(w, numbers, series, "next", c.next);
    auto before = w.get_row(numbers.number, series);
    EXPECT_FALSE(take_series_number(w, series, documents, c.column)) << c.label;
    // A refusal must not use up a number: the row is the same as before the call.
    EXPECT_EQ(w.get_row(numbers.number, series)->values, before->values) << c.label;
  }
  auto w = books.write();
  // An id without a row gives no number either.
  EXPECT_FALSE(take_series_number(w, 99, documents, "number"));
}

TEST(NumberSeries, NothingWithoutTheTable) {
  // This number_series has no `next` or `valid` column, so no series can be kept in it. That
  // counts as success without a series, and nothing may be written.
  Books books(MODULES, R"({"version": "1.0",)" + kServerTables + R"("tables": {
    "number_series": {"columns": {"code": {"type": "Code"}, "numbers": {"type": "Enum", "values": ["invoice"]}}}}})");
  auto w = books.write();
  auto series = number_series_for(w, "invoice", std::nullopt, day_number("2026-01-01"));
  ASSERT_TRUE(series);
  EXPECT_FALSE(*series);
  EXPECT_TRUE(w.pending().empty());
}

}  // namespace
}  // namespace tarnivel
