/*
 * Checks the interest owed on a pawn loan, first as a bare computation and then through
 * extend_pawn_loan and redeem_loan, which book it. Both actions charge what pawn_interest_owed
 * leaves after interest_paid and raise that field, so a second action on the same day charges
 * nothing twice. Entry lines, due dates and the loan's own cells are read back after each action.
 * Refused actions are checked for leaving nothing behind.
 */
#include "logic/property/pawn_interest.h"

#include <gtest/gtest.h>

#include "logic/core/accessors.h"
#include "logic/property/pawn_fixture.h"

namespace tarnivel::pawn_interest_test {
namespace {

using namespace property_test;

TEST(PawnInterest, EveryMonthBegunCountsAndAtLeastOne) {
  PawnShop books;
  const std::uint64_t id = books.loan("2026-01-15", "100.00", "0.03");
  const std::uint64_t odd = books.loan("2026-01-15", "33.33", "0.015");
  FoundTable loans = books.table("pawn_loan");
  const Row loan = *books.row("pawn_loan", id);
  struct Case {
    const char* as_of;
    // In cents, so 300 is one month of 3% on 100.00.
    i128 owed;
  };
  // A month ends on the same day of the next month: 02-15 still falls in the first and 02-16
  // begins the second. On 2027-01-16 the thirteenth month has begun, 13 x 300 = 3900. A day before
  // the loan date still counts one month.
  for (const Case& c : {Case{"2026-01-01", 300}, Case{"2026-01-31", 300}, Case{"2026-02-15", 300},
                        Case{"2026-02-16", 600}, Case{"2026-03-15", 600}, Case{"2027-01-16", 3900}})
    EXPECT_EQ(pawn_interest_owed(loans.table, loan, day_number(c.as_of)), c.owed) << c.as_of;
  // 33.33 x 0.015 = 0.49995, which rounds to 50 cents.
  EXPECT_EQ(pawn_interest_owed(loans.table, *books.row("pawn_loan", odd), day_number("2026-01-20")), 50);
  ASSERT_TRUE(books.change("pawn_loan", id, {{"interest_paid", amount("8.00")}}));
  // 600 owed less 800 paid. The result may go below zero, so callers have to handle a negative
  // amount.
  EXPECT_EQ(pawn_interest_owed(loans.table, *books.row("pawn_loan", id), day_number("2026-02-16")), -200);
  // A loan without a date owes nothing (a paid-out loan keeps its date, so only a row
  // read without it shows this).
  Row undated = *books.row("pawn_loan", id);
  // Only this copy of the row is changed; the stored loan keeps its date.
  set_cell(loans.table, undated.values, "date", Value());
  EXPECT_EQ(pawn_interest_owed(loans.table, undated, day_number("2026-02-16")), 0);
}

TEST(PawnInterest, ExtendingBooksTheInterestOwedAndMovesTheDueDateOneTerm) {
  PawnShop books;
  const std::uint64_t id = books.loan("2026-01-15", "100.00", "0.03");
  ASSERT_TRUE(books.call_on(extend_pawn_loan, "2026-02-16", id));
  EXPECT_EQ(books.cell_of("pawn_loan", id, "interest_paid"), amount("6.00"));
  // The new term runs from the old due date, 2026-04-15, and not from the day of extending, which
  // would give 2026-05-16.
  EXPECT_EQ(books.cell_of("pawn_loan", id, "due"), day("2026-07-15"));
  std::vector<std::uint64_t> entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(books.entry_texts(entries[1]), (std::vector<std::string>{"1000 6.00", "8300 -6.00"}));
  EXPECT_EQ(books.cell_of("entry", entries[1], "date"), day("2026-02-16"));
  // Again on the same day: nothing owed, one more term.
  ASSERT_TRUE(books.call_on(extend_pawn_loan, "2026-02-16", id));
  EXPECT_EQ(books.entries_of("pawn_loan", id).size(), 2u);
  EXPECT_EQ(books.cell_of("pawn_loan", id, "due"), day("2026-10-15"));
  // Redeemed the same day: only the principal comes back.
  ASSERT_TRUE(books.call_on(redeem_loan, "2026-02-16", id));
  entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(books.entry_texts(entries[2]), (std::vector<std::string>{"1000 100.00", "1230 -100.00"}));
  EXPECT_EQ(books.cell_of("pawn_loan", id, "redeemed"), day("2026-02-16"));
  // The 6.00 paid at the extension stays as it was, since redeeming added no interest.
  EXPECT_EQ(books.cell_of("pawn_loan", id, "interest_paid"), amount("6.00"));
}

TEST(PawnInterest, RedeemingBooksPrincipalAndInterestTogether) {
  PawnShop books;
  const std::uint64_t today = books.loan("2026-03-10", "200.00", "0.025");
  // Redeemed on the day it was made, the loan still owes one month: 200.00 x 0.025 = 5.00.
  ASSERT_TRUE(books.call_on(redeem_loan, "2026-03-10", today));
  EXPECT_EQ(books.entry_texts(books.entries_of("pawn_loan", today).back()),
            (std::vector<std::string>{"1000 205.00", "8300 -5.00", "1230 -200.00"}));
  EXPECT_EQ(books.cell_of("pawn_loan", today, "interest_paid"), amount("5.00"));

  // Interest paid above what is computed (a lowered rate): nothing is charged or changed.
  const std::uint64_t lowered = books.loan("2026-01-15", "100.00", "0.01");
  ASSERT_TRUE(books.change("pawn_loan", lowered, {{"interest_paid", amount("9.00")}}));
  // One month at 1% is 1.00, less 9.00 paid makes -8.00. That is treated as nothing to pay, so the
  // payout remains the only entry and no money is handed back.
  ASSERT_TRUE(books.call_on(extend_pawn_loan, "2026-02-01", lowered));
  EXPECT_EQ(books.entries_of("pawn_loan", lowered).size(), 1u);
  ASSERT_TRUE(books.call_on(redeem_loan, "2026-02-01", lowered));
  EXPECT_EQ(books.entry_texts(books.entries_of("pawn_loan", lowered).back()),
            (std::vector<std::string>{"1000 100.00", "1230 -100.00"}));
  EXPECT_EQ(books.cell_of("pawn_loan", lowered, "interest_paid"), amount("9.00"));

  // An empty due date (a loan without date gets none) extends from today; a loan without
  // term cannot be extended.
  const std::uint64_t undue = books.insert("pawn_loan", {{"customer", ref(books.borrower)}, {"principal", amount("100.00")},
                                                         {"term", span_of(3, TimeUnit::Month)}});
  ASSERT_TRUE(books.cell_of("pawn_loan", undue, "due").is_null());
  ASSERT_TRUE(books.call_on(extend_pawn_loan, "2026-01-20", undue));
  EXPECT_EQ(books.cell_of("pawn_loan", undue, "due"), day("2026-04-20"));
  const std::uint64_t termless = books.loan("2026-01-15", "100.00", "0.03", std::nullopt);
  // One month of interest, 3.00, is owed on this loan, so an unchanged count shows that the
  // refusal came without booking it.
  const std::size_t entries = books.rows("entry").size();
  auto refused = books.call_on(extend_pawn_loan, "2026-01-20", termless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "missing");
  EXPECT_EQ(books.rows("entry").size(), entries);
  EXPECT_TRUE(books.cell_of("pawn_loan", termless, "interest_paid").is_null());
}

TEST(PawnInterest, PaymentsNeedTheAccounts) {
  PawnShop books;
  const std::uint64_t id = books.loan("2026-01-15", "100.00", "0.03");
  // The account is cleared after the loan is made, because a new loan needs it for its own payout.
  ASSERT_TRUE(books.change("journal", books.cash_journal, {{"account", Value()}}));
  for (auto handler : {extend_pawn_loan, redeem_loan}) {
    auto refused = books.call_on(handler, "2026-02-16", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()),
              R"({"code":"invalid","params":{"why":"the cash journal names no account"},"column":null})");
    // No loan has this id. The answer is "missing" although the cash journal still lacks its
    // account, so the loan is looked up first.
    auto missing = books.call_on(handler, "2026-02-16", 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "missing");
  }
  EXPECT_TRUE(books.cell_of("pawn_loan", id, "redeemed").is_null());
}

TEST(PawnInterest, InterestOutOfRangeIsRefusedTooLarge) {
  PawnShop books;
  // Principal times rate goes far past the roughly 1.7 x 10^38 that a signed 128-bit integer can
  // hold, so the interest must be refused and not wrap around.
  const std::uint64_t id = books.loan("2026-01-15", "999999999999999999999999999999.99", "999999999999");
  for (auto action : {&extend_pawn_loan, &redeem_loan}) {
    auto done = books.call_on(action, "2026-02-16", id);
    ASSERT_FALSE(done);
    EXPECT_EQ(body(done.error()), R"({"code":"invalid","params":{"why":"too large"},"column":"interest"})");
  }
  // At most the payout is there; neither action may have booked anything.
  EXPECT_TRUE(books.entries_of("pawn_loan", id).size() <= 1u);
}

}  // namespace
}  // namespace tarnivel
