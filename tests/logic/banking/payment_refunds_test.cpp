/*
 * Runs the refund_payment action on the bank fixture's books and checks the payment, the refund
 * row it adds and the totals of the settlement. A refused action is compared by the JSON of its
 * error, and the rows are read again to see that nothing changed.
 */
#include "logic/banking/payment_refunds.h"

#include <gtest/gtest.h>

#include "logic/banking/bank_fixture.h"
#include "logic/core/module.h"

namespace tarnivel::payment_refunds_test {
namespace {

using namespace bank_test;

TEST(RefundPayment, RefundsAPaidPaymentInFull) {
  Payouts books;
  // This zone is 14 hours ahead of UTC, so from 10:00 UTC its day is already the next one, and a
  // refund dated by UTC would then differ from today_of below.
  books.settings({{"time_zone", Value::TimeZone{"Pacific/Kiritimati"}}});
  const std::uint64_t s = books.settlement();
  const std::uint64_t payment = books.payment(2500, ref(s));
  // A partial amount is no argument of this action.
  auto answer = books.run("refund_payment", payment, R"({"amount": "5.00"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(books.choice_of("online_payment", payment, "state"), "refunded");
  auto refunds = books.rows("payment_refund");
  ASSERT_EQ(refunds.size(), 1u);
  const FoundTable t = books.table("payment_refund");
  EXPECT_EQ(cell(t.table, refunds[0], "online_payment"), ref(payment));
  EXPECT_EQ(cell(t.table, refunds[0], "amount"), cents(2500));
  EXPECT_EQ(cell(t.table, refunds[0], "state"), books.choice("payment_refund", "state", "pending"));
  EXPECT_EQ(cell(t.table, refunds[0], "date"),
            Value(Value::Date{today_of(begin_read(*books.engine, system_context()))}));
  EXPECT_EQ(cell(t.table, refunds[0], "settlement"), Value());
  // Linked to no settlement, it changes no totals yet.
  EXPECT_EQ(books.totals(s), "25.00 0.00 0.00 25.00");

  // The payment's state is what stops a second refund, so the count of refunds stays at one.
  auto again = books.run("refund_payment", payment);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), R"({"code":"state","params":{},"column":null,"state":"refunded"})");
  EXPECT_EQ(books.rows("payment_refund").size(), 1u);

  // The call is built by hand, with nullopt where the payment's id would be.
  auto w = books.write();
  const boost::json::object arguments;
  ActionCall call{std::nullopt, w, books.state, arguments, 0};
  EXPECT_EQ(body(refund_payment(call).error()), R"({"code":"missing","params":{},"column":null})");
}

TEST(RefundPayment, NeedsTheRefundTable) {
  std::string tables = kBankTables;
  // 16 is the length of the quoted name alone, so ": {" stays and the table is renamed with its
  // definition intact. Searching with ": {" finds the definition and not a mere mention of the
  // name.
  tables.replace(tables.find("\"payment_refund\": {"), 16, "\"refund_elsewhere\"");
  Payouts books(bank_release_text(tables));
  const std::uint64_t payment = books.payment(2500, Value());
  auto refused = books.run("refund_payment", payment);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
  // The refusal leaves the payment as it was, so it is not marked refunded without a refund row.
  EXPECT_EQ(books.choice_of("online_payment", payment, "state"), "paid");
}

}  // namespace
}  // namespace tarnivel
