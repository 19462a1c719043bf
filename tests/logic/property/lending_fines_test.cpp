/*
 * Checks how fines for lost copies arise and how fines are paid. loan_lost marks the copy as lost
 * and makes a fine of its price, while pay_fine marks a fine as paid and books it in the cash
 * journal against an account for fines. The tests read back both the fine and the ledger entry
 * that refers to it. They also pin the order in which the accounts are looked for and the refusals
 * when a journal or account is lacking.
 */
#include "logic/property/lending_fines.h"

#include <gtest/gtest.h>

#include "logic/property/lending_fixture.h"

namespace tarnivel::lending_fines_test {
namespace {

using namespace property_test;

// Two loans differ only in whether their copy has a price. Both copies end up lost, but just the
// priced one leads to a fine, of 25.00.
TEST(LendingFines, ALostCopyIsLostAndItsPriceFined) {
  Library books;
  const std::uint64_t reader = books.borrower();
  const std::uint64_t item = books.item(span_of(2, TimeUnit::Week));
  const std::uint64_t priced = books.copy(item, "lent", amount("25.00"));
  const std::uint64_t free = books.copy(item, "lent");
  const std::uint64_t loan = books.loan(priced, reader, "2025-03-01", "2025-03-15");
  const std::uint64_t other = books.loan(free, reader, "2025-03-01", "2025-03-15");
  ASSERT_TRUE(books.call_on(loan_lost, "2025-04-01", loan));
  ASSERT_TRUE(books.call_on(loan_lost, "2025-04-01", other));
  EXPECT_EQ(books.choice_of("lending_copy", priced, "state"), "lost");
  EXPECT_EQ(books.choice_of("lending_copy", free, "state"), "lost");
  EXPECT_EQ(books.fines(), (std::vector<std::string>{"loss 25.00 2025-04-01 " + ref_text(reader) + " no"}));
  // A loan without copy is accepted too: there is no price to charge, so the number of fines stays
  // at one.
  const std::uint64_t copyless = books.insert("loan", {{"borrower", ref(reader)}});
  ASSERT_TRUE(books.call_on(loan_lost, "2025-04-01", copyless));
  EXPECT_EQ(books.fines().size(), 1u);
  auto gone = books.call_on(loan_lost, "2025-04-01", 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
}

// Starts every test with one unpaid fine of 1.50.
class LendingFinePayment : public ::testing::Test {
 protected:
  Library books;
  std::uint64_t reader = books.borrower();
  // The lambda runs while the fixture is being built and uses books and reader, so it must stay
  // below both. The item needs no loan term here, as the loan is inserted with its dates given.
  std::uint64_t fine = [this] {
    const std::uint64_t loan = books.loan(books.copy(books.item()), reader, "2025-03-01", "2025-03-15");
    return books.insert("lending_fine", {{"loan", ref(loan)}, {"borrower", ref(reader)},
                                         {"reason", books.choice("lending_fine", "reason", "late")},
                                         {"amount", amount("1.50")}});
  }();
};

TEST_F(LendingFinePayment, PayingBooksTheFineInTheCashJournalOnce) {
  const std::uint64_t fines_account = books.shipped_account("lending.late_fees_and_fines", "8450", "result", "credit");
  ASSERT_TRUE(books.call_on(pay_fine, "2025-04-02", fine));
  EXPECT_EQ(books.cell_of("lending_fine", fine, "paid"), yes());
  EXPECT_EQ(books.cell_of("lending_fine", fine, "paid_on"), day("2025-04-02"));
  const std::vector<std::uint64_t> entries = books.entries_of("lending_fine", fine);
  ASSERT_EQ(entries.size(), 1u);
  // The cash account is debited and the fines account credited for the same amount, so the two
  // lines add up to zero.
  EXPECT_EQ(books.entry_texts(entries[0]), (std::vector<std::string>{"1000 1.50", "8450 -1.50"}));
  EXPECT_EQ(books.cell_of("entry", entries[0], "journal"), ref(books.cash_journal));
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day("2025-04-02"));
  FoundTable lines = books.table("ledger_line");
  // Both lines carry the borrower, so the payment can be found under that relation from either
  // account.
  for (const Row& line : books.rows_referring("ledger_line", "entry", entries[0]))
    EXPECT_EQ(cell(lines.table, line, "relation"), ref(reader));
  (void)fines_account;

  // A second payment is refused both by the call's name and by the function itself, and the count
  // below shows that no second entry was booked.
  auto twice = books.run("pay_fine", fine);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "state");
  auto again = books.call_on(pay_fine, "2025-04-03", fine);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("paid"));
  EXPECT_EQ(books.entries_of("lending_fine", fine).size(), 1u);
}

TEST_F(LendingFinePayment, TheShippedFinesAccountGoesBeforeTheRevenueAccount) {
  // With no shipped fines account in the books yet, the revenue account 8000 is the one left to
  // use.
  books.settings({{"revenue_account", ref(books.revenue)}});
  // This fine has no loan and no reason; a borrower and an amount are enough to pay it.
  const std::uint64_t second = books.insert("lending_fine", {{"borrower", ref(reader)}, {"amount", amount("2.00")}});
  ASSERT_TRUE(books.call_on(pay_fine, "2025-04-02", fine));
  EXPECT_EQ(books.entry_texts(books.entries_of("lending_fine", fine)[0]),
            (std::vector<std::string>{"1000 1.50", "8000 -1.50"}));
  // Both accounts are now available, and the shipped one wins. The account is looked up at each
  // payment, so the change takes effect on the next fine.
  books.shipped_account("lending.late_fees_and_fines", "8450", "result", "credit");
  ASSERT_TRUE(books.call_on(pay_fine, "2025-04-02", second));
  EXPECT_EQ(books.entry_texts(books.entries_of("lending_fine", second)[0]),
            (std::vector<std::string>{"1000 2.00", "8450 -2.00"}));
}

TEST_F(LendingFinePayment, PaymentIsRefusedWithoutCashJournalAccountOrFinesAccount) {
  // Takes away the fallback while no shipped account was made, so there is nothing to credit.
  books.settings({{"revenue_account", Value()}});
  auto no_account = books.call_on(pay_fine, "2025-04-02", fine);
  ASSERT_FALSE(no_account);
  EXPECT_EQ(body(no_account.error()), R"({"code":"invalid","params":{"why":"no account for fines"},"column":null})");

  // Puts the account back, so that the next refusal can only come from the journal. Changing the
  // type leaves the books without a cash journal.
  books.settings({{"revenue_account", ref(books.revenue)}});
  ASSERT_TRUE(books.change("journal", books.cash_journal, {{"type", books.choice("journal", "type", "general")}}));
  auto no_journal = books.call_on(pay_fine, "2025-04-02", fine);
  ASSERT_FALSE(no_journal);
  EXPECT_EQ(body(no_journal.error()),
            R"({"code":"invalid","params":{"why":"no cash journal with an account"},"column":null})");
  // The first cash journal has no account: a later one with an account is not tried.
  books.insert("journal", {{"code", code("KAS0")}, {"type", books.choice("journal", "type", "cash")}});
  books.insert("journal", {{"code", code("KAS2")}, {"type", books.choice("journal", "type", "cash")},
                           {"account", ref(books.cash_account)}});
  auto first_without = books.call_on(pay_fine, "2025-04-02", fine);
  ASSERT_FALSE(first_without);
  // The answer is the same as with no cash journal at all, so KAS2 was passed over even though it
  // has an account.
  EXPECT_EQ(body(first_without.error()), body(no_journal.error()));
  // Checked after the three refusals, to show that none of them marked the fine with a payment
  // date.
  EXPECT_TRUE(books.cell_of("lending_fine", fine, "paid_on").is_null());
  auto gone = books.call_on(pay_fine, "2025-04-02", 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
