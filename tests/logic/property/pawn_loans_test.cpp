/*
 * Checks what happens when a pawn loan is written: it gets a number and a due date, its term is
 * tested and its payout is booked in the same commit. Later changes to the loan are followed into
 * the books by reversing the payout and booking it anew. A loan that fails a check is refused as a
 * whole, with neither row nor entry left. The last two tests commit rows themselves, since the
 * refusal is the answer they need to read.
 */
#include "logic/property/pawn_loans.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/property/pawn_fixture.h"

namespace tarnivel::pawn_loans_test {
namespace {

using namespace property_test;

// The whole error body is compared, so the column, the wording and the cell kind all have to
// match.
const std::string kTooShort = invalid_body("term", "a pawn loan runs two months at least (BW 7:135)", "Span");

TEST(PawnLoans, ANewLoanIsNumberedDueAndItsPayoutBookedOnce) {
  PawnShop books;
  const std::uint64_t id = books.loan("2026-01-15", "250.00", "0.03");
  EXPECT_EQ(serial(books.cell_of("pawn_loan", id, "number")), "PB2026-0001");
  EXPECT_EQ(books.cell_of("pawn_loan", id, "due"), day("2026-04-15"));
  const std::vector<std::uint64_t> entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.entry_texts(entries[0]), (std::vector<std::string>{"1230 250.00", "1000 -250.00"}));
  EXPECT_EQ(books.cell_of("entry", entries[0], "journal"), ref(books.cash_journal));
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day("2026-01-15"));
  EXPECT_EQ(books.cell_of("entry", entries[0], "description"), text("PB2026-0001"));

  // A correction of what the payout was booked with books the payout back and again, as
  // corrected; other changes book nothing. Number and due date stay.
  const std::uint64_t other = books.insert("relation", {{"name", text("Iemand anders")}});
  // The changes are applied one after another to the same loan, which is why 300.00 still stands
  // in the later payouts.
  struct Change {
    const char* column;
    Value value;
    std::vector<std::string> booked;  // the lines of the new payout; none: nothing booked
  } changes[] = {
      {"principal", amount("300.00"), {"1230 300.00", "1000 -300.00"}},
      {"date", day("2026-01-20"), {"1230 300.00", "1000 -300.00"}},
      {"customer", ref(other), {"1230 300.00", "1000 -300.00"}},
      {"description", text("Gouden ring"), {}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.column);
    const std::vector<std::uint64_t> before = books.entries_of("pawn_loan", id);
    // Each correction puts its new payout last, so before.back() is the payout that stands at this
    // point.
    auto changed = books.change("pawn_loan", id, {{c.column, c.value}});
    ASSERT_TRUE(changed) << body(changed.error());
    const std::vector<std::uint64_t> after = books.entries_of("pawn_loan", id);
    if (c.booked.empty()) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after.size(), before.size() + 2);
    // The reversal of the standing payout, then the payout as corrected.
    EXPECT_EQ(books.cell_of("entry", after[after.size() - 2], "reversal_of"), ref(before.back()));
    EXPECT_EQ(books.choice_of("entry", before.back(), "state"), "reversed");
    EXPECT_EQ(books.entry_texts(after.back()), c.booked);
  }
  EXPECT_EQ(books.cell_of("entry", books.entries_of("pawn_loan", id).back(), "date"), day("2026-01-20"));
  EXPECT_EQ(serial(books.cell_of("pawn_loan", id, "number")), "PB2026-0001");
  // Three months from the corrected date would be 2026-04-20; the due date set at the start is
  // kept.
  EXPECT_EQ(books.cell_of("pawn_loan", id, "due"), day("2026-04-15"));
  // The corrections used up no numbers, so the next loan is 0002.
  EXPECT_EQ(serial(books.cell_of("pawn_loan", books.loan("2026-02-01", "10.00", "0.03"), "number")), "PB2026-0002");
  const std::uint64_t termless = books.loan("2026-02-01", "10.00", "0.03", std::nullopt);
  EXPECT_TRUE(books.cell_of("pawn_loan", termless, "due").is_null());
}

TEST(PawnLoans, ATermShorterThanTwoCalendarMonthsIsRefused) {
  struct Case {
    const char* date;
    Value term;
    const char* due;  // nullptr: refused
  };
  // The limit is the date two calendar months on, not a fixed number of days. From 1 January it is
  // 59 days (31 + 28), from 1 July 62 (31 + 31), so 61 days pass in one season and fail in the
  // other. From 31 December the limit is 28 February, the last day of that month, again 59 days
  // away.
  const Case cases[] = {
      {"2026-01-01", span_of(2, TimeUnit::Month), "2026-03-01"},
      {"2026-01-01", span_of(1, TimeUnit::Year), "2027-01-01"},
      {"2026-01-01", span_of(8, TimeUnit::Week), nullptr},
      {"2026-07-01", span_of(61, TimeUnit::Day), nullptr},
      {"2026-07-01", span_of(62, TimeUnit::Day), "2026-09-01"},
      {"2026-01-01", span_of(59, TimeUnit::Day), "2026-03-01"},
      {"2025-12-31", span_of(59, TimeUnit::Day), "2026-02-28"},
      {"2025-12-31", span_of(58, TimeUnit::Day), nullptr},
  };
  PawnShop books;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + cell_words(Value(c.term)));
    FoundTable loans = books.table("pawn_loan");
    auto w = books.write();
    // The term goes in with the row itself, whereas loan() adds it in a later change and reports a
    // refusal as a test failure.
    const std::uint64_t id = add_row(w, loans.number, make_row(loans.table, {{"date", day(c.date)},
                                                                             {"principal", amount("10.00")},
                                                                             {"term", c.term}}));
    auto answer = books.commit_answer(std::move(w));
    if (c.due == nullptr) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(body(answer.error()), kTooShort);
    } else {
      ASSERT_TRUE(answer) << body(answer.error());
      EXPECT_EQ(books.cell_of("pawn_loan", id, "due"), day(c.due));
    }
  }
  // Five of the eight cases are accepted with one payout each; the refused three booked nothing.
  EXPECT_EQ(books.rows("entry").size(), 5u);
}

TEST(PawnLoans, ANewLoanNeedsTheCashJournalAndTheShippedAccounts) {
  PropertyBooks books;
  struct Step {
    std::function<void()> prepare;
    const char* why;
  };
  // Each step mends what the step before lacked, so the next requirement comes to light and the
  // order cannot be changed. ASSERT_TRUE in these lambdas returns from the lambda only, not from
  // the test.
  const Step steps[] = {
      {[&] { ASSERT_TRUE(books.change("journal", books.cash_journal, {{"account", Value()}})); },
       "the cash journal names no account"},
      {[&] { ASSERT_TRUE(books.change("journal", books.cash_journal, {{"account", ref(books.cash_account)}})); },
       "the pawn loans account is not there"},
      {[&] { books.shipped_account("pawnshop.pawn_loans_outstanding", "1230", "balance"); },
       "the pawn loan interest account is not there"},
  };
  FoundTable loans = books.table("pawn_loan");
  for (const Step& step : steps) {
    step.prepare();
    auto w = books.write();
    add_row(w, loans.number, make_row(loans.table, {{"date", day("2026-01-01")}, {"principal", amount("10.00")}}));
    auto refused = books.commit_answer(std::move(w));
    ASSERT_FALSE(refused);
    // Whatever is lacking, the refusal is reported on the principal, the amount that could not be
    // booked.
    EXPECT_EQ(body(refused.error()), invalid_body("principal", step.why, "Amount"));
  }
  EXPECT_TRUE(books.rows("pawn_loan").empty());
}

}  // namespace
}  // namespace tarnivel
