/*
 * Checks how dates get their fiscal year and period, and how closed periods and years refuse
 * changes. The first half calls period_of_date on a bare engine, through a `Calendar` that commits
 * each successful answer and reads the rows back as text. The second half writes whole entries
 * through `Books2`, where the guard fills in periods or refuses when the transaction is committed.
 * Periods exist once a date in their year has been booked, so these tests book an entry first and
 * close its period or year afterwards.
 */
#include "logic/ledger/periods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_fixture.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"
#include "types/time.h"

namespace tarnivel::periods_test {
namespace {

using logic_test::make_scratch_dir;
using logic_test::system_context;

// The server tables every release must have, with no columns.
const std::string kCalendar = R"({"version": "1.0",)" + ledger_test::kServerTables + R"(
  "tables": {
    "settings": {"single": true, "columns": {"fiscal_year_start": {"type": "Integer"}}},
    )" + logic_test::ledger_tables({"fiscal_year", "period"}) + R"(
  }
})";

// An engine of its own in a scratch directory, with the given release as its schema. Failures in
// the constructor throw, since a test cannot go on without an engine.
struct Calendar {
  explicit Calendar(std::string_view text = kCalendar) {
    auto release = read_release_document(text, "the calendar");
    if (!release) throw std::runtime_error(release.error());
    auto opened = open_engine(directory, "administration", ReleaseSchema{release->version, release->tables, {}});
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = *opened;
  }
  ~Calendar() {
    // The engine is let go before its directory is removed. The error_code form of remove_all
    // keeps a failed removal from throwing in a destructor.
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  // period_of_date in a transaction of its own, committed when it succeeded.
  std::expected<std::optional<FiscalYear>, std::string> year_of(std::string_view date) {
    WriteTransaction w = begin_write(*engine, system_context());
    auto year = period_of_date(w, *parse_date(date));
    // True for an empty answer as well. A refusal skips the commit, so whatever the call had
    // written by then is dropped.
    if (year) {
      auto committed = commit(std::move(w));
      // The ASSERT macros return without a value, which a function with a result cannot do, so
      // this records the failure and goes on.
      if (!committed) ADD_FAILURE() << engine_error_text(committed.error());
    }
    return year;
  }

  // Writes one row past the guard's tests, straight through the engine; it returns void so that
  // ASSERT_TRUE can be used.
  void settle(std::string_view table, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    WriteTransaction w = begin_write(*engine, system_context());
    auto found = w.table_by_name(table);
    add_row(w, found->number, make_row(found->table, cells));
    auto committed = commit(std::move(w));
    ASSERT_TRUE(committed) << engine_error_text(committed.error());
  }

  // Each row of the table as its cells joined by " ", in id order.
  std::vector<std::string> lines(std::string_view table) {
    ReadTransaction r = begin_read(*engine, system_context());
    auto found = r.table_by_name(table);
    std::vector<std::string> out;
    for (const Row& row : r.rows_of_table(found->number)) {
      std::string line;
      // The order of the columns sets the order of the text. A cell that holds no Period, Date or
      // Integer adds nothing, so a fiscal year reads "2024 2024-01-01 2024-12-31" and a period
      // "2024-02 2024-02-01 2024-02-29".
      for (std::string_view column : {"year", "period", "start", "end"}) {
        const Value& v = cell(found->table, row, column);
        if (const auto* p = v.get_if<Value::Period>()) line += format_period(p->year, p->number) + " ";
        if (const auto* d = v.get_if<Value::Date>()) line += format_date(d->day) + " ";
        if (const auto* i = v.get_if<Value::Integer>()) line += std::to_string(i->value) + " ";
      }
      // Takes off the blank after the last cell; a row with none of these cells stays an empty
      // text and is still listed.
      if (!line.empty()) line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  // Gets its value before the constructor's body runs, which opens the engine in it.
  std::string directory = make_scratch_dir();
  std::shared_ptr<Engine> engine;
};

TEST(PeriodOfDate, CalendarYearWithTwelvePeriods) {
  Calendar calendar;
  auto year = calendar.year_of("2024-03-10");
  ASSERT_TRUE(year) << year.error();
  ASSERT_TRUE(*year);
  // The fields are the first day, the label and the last day.
  EXPECT_EQ(**year, (FiscalYear{*parse_date("2024-01-01"), 2024, *parse_date("2024-12-31")}));
  EXPECT_EQ(calendar.lines("fiscal_year"), std::vector<std::string>{"2024 2024-01-01 2024-12-31"});
  std::vector<std::string> periods = calendar.lines("period");
  ASSERT_EQ(periods.size(), 12u);
  EXPECT_EQ(periods[1], "2024-02 2024-02-01 2024-02-29");  // a leap year's February
  EXPECT_EQ(periods[11], "2024-12 2024-12-01 2024-12-31");

  // A later date in the same year finds it and makes nothing.
  auto again = calendar.year_of("2024-12-31");
  // Both levels are checked: the call succeeded and it found a year.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->year, 2024);
  EXPECT_EQ(calendar.lines("period").size(), 12u);
}

TEST(PeriodOfDate, YearsBeginInTheSettingsMonth) {
  Calendar calendar;
  calendar.settle("settings", {{"fiscal_year_start", Value(Value::Integer{7})}});
  struct Case {
    const char* date;
    const char* year;
  };
  // March 2025 opens the year that began in July 2024, and 1 July 2025 is the first day of the
  // next one.
  for (Case c : {Case{"2025-03-10", "2024 2024-07-01 2025-06-30"}, Case{"2025-07-01", "2025 2025-07-01 2026-06-30"}}) {
    auto year = calendar.year_of(c.date);
    ASSERT_TRUE(year && *year) << c.date;
  }
  EXPECT_EQ(calendar.lines("fiscal_year"),
            (std::vector<std::string>{"2024 2024-07-01 2025-06-30", "2025 2025-07-01 2026-06-30"}));
  std::vector<std::string> periods = calendar.lines("period");
  // Twelve periods for each of the two years, in the order the years were opened.
  ASSERT_EQ(periods.size(), 24u);
  // A period counts the months of its fiscal year: July is the first.
  EXPECT_EQ(periods[0], "2024-01 2024-07-01 2024-07-31");
  // The eighth month from July 2024 is February 2025, so the label's year differs from that of its
  // days.
  EXPECT_EQ(periods[7], "2024-08 2025-02-01 2025-02-28");
}

TEST(PeriodOfDate, Refusals) {
  {
    Calendar calendar;
    // Opening a year needs a valid first month, so 13 is refused here instead of being read as
    // January.
    calendar.settle("settings", {{"fiscal_year_start", Value(Value::Integer{13})}});
    auto year = calendar.year_of("2025-01-01");
    ASSERT_FALSE(year);
    EXPECT_EQ(year.error(), "the settings' fiscal_year_start is 13, not a month");
  }
  {
    // A year that somebody made by hand from March overlaps the calendar year of January.
    Calendar calendar;
    // 5 March 2025 lies just after this year. The settings would open January to December 2025 for
    // it, which overlaps January and February, so nothing is opened.
    calendar.settle("fiscal_year", {{"year", Value(Value::Integer{2024})},
                                    {"start", Value(Value::Date{*parse_date("2024-03-01")})},
                                    {"end", Value(Value::Date{*parse_date("2025-02-28")})}});
    auto year = calendar.year_of("2025-03-05");
    ASSERT_FALSE(year);
    EXPECT_EQ(year.error(), "the fiscal year 2025 this date would open meets the one from 2024-03-01 to 2025-02-28");
    // The refused call leaves no periods behind.
    EXPECT_TRUE(calendar.lines("period").empty());
    // A date inside it is simply held by it.
    auto held = calendar.year_of("2024-12-24");
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->year, 2024);
  }
}

TEST(PeriodOfDate, NothingWithoutTheTables) {
  // There is no period table and the fiscal year has no `end`, so years cannot be kept. The answer
  // is success with nothing in it.
  Calendar calendar(R"({"version": "1.0",)" + ledger_test::kServerTables + R"(
    "tables": {"fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}}}}})");
  auto year = calendar.year_of("2025-01-01");
  ASSERT_TRUE(year);
  EXPECT_FALSE(*year);
}

// ---- The periods guard ----

using ledger_test::Books;
using ledger_test::day;
using ledger_test::line;
using ledger_test::period;
using ledger_test::period_text;
using ledger_test::ref;
using ledger_test::yes;

// Books with two accounts and a memorial journal ready. The member initialisers run after the
// Books base is built, also through the inherited constructors, and add their rows in the order
// declared.
struct Books2 : Books {
  using Books::Books;
  std::uint64_t bank = account("1100", "balance");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t memorial = journal("MEM");

  // An entry with two lines, written as a client would, with the cells given.
  std::expected<std::uint64_t, ApiError> entry(ledger_test::Cells cells, std::string_view state = "final") {
    FoundTable entries = table("entry");
    FoundTable lines = table("ledger_line");
    auto w = write();
    std::vector<Value> values = make_row(entries.table, {{"journal", ref(memorial)},
                                                         {"state", choice("entry", "state", state)}});
    // The given cells come after the journal and the state, so a test can override either.
    for (const auto& [column, value] : cells) set_cell(entries.table, values, column, value);
    std::uint64_t id = add_row(w, entries.number, std::move(values));
    // The amounts cancel out, so the entry balances. The lines are given no date or period: what
    // `line_cells` shows later was filled in from the entry.
    for (auto [account_id, amount] : {std::pair{bank, 100}, std::pair{revenue, -100}})
      add_row(w, lines.number, make_row(lines.table, {{"entry", ref(id)}, {"account", ref(account_id)},
                                                      {"amount", ledger_test::cents(amount)}}));
    // A refusal shows up at the commit and not at the writes before it.
    auto done = commit_answer(std::move(w));
    if (!done) return std::unexpected(std::move(done.error()));
    return id;
  }

  std::vector<std::string> line_cells(std::uint64_t entry_id) {
    FoundTable lines = table("ledger_line");
    std::vector<std::string> out;
    for (const Row& row : rows("ledger_line")) {
      if (cell(lines.table, row, "entry") != ref(entry_id)) continue;
      const auto* d = cell(lines.table, row, "date").get_if<Value::Date>();
      // A line without a date shows "-" in its place.
      out.push_back(period_text(cell(lines.table, row, "period")) + " " + (d ? format_date(d->day) : "-"));
    }
    return out;
  }
};

TEST(PeriodsGuard, EntriesAndLinesGetThePeriodOfTheirDate) {
  Books2 books;
  books.settings({{"fiscal_year_start", Value(Value::Integer{7})}});
  // The period given, 2023-05, does not match the date and is replaced: with years from July,
  // March 2025 is the ninth month of 2024.
  auto entry = books.entry({{"date", day("2025-03-10")}, {"period", period(2023, 5)}}, "provisional");
  ASSERT_TRUE(entry) << ledger_test::body(entry.error());
  EXPECT_EQ(period_text(books.cell_of("entry", *entry, "period")), "2024-09");
  EXPECT_EQ(books.line_cells(*entry), (std::vector<std::string>{"2024-09 2025-03-10", "2024-09 2025-03-10"}));
  EXPECT_EQ(books.rows("fiscal_year").size(), 1u);
  EXPECT_EQ(books.rows("period").size(), 12u);

  // Moving the entry moves its lines along.
  ASSERT_TRUE(books.change("entry", *entry, {{"date", day("2025-07-01")}}));
  EXPECT_EQ(books.line_cells(*entry), (std::vector<std::string>{"2025-01 2025-07-01", "2025-01 2025-07-01"}));
}

TEST(PeriodsGuard, ClosingPeriods) {
  Books2 books;
  // A closing period of the date's own fiscal year is kept, and its row is made.
  auto closing = books.entry({{"date", day("2024-12-31")}, {"period", period(2024, 13)}});
  ASSERT_TRUE(closing) << ledger_test::body(closing.error());
  EXPECT_EQ(period_text(books.cell_of("entry", *closing, "period")), "2024-13");
  FoundTable periods = books.table("period");
  auto rows = books.rows("period");
  // The twelve months made with the year, and the closing period added for this entry.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(cell(periods.table, rows.back(), "period"), period(2024, 13));
  // A closing period covers a single day, the last of its fiscal year.
  EXPECT_EQ(cell(periods.table, rows.back(), "start"), day("2024-12-31"));
  EXPECT_EQ(cell(periods.table, rows.back(), "end"), day("2024-12-31"));

  // The date lies in 2024, so a closing period of 2023 is refused, where an ordinary period that
  // does not fit would be replaced.
  auto other_year = books.entry({{"date", day("2024-06-30")}, {"period", period(2023, 13)}});
  ASSERT_FALSE(other_year);
  EXPECT_EQ(ledger_test::body(other_year.error()),
            R"({"code":"invalid","params":{"type":"Period","why":"a closing period of fiscal year 2023, the date being in 2024"},"column":"period"})");
}

TEST(PeriodsGuard, ABadCalendarRefusesTheEntry) {
  Books2 books;
  // Opens 2024 while the settings are still good.
  ASSERT_TRUE(books.entry({{"date", day("2024-06-30")}}));
  books.settings({{"fiscal_year_start", Value(Value::Integer{0})}});
  // 2024 already holds this date, so the first month is not needed. 2025 has yet to be opened, and
  // there the 0 is refused on the entry's `date`.
  EXPECT_TRUE(books.entry({{"date", day("2024-02-01")}}));  // inside an existing year
  auto refused = books.entry({{"date", day("2025-01-01")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(ledger_test::body(refused.error()),
            R"({"code":"invalid","params":{"type":"Date","why":"the settings' fiscal_year_start is 0, not a month"},"column":"date"})");
}

// Drops the id, so that writing an entry has the same result type as changing or removing one and
// fits the table of cases.
std::expected<void, ApiError> without_id(std::expected<std::uint64_t, ApiError> written) {
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

TEST(PeriodsGuard, ClosedPeriodsTakeNoChange) {
  Books2 books;
  // These are booked before March is closed; afterwards the two in March would be refused.
  std::uint64_t march = *books.entry({{"date", day("2026-03-10")}});
  std::uint64_t march_draft = *books.entry({{"date", day("2026-03-15")}}, "provisional");
  std::uint64_t april_draft = *books.entry({{"date", day("2026-04-10")}}, "provisional");
  books.close_where("period", "period", period(2026, 3));
  // The column is null because the refusal is about the period and not about one cell of the row.
  const char* closed_march = R"({"code":"closed","params":{"period":"2026-03"},"column":null})";

  struct Case {
    const char* label;
    std::function<std::expected<void, ApiError>()> write;
    const char* answer;  // null: passes
  };
  // The cases run in order on the same books. An entry is held to the period it leaves as well as
  // the one it goes to, so moving a draft out of March is refused like moving one in. Refused
  // writes change nothing, so the later cases still find their entries.
  const Case cases[] = {
      {"an entry into it", [&] { return without_id(books.entry({{"date", day("2026-03-01")}})); },
       closed_march},
      {"deleting one of it", [&] { return books.remove("entry", march); }, closed_march},
      {"moving one out of it", [&] { return books.change("entry", march_draft, {{"date", day("2026-04-01")}}); },
       closed_march},
      {"moving one into it", [&] { return books.change("entry", april_draft, {{"date", day("2026-03-31")}}); },
       closed_march},
      {"an entry next to it", [&] { return without_id(books.entry({{"date", day("2026-04-01")}})); },
       nullptr},
      {"other tables",
       [&] {
         books.insert("relation", {{"name", ledger_test::text("x")}});
         return std::expected<void, ApiError>();
       },
       nullptr},
  };
  for (const Case& c : cases) {
    auto done = c.write();
    if (c.answer == nullptr) {
      // The text after the macro is built only when the check fails, so error() is not read on a
      // success.
      EXPECT_TRUE(done) << c.label << ": " << ledger_test::body(done.error());
    } else {
      ASSERT_FALSE(done) << c.label;
      EXPECT_EQ(ledger_test::body(done.error()), c.answer) << c.label;
    }
  }
}

// The guard finds a closed period or year through the tables' unique indexes, and reads
// the tables of a release that has none: the answers are the same, and a year matches
// its label exactly either way.
TEST(PeriodsGuard, ClosedPeriodsAndYearsAreFoundWithOrWithoutTheirIndexes) {
  // Replaces an index definition with an empty one. A missing text throws, because otherwise the
  // unindexed round would quietly run with the index still in place.
  auto without = [](std::string text, std::string_view index) {
    const std::size_t at = text.find(index);
    if (at == std::string::npos) throw std::runtime_error("no index " + std::string(index));
    return text.replace(at, index.size(), "{}");
  };
  const std::string indexed = ledger_test::books_release_text();
  // Both the year's and the period's index go, so the second round has to find closed rows by
  // reading the tables.
  const std::string unindexed = without(without(indexed, R"({"year":{"on":"year","unique":true}})"),
                                        R"({"period":{"on":"period","unique":true}})");
  for (const std::string* text : {&indexed, &unindexed}) {
    const char* label = text == &indexed ? "indexed" : "unindexed";
    Books2 books(MODULES, *text);
    // One entry in each year, so that the rows to be closed exist.
    ASSERT_TRUE(books.entry({{"date", day("2025-05-05")}})) << label;
    ASSERT_TRUE(books.entry({{"date", day("2026-03-10")}})) << label;
    books.close_where("period", "period", period(2026, 3));
    // Here the year is closed and its periods are left as they were. An entry of 2025-11-30 is
    // refused because of the year, yet the answer names the period, 2025-11.
    books.close_where("fiscal_year", "year", Value::Integer{2025});
    // A closed year whose label only its low 16 bits share with 2026 closes nothing of
    // 2026, found by the index or not.
    books.insert("fiscal_year", {{"year", Value::Integer{2026 + 65536}},
                                 {"start", day("9000-01-01")},
                                 {"end", day("9000-12-31")},
                                 {"closed", yes()}});

    struct Case {
      const char* date;
      const char* refused_in;  // null: passes
    };
    // 2026-02-28 and 2026-04-01 lie on either side of closed March and must pass; they would also
    // fail if the year 67562 were taken for 2026.
    for (const Case& c : {Case{"2026-03-01", "2026-03"}, Case{"2026-04-01", nullptr}, Case{"2025-11-30", "2025-11"},
                          Case{"2026-02-28", nullptr}}) {
      auto done = books.entry({{"date", day(c.date)}});
      if (c.refused_in == nullptr) {
        EXPECT_TRUE(done) << label << " " << c.date << ": " << ledger_test::body(done.error());
      } else {
        ASSERT_FALSE(done) << label << " " << c.date;
        EXPECT_EQ(ledger_test::body(done.error()),
                  std::string(R"({"code":"closed","params":{"period":")") + c.refused_in + R"("},"column":null})")
            << label << " " << c.date;
      }
    }
  }
}

// A fiscal year labelled beyond what a period's year holds gives its dates no period: cut
// to fit, 2026 + 65536 would have put an entry of 2030 into May 2026. The date then opens
// a year of its own, which meets that one.
TEST(PeriodsGuard, AYearLabelBeyondAPeriodsYearHoldsNoDate) {
  Books2 books;
  // The label is 67562, and its low 16 bits are 2026. The year's dates are those of 2030.
  books.insert("fiscal_year",
               {{"year", Value::Integer{2026 + 65536}}, {"start", day("2030-01-01")}, {"end", day("2030-12-31")}});
  // As the stored year is passed over, the calendar would open 2030 from January to December, and
  // that meets the stored one.
  auto done = books.entry({{"date", day("2030-05-05")}});
  // Should the entry be booked after all, the message shows the period it landed in.
  ASSERT_FALSE(done) << "booked in " << books.line_cells(*done).front();
  EXPECT_NE(ledger_test::body(done.error()).find("meets the one from 2030-01-01 to 2030-12-31"), std::string::npos)
      << ledger_test::body(done.error());
  // A year that fits still holds its dates.
  books.insert("fiscal_year", {{"year", Value::Integer{2031}}, {"start", day("2031-01-01")}, {"end", day("2031-12-31")}});
  // May is the fifth month of a year starting in January, so the period is 2031-05.
  auto fitting = books.entry({{"date", day("2031-05-05")}});
  ASSERT_TRUE(fitting) << ledger_test::body(fitting.error());
  EXPECT_EQ(books.line_cells(*fitting).front(), "2031-05 2031-05-05");
}

TEST(PeriodsGuard, APlainReversalLeavesAClosedPeriod) {
  Books2 books;
  std::uint64_t march = *books.entry({{"date", day("2026-03-10")}});
  books.close_where("period", "period", period(2026, 3));
  auto w = books.write();
  // Reversing writes to the March entry although March is closed. This passes because the reversal
  // is dated 2 April, in an open period, and the old entry keeps its date and goes to the state
  // `reversed`.
  ASSERT_TRUE(reverse_entry(w, march, *parse_date("2026-04-02")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.choice_of("entry", march, "state"), "reversed");
}

TEST(PeriodsGuard, ALineWithoutEntryIsCheckedByItsOwnPeriod) {
  // A release whose lines need no entry.
  const std::string text = ledger_test::books_release_with_optional("ledger_line", "entry");
  Books books(MODULES, text);
  std::uint64_t bank = books.account("1100", "balance");
  // Booking in May 2026 makes the year's periods, so that there is a row for May to close.
  ASSERT_TRUE(books.book(books.journal("MEM"), "2026-05-05", {}));
  books.close_where("period", "period", period(2026, 5));

  FoundTable lines = books.table("ledger_line");
  // June is the counterpart: the same line in an open period must pass, which shows that May is
  // refused for being closed and not for lacking an entry.
  for (auto [p, refused] : {std::pair{period(2026, 5), true}, std::pair{period(2026, 6), false}}) {
    auto w = books.write();
    // The line has no entry and no date, so the period it carries itself is what the guard can go
    // by.
    add_row(w, lines.number, make_row(lines.table, {{"account", ref(bank)}, {"amount", ledger_test::cents(1)},
                                                    {"position", Value::Integer{1}}, {"period", p}}));
    EXPECT_EQ(!books.commit_answer(std::move(w)), refused) << period_text(p);
  }
}

TEST(PeriodsGuard, AClosedYearLetsInOnlyItsOwnClosingEntries) {
  Books2 books;
  // Opens fiscal year 2024, the first row of its table, which is why its id below is 1.
  ASSERT_TRUE(books.entry({{"date", day("2024-05-05")}}));
  FoundTable years = books.table("fiscal_year");
  FoundTable entries = books.table("entry");
  FoundTable lines = books.table("ledger_line");
  const std::uint64_t year = 1;

  // Closing the year and booking its closing entry in one transaction.
  auto w = books.write();
  // The year turns closed in the same transaction that books its closing entry. That is what lets
  // the entry in: the cases below try the same with the year closed beforehand and are refused.
  set_row_column(w, years, year, "closed", yes());
  // The source is the fiscal year's own row, which marks the entry as belonging to that year's
  // closing. The lines take the revenue of 100 back to zero against the bank.
  auto closing = book_entry(w, books.memorial, *parse_date("2024-12-31"), Value(), Value::AnyReference{years.number, year},
                            Value(), Value(), {line(books.revenue, 100), line(books.bank, -100)});
  // book_entry is given a date and no period, so the closing period is set on the entry before the
  // commit.
  set_row_column(w, entries, *closing, "period", period(2024, 13));
  auto done = books.commit_answer(std::move(w));
  ASSERT_TRUE(done) << ledger_test::body(done.error());

  // Later, neither a new entry in its closing period nor one with that source.
  struct Case {
    const char* label;
    Value source;
    Value given_period;
    const char* date;
    const char* period_shown;
  };
  // One case has the closing period without the source, the other the source with an ordinary
  // date. November shows as 2024-11, worked out from the date, because no period is given.
  for (const Case& c : {Case{"into 2024-13", Value(), period(2024, 13), "2024-12-31", "2024-13"},
                        Case{"with the year as source", Value::AnyReference{years.number, year}, Value(), "2024-11-11",
                             "2024-11"}}) {
    auto refused = books.entry({{"date", day(c.date)}, {"period", c.given_period}, {"source", c.source}});
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(ledger_test::body(refused.error()),
              std::string(R"({"code":"closed","params":{"period":")") + c.period_shown + R"("},"column":null})")
        << c.label;
  }
  // Nor a line added to the closing entry.
  auto w2 = books.write();
  // The amount is zero, so the entry stays balanced and the refusal comes from the closed year
  // alone.
  add_row(w2, lines.number, make_row(lines.table, {{"entry", ref(*closing)}, {"account", ref(books.bank)},
                                                   {"amount", ledger_test::cents(0)}}));
  auto added = books.commit_answer(std::move(w2));
  ASSERT_FALSE(added);
  EXPECT_EQ(ledger_test::body(added.error()), R"({"code":"closed","params":{"period":"2024-13"},"column":null})");
}

}  // namespace
}  // namespace tarnivel
