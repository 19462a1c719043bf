/*
 * Books entries, reverses them through the action's run and reads the stored rows back, so an
 * answer and what was really written are both checked. The cases follow the date of the reversal:
 * the entry's own date while that is open, today once it is closed, and a given date taken as it
 * stands. Further tests call the handler without the run around it, and ask the two date functions
 * about days on both sides of locks and closed spans. Entries are booked before their dates are
 * locked or closed, since booking there is refused too.
 */
#include "logic/ledger/ledger_reversal.h"

#include <gtest/gtest.h>

#include "logic/ledger/ledger_fixture.h"
#include "logic/core/module.h"

namespace tarnivel::ledger_reversal_test {
namespace {

using namespace ledger_test;

// The accounts and the journal are member initialisers, so they are inserted after Books is built
// and before the constructor body writes the language. English is set because the tests compare
// the reversal's description word for word.
struct Reversals : Books {
  Reversals() { settings({{"language", text("en")}}); }
  std::uint64_t bank = account("1100", "balance");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t memorial = journal("MEM");

  // The two lines cancel, as a final entry must balance. A refused booking marks the test as
  // failed and gives 0, so the caller goes on with an id that names no entry.
  std::uint64_t booked(std::string_view date) {
    auto id = book(memorial, date, {line(bank, 1500), line(revenue, -1500)});
    if (!id) ADD_FAILURE() << body(id.error());
    return id.value_or(0);
  }
  // The entry whose reversal_of names the entry.
  std::optional<std::uint64_t> reversal_of(std::uint64_t entry) {
    FoundTable t = table("entry");
    for (const Row& row : rows("entry"))
      if (cell(t.table, row, "reversal_of") == ref(entry)) return row.id;
    return std::nullopt;
  }
  // Today is read through the engine rather than written in the test, so the expectation holds on
  // whatever day the test runs.
  std::string today_text() { return format_date(today_of(begin_read(*engine, system_context()))); }
};

// The reversal takes the next number of the entry's own journal: MEM2026-0001 is reversed by
// MEM2026-0002. Only the original turns to "reversed".
TEST(Reverse, AnOpenEntryIsReversedOnItsOwnDate) {
  Reversals books;
  std::uint64_t entry = books.booked("2026-02-14");
  auto answer = books.run("reverse", entry);
  ASSERT_TRUE(answer) << body(answer.error());

  auto reversal = books.reversal_of(entry);
  ASSERT_TRUE(reversal);
  EXPECT_EQ(books.cell_of("entry", *reversal, "date"), day("2026-02-14"));
  EXPECT_EQ(books.cell_of("entry", *reversal, "description"), text("Reversal of MEM2026-0001"));
  EXPECT_EQ(serial(books.cell_of("entry", *reversal, "number")), "MEM2026-0002");
  EXPECT_EQ(period_text(books.cell_of("entry", *reversal, "period")), "2026-02");
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
  // The answer holds the reversed entry, the reversal, its two lines and the series.
  EXPECT_EQ(answer->at("rows").as_array().size(), 5u);

  // In Dutch.
  books.settings({{"language", text("nl")}});
  // This entry gets number 3, because the first reversal used up number 2; hence MEM2026-0003 in
  // the Dutch description.
  std::uint64_t second = books.booked("2026-02-15");
  ASSERT_TRUE(books.run("reverse", second));
  EXPECT_EQ(books.cell_of("entry", *books.reversal_of(second), "description"), text("Tegenboeking van MEM2026-0003"));
}

// Three separate things can close a date, and each is tried alone. The year 2020 lies far enough
// back that today can't be mistaken for the entry's own date.
TEST(Reverse, AClosedDateIsReversedToday) {
  struct Case {
    const char* label;
    Value lock_date;
    bool close_period;
    bool close_year;
  };
  const Case cases[] = {
      {"before the lock date", day("2020-12-31"), false, false},
      {"in a closed period", Value(), true, false},
      {"in a closed fiscal year", Value(), false, true},
  };
  for (const Case& c : cases) {
    // New books for each case, so that a lock or a closed span of one case does not reach the
    // next.
    Reversals books;
    std::uint64_t entry = books.booked("2020-06-10");
    // The entry is booked by now; with the lock set first, the booking itself would be refused. A
    // null lock date leaves the books without one.
    books.settings({{"lock_date", c.lock_date}});
    if (c.close_period) books.close_where("period", "period", period(2020, 6));
    if (c.close_year) books.close_where("fiscal_year", "year", Value::Integer{2020});

    auto answer = books.run("reverse", entry);
    ASSERT_TRUE(answer) << c.label << ": " << body(answer.error());
    auto reversal = books.reversal_of(entry);
    ASSERT_TRUE(reversal) << c.label;
    EXPECT_EQ(format_date(books.cell_of("entry", *reversal, "date").get<Value::Date>().day), books.today_text())
        << c.label;
    EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed") << c.label;
  }
}

// A date in the call wins over the entry's own date, even though 2026-03-03 is still open here. If
// the given date is locked, the action is refused and does not move to another day.
TEST(Reverse, TheGivenDateIsTakenEvenWhenLocked) {
  Reversals books;
  std::uint64_t entry = books.booked("2026-03-03");
  books.settings({{"lock_date", day("2026-03-01")}});
  ASSERT_TRUE(books.run("reverse", entry, R"({"date": "2026-03-20"})"));
  EXPECT_EQ(books.cell_of("entry", *books.reversal_of(entry), "date"), day("2026-03-20"));

  std::uint64_t second = books.booked("2026-03-04");
  // 2026-02-20 lies before the lock date of 2026-03-01. The refusal names the lock date, not the
  // date asked for, and the entry stays final.
  auto locked = books.run("reverse", second, R"({"date": "2026-02-20"})");
  ASSERT_FALSE(locked);
  EXPECT_EQ(body(locked.error()), R"({"code":"locked","params":{"date":"2026-03-01"},"column":null})");
  EXPECT_EQ(books.choice_of("entry", second, "state"), "final");

  auto malformed = books.run("reverse", second, R"({"date": "the 20th"})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().status, 400);
  EXPECT_EQ(malformed.error().column(), std::optional<std::string>("date"));
}

TEST(Reverse, Refusals) {
  Reversals books;
  std::uint64_t entry = books.booked("2026-04-01");
  ASSERT_TRUE(books.run("reverse", entry));
  std::uint64_t reversal = *books.reversal_of(entry);
  // A provisional entry has not been made final, so it stands for the states the run does not let
  // through.
  std::uint64_t draft = books.provisional(books.memorial, "2026-04-02", {{books.bank, 1}, {books.revenue, -1}});
  struct Case {
    const char* label;
    std::uint64_t id;
    const char* answer;
  };
  // The first two cases give the same body for different reasons: the original is stored as
  // "reversed", while the reversal is stored as "final" and is refused for being a reversal.
  for (const Case& c : {Case{"reversed already", entry, R"({"code":"state","params":{},"column":null,"state":"reversed"})"},
                        Case{"a reversal itself", reversal, R"({"code":"state","params":{},"column":null,"state":"reversed"})"},
                        Case{"provisional", draft, R"({"code":"state","params":{},"column":null,"state":"provisional"})"},
                        Case{"no such entry", 99, R"({"code":"missing","params":{},"column":null})"}}) {
    auto answer = books.run("reverse", c.id);
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(body(answer.error()), c.answer) << c.label;
  }
  // The reversal is final itself: the run only lets a final entry through, and the
  // handler refuses a reversal.
  EXPECT_EQ(books.choice_of("entry", reversal, "state"), "final");

  // The handler itself, without the run's state check.
  auto w = books.write();
  // This write is never committed; the handler is asked for its answer alone.
  const boost::json::object none;
  ActionCall call{entry, w, books.state, none, day_number("2026-05-01")};
  auto handled = reverse(call);
  ASSERT_FALSE(handled);
  EXPECT_EQ(body(handled.error()), R"({"code":"state","params":{},"column":null,"state":"reversed"})");
  // Without a row id the handler answers "missing", as the run does for an id that does not exist.
  ActionCall no_row{std::nullopt, w, books.state, none, day_number("2026-05-01")};
  EXPECT_EQ(reverse(no_row).error().code, "missing");
}

// The lock date is itself the first open day: with 2026-01-31, the 30th is closed and the 31st
// open. An accountant may pass this lock, but not a closed period or a closed fiscal year.
TEST(DateIsOpen, LockDatesAndClosedSpans) {
  Reversals books;
  books.booked("2026-03-10");  // makes fiscal year 2026 with its periods
  books.settings({{"lock_date", day("2026-01-31")}});
  books.close_where("period", "period", period(2026, 3));
  books.insert("fiscal_year", {{"year", Value::Integer{2027}}, {"start", day("2027-01-01")},
                               {"end", day("2027-12-31")}, {"closed", yes()}});

  struct Case {
    const char* date;
    bool open;
    bool open_to_accountant;
  };
  for (const Case& c : {Case{"2026-01-30", false, true}, Case{"2026-01-31", true, true},
                        Case{"2026-02-28", true, true}, Case{"2026-03-01", false, false},
                        Case{"2026-03-31", false, false}, Case{"2026-04-01", true, true},
                        Case{"2027-06-01", false, false}}) {
    EXPECT_EQ(date_is_open(books.write(), day_number(c.date)), c.open) << c.date;
    EXPECT_EQ(date_is_open(books.write(caller({"accountant"})), day_number(c.date)), c.open_to_accountant) << c.date;
  }
  // The hard lock binds the accountant too, with the same boundary: the 14th is refused and the
  // 15th is open.
  books.settings({{"hard_lock_date", day("2026-01-15")}});
  EXPECT_FALSE(date_is_open(books.write(caller({"accountant"})), day_number("2026-01-14")));
  EXPECT_TRUE(date_is_open(books.write(caller({"accountant"})), day_number("2026-01-15")));
}

// One step is not enough when closed spans adjoin: 2026-03-15 moves past March to April 1, which
// is closed as well, and so on to May 1. A date before the lock moves to the lock date itself, and
// an open date comes back unchanged. From the closed year 2027 the answer is 2028-01-01, although
// no fiscal year is stored for 2028.
TEST(FirstOpenDate, PastTheLockAndEveryClosedSpanInTurn) {
  Reversals books;
  books.booked("2026-03-10");  // makes fiscal year 2026 with its periods
  books.settings({{"lock_date", day("2026-01-31")}});
  books.close_where("period", "period", period(2026, 4));
  books.close_where("period", "period", period(2026, 3));
  books.close_where("period", "period", period(2026, 6));
  books.insert("fiscal_year", {{"year", Value::Integer{2027}}, {"start", day("2027-01-01")},
                               {"end", day("2027-12-31")}, {"closed", yes()}});
  struct Case {
    const char* date;
    const char* open;
  };
  for (const Case& c : {Case{"2026-02-10", "2026-02-10"}, Case{"2026-01-10", "2026-01-31"},
                        Case{"2026-03-15", "2026-05-01"}, Case{"2026-04-30", "2026-05-01"},
                        Case{"2026-06-01", "2026-07-01"}, Case{"2027-06-01", "2028-01-01"}})
    EXPECT_EQ(first_open_date(books.write(), day_number(c.date)), day_number(c.open)) << c.date;
}

}  // namespace
}  // namespace tarnivel
