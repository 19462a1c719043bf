/*
 * Runs the actions that pay expense reports and that pay and settle advances, and checks the
 * states they reach and the entries they book. The rows are put straight into their starting
 * state, so the entries found afterwards come from the actions. Paying a report deducts what is
 * left of its paid advance, and settling an advance splits it into the part its reports used and
 * the part that comes back. Account 1540 holds what employees claim, 1150 the advances, and 1100
 * is the bank's side; the lines of an expected entry add up to zero.
 */
#include "logic/staff/expenses_payments.h"

#include <gtest/gtest.h>

#include "logic/staff/expenses_fixture.h"

namespace tarnivel::expenses_payments_test {
namespace {

using namespace expenses_test;

class ExpensesPayments : public ::testing::Test {
 protected:
  Claims books;

  // Inserted directly in the given state: a "paid" advance made here has no entry of its own
  // payment, so entries_of later finds only what the tested action booked.
  std::uint64_t advance(std::string_view sum, std::string_view state) {
    return books.insert("advance", {{"employee", ref(books.employee)},
                                    {"amount", amount(sum)},
                                    {"state", books.choice("advance", "state", state)}});
  }
  std::uint64_t report(std::string_view total, std::string_view state, Cells cells = {}) {
    const std::uint64_t id = books.claim("2026-03-02", cells);
    // The line has to come before the state, since a posted or paid report takes no new lines.
    // This one line gives the report its total, which the commit fills in.
    books.line(id, books.general, total);
    books.set_state("expense_report", id, state);
    return id;
  }
  // The lines of the one entry booked for the row; empty without one.
  std::vector<LedgerLineView> booked(std::string_view table, std::uint64_t id) {
    // More than one entry fails the test without stopping it, and the lines of the first are then
    // compared.
    std::vector<std::uint64_t> entries = books.entries_of(table, id);
    EXPECT_LE(entries.size(), 1u);
    return entries.empty() ? std::vector<LedgerLineView>{} : books.entry_lines(entries.front());
  }
  std::uint64_t journal_of(std::string_view table, std::uint64_t id) {
    // The row must have an entry, because front() on an empty list is undefined.
    return books.cell_of("entry", books.entries_of(table, id).front(), "journal").get<Value::Reference>().id;
  }
};

TEST_F(ExpensesPayments, PayingAReportNetOfItsAdvance) {
  const std::uint64_t paid_advance = advance("500.00", "paid");
  const std::uint64_t approved_advance = advance("500.00", "approved");
  // The order of the cases matters, as three of them share one advance of 500.00. The first takes
  // 400.00 and books nothing, the next pays 600.00 - 100.00 = 500.00, and the last finds nothing
  // left and is paid in full. An advance that is only approved deducts nothing.
  struct Case {
    const char* name;
    const char* total;
    std::optional<std::uint64_t> against;
    std::vector<LedgerLineView> entry;
  } cases[] = {
      {"no advance", "250.00", std::nullopt, {{"1540", "250.00", ""}, {"1100", "-250.00", ""}}},
      {"covered by a paid advance", "400.00", paid_advance, {}},
      // The report before took 400.00 of the 500.00: 100.00 is left to deduct.
      {"beyond what is left of it", "600.00", paid_advance, {{"1540", "500.00", ""}, {"1100", "-500.00", ""}}},
      {"nothing left of it", "50.00", paid_advance, {{"1540", "50.00", ""}, {"1100", "-50.00", ""}}},
      {"an advance not paid yet", "400.00", approved_advance, {{"1540", "400.00", ""}, {"1100", "-400.00", ""}}},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = c.against ? report(c.total, "posted", {{"advance", ref(*c.against)}}) : report(c.total, "posted");
    // An ASSERT, because the amounts of later cases depend on this payment having gone through.
    ASSERT_TRUE(books.run("pay_expenses", id)) << c.name;
    EXPECT_EQ(books.choice_of("expense_report", id, "state"), "paid") << c.name;
    EXPECT_EQ(booked("expense_report", id), c.entry) << c.name;
    if (!c.entry.empty()) {
      EXPECT_EQ(journal_of("expense_report", id), books.bank_journal) << c.name;
    }
  }
}

TEST_F(ExpensesPayments, WhatTheCompanyPaidIsNotPaidAgain) {
  // The account is cleared first, to show that a report the company paid reaches "paid" without
  // needing it.
  books.settings({{"expense_claims_account", Value()}});
  const std::uint64_t id = report("80.00", "posted", {{"paid_by", books.choice("expense_report", "paid_by", "company")}});
  ASSERT_TRUE(books.run("pay_expenses", id));
  EXPECT_EQ(books.choice_of("expense_report", id, "state"), "paid");
  EXPECT_TRUE(books.entries_of("expense_report", id).empty());

  // Something to pay without the account is refused, and the report stays posted.
  const std::uint64_t owed = report("80.00", "posted");
  auto answer = books.run("pay_expenses", owed);
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()),
            R"({"code":"invalid","params":{"why":"the settings name no expense_claims_account"},"column":"expense_claims_account"})");
  EXPECT_EQ(books.choice_of("expense_report", owed, "state"), "posted");
}

TEST_F(ExpensesPayments, PayingAnAdvance) {
  const std::uint64_t id = advance("300.00", "approved");
  ASSERT_TRUE(books.run("pay_advance", id));
  EXPECT_EQ(books.choice_of("advance", id, "state"), "paid");
  // The advance becomes a claim on the employee in 1150, paid from the bank.
  EXPECT_EQ(booked("advance", id), (std::vector<LedgerLineView>{{"1150", "300.00", ""}, {"1100", "-300.00", ""}}));

  books.settings({{"advances_account", Value()}});
  const std::uint64_t other = advance("20.00", "approved");
  auto answer = books.run("pay_advance", other);
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()),
            R"({"code":"invalid","params":{"why":"the settings name no advances_account"},"column":"advances_account"})");
}

TEST_F(ExpensesPayments, SettlingAnAdvanceAgainstItsReports) {
  // Only posted and paid reports count as claimed: 150.00 + 250.00 = 400.00 while the approved
  // 900.00 is ignored, so 100.00 comes back. Claims of 600.00 are capped at the advance's 500.00,
  // and with only a submitted report all of it comes back.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> reports;  // total, state
    bool bank;
    const char* returned;
    std::vector<LedgerLineView> entry;
  } cases[] = {
      {"part comes back", {{"150.00", "posted"}, {"250.00", "paid"}, {"900.00", "approved"}}, true, "100.00",
       {{"1540", "400.00", ""}, {"1100", "100.00", ""}, {"1150", "-500.00", ""}}},
      {"used up", {{"600.00", "posted"}}, false, "0.00", {{"1540", "500.00", ""}, {"1150", "-500.00", ""}}},
      {"nothing claimed", {{"300.00", "submitted"}}, true, "500.00", {{"1100", "500.00", ""}, {"1150", "-500.00", ""}}},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = advance("500.00", "paid");
    // A report set to "paid" this way has no payment entry, so its whole total counts as covered
    // by the advance. The next test shows the opposite, a report whose payment was booked in full.
    for (const auto& [total, state] : c.reports) report(total, state, {{"advance", ref(id)}});
    ASSERT_TRUE(books.run("settle_advance", id)) << c.name;
    EXPECT_EQ(books.choice_of("advance", id, "state"), "settled") << c.name;
    EXPECT_EQ(money(books.cell_of("advance", id, "returned")), c.returned) << c.name;
    EXPECT_TRUE(books.cell_of("advance", id, "settled_on").is<Value::Date>()) << c.name;
    EXPECT_EQ(booked("advance", id), c.entry) << c.name;
    // The entry goes into the bank journal only when money comes back; an advance that is used up
    // moves no money and is booked in the general journal.
    EXPECT_EQ(journal_of("advance", id), c.bank ? books.bank_journal : books.general_journal) << c.name;
  }
}

TEST_F(ExpensesPayments, AReportPaidInFullTakesNothingOffTheAdvance) {
  // 300.00 paid in full while the advance of 500.00 was not paid out yet; settled, the
  // whole advance comes back. Once settled, what came back is no longer there to deduct.
  const std::uint64_t id = advance("500.00", "approved");
  // The advance is not paid yet when this report is paid, so nothing is deducted and the bank pays
  // all 300.00. Settling must look at what was really deducted: counting the report's total would
  // return only 200.00.
  const std::uint64_t early = report("300.00", "posted", {{"advance", ref(id)}});
  ASSERT_TRUE(books.run("pay_expenses", early));
  EXPECT_EQ(booked("expense_report", early), (std::vector<LedgerLineView>{{"1540", "300.00", ""}, {"1100", "-300.00", ""}}));
  books.set_state("advance", id, "paid");
  ASSERT_TRUE(books.run("settle_advance", id));
  EXPECT_EQ(money(books.cell_of("advance", id, "returned")), "500.00");
  EXPECT_EQ(booked("advance", id), (std::vector<LedgerLineView>{{"1100", "500.00", ""}, {"1150", "-500.00", ""}}));
  // The advance is settled and its 500.00 has come back, so this report is paid in full.
  const std::uint64_t late = report("80.00", "posted", {{"advance", ref(id)}});
  ASSERT_TRUE(books.run("pay_expenses", late));
  EXPECT_EQ(booked("expense_report", late), (std::vector<LedgerLineView>{{"1540", "80.00", ""}, {"1100", "-80.00", ""}}));
}

TEST_F(ExpensesPayments, WithoutABankJournalNothingIsPaid) {
  // The bank journal itself stays, but without an account there is nothing to book the bank's side
  // of the payment on.
  ASSERT_TRUE(books.change("journal", books.bank_journal, {{"account", Value()}}));
  const std::uint64_t id = advance("50.00", "approved");
  auto answer = books.run("pay_advance", id);
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), R"({"code":"invalid","params":{"why":"no bank journal naming its account"},"column":null})");
  // The refusal must leave the advance as it was, not paid without an entry.
  EXPECT_EQ(books.choice_of("advance", id, "state"), "approved");
}

}  // namespace
}  // namespace tarnivel
