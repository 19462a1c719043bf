/*
 * Closes fiscal years over booked entries and checks the closing entry, the periods and the year's
 * own row. Closing sums the year's lines on each result account, writes the opposite amounts and
 * puts the balance on the result account, in a thirteenth period on the year's last day. Refused
 * closings are checked for leaving the year open and no closing entry behind. The tests rely on
 * order: the first booking makes the fiscal year with id 1 and its twelve periods, and settings
 * that would stop a booking come after it.
 */
#include "logic/ledger/ledger_year_closing.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/ledger/ledger_fixture.h"
#include "logic/core/module.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::ledger_year_closing_test {
namespace {

using namespace ledger_test;

// Accounts in id order: revenue 8000, expenses 4000, bank 1100, result 0500.
struct Year : Books {
  // These initialisers run in the order they are declared, which gives the accounts their ids and
  // so the order of lines the tests expect. Moving one changes the expected closing entries.
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t expenses = account("4000", "result");
  std::uint64_t bank = account("1100", "balance");
  std::uint64_t result = account("0500", "balance", "credit");
  std::uint64_t bank_journal = journal("BNK", "bank");
  std::uint64_t memorial = journal("MEM");

  // The modules can be replaced, so that a test can leave out a guard. The result account is set
  // in the body, because its id exists only after the members are initialised.
  explicit Year(std::span<const Module> modules = MODULES) : Books(modules) {
    settings({{"result_account", ref(result)}});
  }

  // The amount goes to the given account and its opposite to the bank, so the entry balances. It
  // is booked in the bank journal, which leaves the MEM numbers free for the closing entry.
  std::uint64_t booked(std::string_view date, std::uint64_t account_id, i128 amount) {
    auto id = book(bank_journal, date, {line(account_id, amount), line(bank, -amount)});
    if (!id) ADD_FAILURE() << body(id.error());
    return id.value_or(0);
  }
  // The closing entry: the entry whose source is a fiscal year.
  std::optional<Row> closing_entry() {
    // The entries booked by these tests have no such source, so the first match is the closing
    // entry.
    FoundTable t = table("entry");
    for (const Row& row : rows("entry"))
      if (cell(t.table, row, "source").is<Value::AnyReference>()) return row;
    return std::nullopt;
  }
  // Account and signed amount of each line, in stored order; comparing the result with a list
  // therefore checks the order of the lines too.
  std::vector<std::pair<std::uint64_t, i128>> lines_of(std::uint64_t entry) {
    FoundTable t = table("ledger_line");
    std::vector<std::pair<std::uint64_t, i128>> out;
    for (const Row& row : rows("ledger_line"))
      if (cell(t.table, row, "entry") == ref(entry))
        out.emplace_back(cell(t.table, row, "account").get<Value::Reference>().id,
                         cell_decimal(cell(t.table, row, "amount")));
    return out;
  }
  // "YYYY-MM closed|open" of every period row, in id order.
  std::vector<std::string> periods() {
    FoundTable t = table("period");
    std::vector<std::string> out;
    for (const Row& row : rows("period"))
      out.push_back(period_text(cell(t.table, row, "period")) + (cell(t.table, row, "closed") == yes() ? " closed" : " open"));
    return out;
  }
};

// On revenue, -1500.00, -200.00, 500.00 and the reversal's 200.00 come to -1000.00, so the closing
// line is 1000.00. Expenses of 600.00 are closed by -600.00. The result account takes what is left
// to balance the entry: -400.00, a profit on the credit side.
TEST(CloseYear, TheResultGoesToTheResultAccount) {
  Year books;
  books.booked("2025-02-01", books.revenue, -1500'00);
  std::uint64_t reversed = books.booked("2025-03-01", books.revenue, -200'00);
  books.booked("2025-05-01", books.revenue, 500'00);
  books.booked("2025-06-01", books.expenses, 600'00);
  // Must stay out of the 2025 totals. It also makes fiscal year 2026 with twelve periods, which
  // have to stay open.
  books.booked("2026-01-05", books.expenses, 999'00);  // another year
  auto w = books.write();
  // Reversed entries still count: both the original and its reversal are summed and cancel.
  // Leaving out just one of them would shift the revenue by 200.00.
  ASSERT_TRUE(reverse_entry(w, reversed, day_number("2025-03-02")));  // cancels within the year
  ASSERT_TRUE(books.commit_answer(std::move(w)));

  auto answer = books.run("close_year", 1);
  ASSERT_TRUE(answer) << body(answer.error());

  auto closing = books.closing_entry();
  ASSERT_TRUE(closing);
  FoundTable entries = books.table("entry");
  EXPECT_EQ(books.lines_of(closing->id), (std::vector<std::pair<std::uint64_t, i128>>{
                                             {books.revenue, 1000'00}, {books.expenses, -600'00}, {books.result, -400'00}}));
  EXPECT_EQ(cell(entries.table, *closing, "date"), day("2025-12-31"));
  // Dated on December 31 but kept out of period 2025-12, so that the closing can be told from
  // December's own bookings.
  EXPECT_EQ(period_text(cell(entries.table, *closing, "period")), "2025-13");
  EXPECT_EQ(cell(entries.table, *closing, "journal"), ref(books.memorial));
  EXPECT_EQ(serial(cell(entries.table, *closing, "number")), "MEM2025-0001");
  EXPECT_TRUE(cell(entries.table, *closing, "description").is_null());
  EXPECT_TRUE(is_choice(entries.table, closing->values, "state", "final"));

  EXPECT_EQ(books.cell_of("fiscal_year", 1, "closed"), yes());
  std::vector<std::string> periods = books.periods();
  // Twelve for each of the two years and one closing period, which is made during the closing and
  // so comes last in id order.
  ASSERT_EQ(periods.size(), 25u);  // 2025, 2026 and the closing period
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(periods[i], format_period(2025, i + 1) + " closed");
  EXPECT_EQ(periods[12], "2026-01 open");
  EXPECT_EQ(periods.back(), "2025-13 closed");
  FoundTable period_table = books.table("period");
  auto closing_period = books.rows("period").back();
  // The closing period covers one day, the last of the year, which it shares with December.
  EXPECT_EQ(cell(period_table.table, closing_period, "start"), day("2025-12-31"));
  EXPECT_EQ(cell(period_table.table, closing_period, "end"), day("2025-12-31"));

  // From now on the year takes no entry.
  auto refused = books.book(books.memorial, "2025-07-07", {line(books.bank, 1), line(books.expenses, -1)});
  ASSERT_FALSE(refused);
  // The refusal names the closed month of the entry's date, not the fiscal year.
  EXPECT_EQ(body(refused.error()), R"({"code":"closed","params":{"period":"2025-07"},"column":null})");
}

// A year labelled beyond what a period's year holds is not closed: its closing period,
// cut to fit, would have closed 2025.
TEST(CloseYear, AYearLabelBeyondAPeriodsYearIsRefused) {
  // The label is 2025 + 65536 = 67561, which cut to sixteen bits is 2025 again. The 2025 booking
  // is there so that such a mix-up would show in its periods.
  Year books;
  books.booked("2025-02-01", books.revenue, -100'00);
  const std::uint64_t far = books.insert(
      "fiscal_year", {{"year", Value::Integer{2025 + 65536}}, {"start", day("2030-01-01")}, {"end", day("2030-12-31")}});
  auto answer = books.run("close_year", far);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status, 400);
  EXPECT_NE(body(answer.error()).find("is beyond what a period can name"), std::string::npos) << body(answer.error());
  EXPECT_NE(books.cell_of("fiscal_year", far, "closed"), yes());
  EXPECT_FALSE(books.closing_entry());
  for (const std::string& p : books.periods()) EXPECT_TRUE(p.ends_with(" open")) << p;
}

// Every entry balances, but the lines of many entries on one account, or the totals of
// many accounts, can leave the range (books from before the guard bounded each line):
// the year is then not closed, and the refusal is "too large" on `amount` (before, the
// totals wrapped to a wrong closing entry).
TEST(CloseYear, TotalsBeyondTheRangeAreTooLarge) {
  // The modules are passed on as a span, which does not own them; a static vector outlives all
  // books built on it.
  static const std::vector<Module> unbounded = without_ledger_guard(MODULES);
  // One such amount fits the range, two of them added together do not.
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    bool on_two_accounts;
  };
  // In the first case both amounts land on expenses, so that account's own total overflows. In the
  // second, expenses and revenue each hold one amount that fits, and the overflow comes when they
  // are added into the result.
  const Case cases[] = {{"one account's total", false}, {"the result", true}};
  // Without the guard an entry is numbered by its writer.
  const auto booked = [&](Year& books, std::string_view date, std::uint64_t account, std::uint64_t number) {
    auto w = books.write();
    auto id = book_entry(w, books.bank_journal, day_number(date), Value(), Value(), Value(), Value(),
                         {line(account, half), line(books.bank, -half)});
    // A failed ASSERT leaves only this lambda, not the test; the test then still goes on to close
    // the year.
    ASSERT_TRUE(id);
    // Set in the same write as the entry, before the commit, so that the entry is stored with its
    // number.
    set_row_column(w, books.table("entry"), *id, "number", Value::SerialNumber{"BNK", number, 4});
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  };
  for (const Case& c : cases) {
    Year books(unbounded);
    booked(books, "2025-02-01", books.expenses, 1);
    booked(books, "2025-03-01", c.on_two_accounts ? books.revenue : books.expenses, 2);
    auto answer = books.run("close_year", 1);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text("amount")) << c.what;
    EXPECT_NE(books.cell_of("fiscal_year", 1, "closed"), yes()) << c.what;
    EXPECT_FALSE(books.closing_entry()) << c.what;
  }
}

// Revenue comes to zero and the third booking touches the bank on both lines, so there is nothing
// to carry over. The year is still closed, with its twelve periods and no thirteenth.
TEST(CloseYear, NoResultNoEntry) {
  Year books;
  // The same empty setting is refused in the Refusals test, where the year does have a result.
  books.settings({{"result_account", Value()}});  // not needed without a result
  books.booked("2025-02-01", books.revenue, -100'00);
  books.booked("2025-02-02", books.revenue, 100'00);
  books.booked("2025-02-03", books.bank, 50'00);  // balance accounts only
  ASSERT_TRUE(books.run("close_year", 1));
  EXPECT_FALSE(books.closing_entry());
  EXPECT_EQ(books.periods().size(), 12u);
  for (const std::string& p : books.periods()) EXPECT_TRUE(p.ends_with(" closed")) << p;
}

// Unlike a year without any result, both accounts hold a total that must be brought to zero, so an
// entry is written. Its lines of 250.00 and -250.00 already balance, and a result line of zero is
// left out.
TEST(CloseYear, TotalsThatCancelLeaveNoResultLine) {
  Year books;
  books.booked("2025-02-01", books.revenue, -250'00);
  books.booked("2025-02-02", books.expenses, 250'00);
  ASSERT_TRUE(books.run("close_year", 1));
  auto closing = books.closing_entry();
  ASSERT_TRUE(closing);
  EXPECT_EQ(books.lines_of(closing->id),
            (std::vector<std::pair<std::uint64_t, i128>>{{books.revenue, 250'00}, {books.expenses, -250'00}}));
}

TEST(CloseYear, Refusals) {
  // `prepare` spoils one condition in books that could otherwise be closed, so the answer can be
  // put down to that condition.
  struct Case {
    const char* label;
    std::function<void(Year&)> prepare;
    const char* answer;
  };
  // Changing MEM to a cash journal leaves a bank and a cash journal, neither of them general. In
  // the last case the closing entry would be dated 2025-12-31, one day before the lock date.
  const Case cases[] = {
      {"a provisional entry",
       [](Year& b) { b.provisional(b.memorial, "2025-11-30", {{b.bank, 1}}); },
       R"({"code":"state","params":{},"column":null,"state":"provisional"})"},
      {"no result account", [](Year& b) { b.settings({{"result_account", Value()}}); },
       R"({"code":"invalid","params":{"why":"the settings name no result_account"},"column":"result_account"})"},
      {"no general journal",
       [](Year& b) { ASSERT_TRUE(b.change("journal", b.memorial, {{"type", b.choice("journal", "type", "cash")}})); },
       R"({"code":"invalid","params":{"why":"no general journal for the closing entry"},"column":null})"},
      {"the year's end before the lock date", [](Year& b) { b.settings({{"lock_date", day("2026-01-01")}}); },
       R"({"code":"locked","params":{"date":"2026-01-01"},"column":null})"},
  };
  for (const Case& c : cases) {
    Year books;
    // Gives the year a result of 100.00; without one, neither the result account nor a closing
    // entry would be needed. It comes before `prepare`, as a lock date set earlier would refuse
    // the booking.
    books.booked("2025-02-01", books.revenue, -100'00);
    c.prepare(books);
    auto refused = books.run("close_year", 1);
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(body(refused.error()), c.answer) << c.label;
    // A refusal changes nothing: a year or period closed halfway would stop the bookings needed to
    // put things right.
    EXPECT_NE(books.cell_of("fiscal_year", 1, "closed"), yes()) << c.label;
    EXPECT_FALSE(books.closing_entry()) << c.label;
    for (const std::string& p : books.periods()) EXPECT_TRUE(p.ends_with(" open")) << c.label << ": " << p;
  }
}

TEST(CloseYear, AClosedYearIsNotClosedAgain) {
  Year books;
  books.booked("2025-02-01", books.revenue, -100'00);
  ASSERT_TRUE(books.run("close_year", 1));
  auto again = books.run("close_year", 1);
  ASSERT_FALSE(again);
  // The run refuses with a null state, while the handler called directly below names the state
  // "closed". Both keep the code "state".
  EXPECT_EQ(body(again.error()), R"({"code":"state","params":{},"column":null,"state":null})");
  auto w = books.write();
  const boost::json::object none;
  ActionCall call{1, w, books.state, none, 0};
  EXPECT_EQ(body(close_year(call).error()), R"({"code":"state","params":{},"column":null,"state":"closed"})");
  // No fiscal year has id 7, so the handler answers "missing" before it looks at any state.
  ActionCall missing{7, w, books.state, none, 0};
  EXPECT_EQ(body(close_year(missing).error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::ledger_year_closing_test {
namespace {

using namespace ledger_test;

// The product's own release: its ledger tables serve booking, reversing and closing.
TEST(CloseYear, InTheProductRelease) {
  // Accounts and journal are made by hand here, because the Year fixture builds on the default
  // release of Books.
  Books books(MODULES, release_test::product_release_text());
  books.insert("settings", {{"name", text("Bakkerij")}});
  auto account = [&](std::string_view code_text, std::string_view type, std::string_view side) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  };
  std::uint64_t result = account("0500", "balance", "credit");
  std::uint64_t bank = account("1100", "balance", "debit");
  std::uint64_t revenue = account("8000", "result", "credit");
  books.settings({{"result_account", ref(result)}});
  // The books' one journal, so bookings, reversal and closing entry share a single series of
  // numbers.
  std::uint64_t memorial = books.insert("journal", {{"code", code("MEM")}, {"name", text("Memoriaal")},
                                                    {"type", books.choice("journal", "type", "general")}});

  auto first = books.book(memorial, "2025-04-01", {line(bank, 700'00), line(revenue, -700'00)});
  ASSERT_TRUE(first) << body(first.error());
  ASSERT_TRUE(books.book(memorial, "2025-05-01", {line(bank, 50'00), line(revenue, -50'00)}));
  // The reversal falls on the entry's own open date in 2025. It takes 700.00 off the revenue
  // again, and 50.00 is left to close.
  auto reversed = books.run("reverse", *first);
  ASSERT_TRUE(reversed) << body(reversed.error());
  // Entries 1 and 2 are the bookings and 3 is the reversal. No language was set in these books,
  // and the description is in Dutch.
  EXPECT_EQ(books.cell_of("entry", 3, "description"), text("Tegenboeking van MEM2025-0001"));

  auto closed = books.run("close_year", 1);
  ASSERT_TRUE(closed) << body(closed.error());
  // The closing entry follows as the fourth, in id as well as in number.
  EXPECT_EQ(serial(books.cell_of("entry", 4, "number")), "MEM2025-0004");
  EXPECT_EQ(period_text(books.cell_of("entry", 4, "period")), "2025-13");
  EXPECT_EQ(books.cell_of("fiscal_year", 1, "closed"), yes());
}

}  // namespace
}  // namespace tarnivel
