#include "logic/banking/settlement_totals.h"

#include <gtest/gtest.h>

#include "logic/banking/bank_fixture.h"

namespace tarnivel::settlement_totals_test {
namespace {

using namespace bank_test;

TEST(SettlementTotals, FollowThePaymentsRefundsAndChargebacks) {
  Payouts books;
  const std::uint64_t s = books.settlement(250, 53);
  // A settlement with nothing in it pays out minus its fees.
  EXPECT_EQ(books.totals(s), "0.00 0.00 0.00 -3.03");
  const std::uint64_t first = books.payment(10000, ref(s));
  books.payment(5000, ref(s), {{"state", books.choice("online_payment", "state", "failed")}});
  const std::uint64_t refund = books.refund(2000, first, ref(s), "failed");
  books.chargeback(1000, first, ref(s));
  EXPECT_EQ(books.totals(s), "150.00 -20.00 -10.00 116.97");

  // Fees alone change the net in the same commit.
  ASSERT_TRUE(books.change("settlement", s, {{"fees", cents(500)}}));
  EXPECT_EQ(books.totals(s), "150.00 -20.00 -10.00 114.47");
  // A deleted refund no longer counts.
  ASSERT_TRUE(books.remove("payment_refund", refund));
  EXPECT_EQ(books.totals(s), "150.00 0.00 -10.00 134.47");
  // A refund of another settlement's payment counts where it is linked.
  const std::uint64_t other = books.settlement();
  books.refund(700, first, ref(other));
  EXPECT_EQ(books.totals(other), "0.00 -7.00 0.00 -7.00");
  EXPECT_EQ(books.totals(s), "150.00 0.00 -10.00 134.47");
}

TEST(SettlementTotals, AMovedPaymentRecomputesBothSettlements) {
  Payouts books;
  const std::uint64_t a = books.settlement();
  const std::uint64_t b = books.settlement();
  const std::uint64_t payment = books.payment(4000, ref(a));
  books.payment(1000, ref(a));
  ASSERT_TRUE(books.change("online_payment", payment, {{"settlement", ref(b)}}));
  EXPECT_EQ(books.totals(a), "10.00 0.00 0.00 10.00");
  EXPECT_EQ(books.totals(b), "40.00 0.00 0.00 40.00");
  // Leaving every settlement lowers the old one.
  ASSERT_TRUE(books.change("online_payment", payment, {{"settlement", Value()}}));
  EXPECT_EQ(books.totals(b), "0.00 0.00 0.00 0.00");
}

TEST(SettlementTotals, ABookedSettlementKeepsItsTotals) {
  Payouts books;
  const std::uint64_t s = books.settlement();
  const std::uint64_t payment = books.payment(4000, ref(s));
  ASSERT_TRUE(books.change("settlement", s, {{"state", books.choice("settlement", "state", "booked")}}));
  ASSERT_TRUE(books.change("online_payment", payment, {{"amount", cents(9900)}}));
  books.payment(100, ref(s));
  ASSERT_TRUE(books.remove("online_payment", payment));
  EXPECT_EQ(books.totals(s), "40.00 0.00 0.00 40.00");
}

TEST(SettlementTotals, WritesOnlyWhatChanged) {
  Payouts books;
  const std::uint64_t s = books.settlement();
  const std::uint64_t payment = books.payment(4000, ref(s));
  const std::uint64_t written = books.row("settlement", s)->tx;
  // The payment changes, its settlement's totals do not: no new version of it.
  ASSERT_TRUE(books.change("online_payment", payment, {{"reference", code("X-1")}}));
  EXPECT_EQ(books.row("settlement", s)->tx, written);

  // A settlement deleted together with its payments is passed over.
  FoundTable settlements = books.table("settlement");
  FoundTable payments = books.table("online_payment");
  auto w = books.write();
  remove_row(w, payments.number, payment, w.get_row(payments.number, payment)->tx);
  remove_row(w, settlements.number, s, w.get_row(settlements.number, s)->tx);
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_FALSE(books.row("settlement", s));
}

}  // namespace
}  // namespace tarnivel
