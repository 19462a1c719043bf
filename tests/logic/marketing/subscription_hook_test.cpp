/*
 * Checks the values that are filled in when subscription rows are written: the number, the first
 * invoice date, and the position and amount of a line. The tests write rows through Business,
 * which leaves these cells out, or pass a value of their own to see whether it is kept or
 * replaced. The last check calls line_recurring_amount directly on a row that is never stored.
 */
#include "logic/marketing/subscription_hook.h"

#include <gtest/gtest.h>

#include "logic/marketing/subscription_fixture.h"

namespace tarnivel::subscription_test::subscription_hook_test {
namespace {

// The year comes from the start, not from the day of writing, and each year has its own counter.
// The 2025 subscription is written between the two of 2026 and gets 0001 without using up a number
// of theirs.
TEST(SubscriptionHook, NumbersPerYearOfTheStart) {
  Business shop;
  const std::uint64_t march = shop.subscription("2026-03-15");
  const std::uint64_t december = shop.subscription("2025-12-01");
  const std::uint64_t april = shop.subscription("2026-04-01");
  EXPECT_EQ(serial(shop.cell_of("subscription", march, "number")), "AB2026-0001");
  EXPECT_EQ(serial(shop.cell_of("subscription", december, "number")), "AB2025-0001");
  EXPECT_EQ(serial(shop.cell_of("subscription", april, "number")), "AB2026-0002");
}

TEST(SubscriptionHook, TheFirstInvoiceDateIsTheStartOrTheEndOfTheTrial) {
  Business shop;
  const std::uint64_t fortnight = shop.insert("product", {{"name", text("Proef")}, {"trial", span(14, TimeUnit::Day)}});
  const std::uint64_t month = shop.insert("product", {{"name", text("Maand")}, {"trial", span(1, TimeUnit::Month)}});
  // The trial counts only when the state is trial and the plan has one. 14 days from 2026-03-15
  // give 2026-03-29; a month from 2026-01-31 falls back to 2026-02-28, as February has no 31st.
  struct Case {
    std::uint64_t plan;
    const char* state;
    const char* start;
    const char* next_invoice;
  } cases[] = {
      {shop.plan, "active", "2026-03-15", "2026-03-15"},
      {fortnight, "trial", "2026-03-15", "2026-03-29"},
      {month, "trial", "2026-01-31", "2026-02-28"},
      {shop.plan, "trial", "2026-03-15", "2026-03-15"},  // a plan without a trial
      {month, "active", "2026-03-15", "2026-03-15"},     // not in trial
  };
  for (const Case& c : cases) {
    const std::uint64_t id = shop.subscription(c.start, "monthly", c.state, {{"plan", ref(c.plan)}});
    EXPECT_EQ(shop.cell_of("subscription", id, "next_invoice"), day(c.next_invoice)) << c.state << " " << c.start;
  }
  // A filled date is kept, also when the start moves.
  const std::uint64_t kept = shop.subscription("2026-03-15", "monthly", "active", {{"next_invoice", day("2026-05-01")}});
  EXPECT_EQ(shop.cell_of("subscription", kept, "next_invoice"), day("2026-05-01"));
  ASSERT_TRUE(shop.change("subscription", kept, {{"start", day("2026-04-01")}}));
  EXPECT_EQ(shop.cell_of("subscription", kept, "next_invoice"), day("2026-05-01"));
  // Cleared, it is derived from the start again.
  ASSERT_TRUE(shop.change("subscription", kept, {{"next_invoice", Value()}}));
  EXPECT_EQ(shop.cell_of("subscription", kept, "next_invoice"), day("2026-04-01"));
}

TEST(SubscriptionHook, LineAmountsAndPositions) {
  Business shop;
  const std::uint64_t subscription = shop.subscription("2026-01-01");
  // 3 x 9.99 less 10% is 26.973, so 26.97. Half a cent rounds away from zero on both sides: 0.125
  // becomes 0.13 and -0.125 becomes -0.13. The discount is a fraction, so "1" takes off
  // everything.
  struct Case {
    const char* quantity;
    Value price;
    Value discount;
    const char* amount;
  } cases[] = {
      {"3", price("9.99"), percentage("0.10"), "26.97"},
      {"1", Value::Price{1'250'000'000}, Value(), "0.13"},  // 0.125
      {"1", Value::Price{-1'250'000'000}, Value(), "-0.13"},
      {"2", price("15.00"), percentage("1"), "0.00"},
      {"2", price("15.00"), Value(), "30.00"},
  };
  std::int64_t position = 0;
  for (const Case& c : cases) {
    // The amount of 999.00 must not survive: unlike a filled next_invoice, a given amount is
    // overwritten with the calculated one.
    const std::uint64_t id = shop.line(subscription, "0", validity("2026-01-01"),
                                       {{"quantity", quantity(c.quantity)}, {"price", clone_value(c.price)},
                                        {"discount", clone_value(c.discount)}, {"amount", amount("999.00")}});
    EXPECT_EQ(money(shop.cell_of("subscription_line", id, "amount")), c.amount) << c.amount;
    // Counting up inside the macro is fine, because EXPECT_EQ evaluates its arguments once. The
    // lines get 1 to 5.
    EXPECT_EQ(shop.cell_of("subscription_line", id, "position"), Value(Value::Integer{++position}));
  }
  const FoundTable lines = shop.table("subscription_line");
  const std::vector<Value> row = make_row(lines.table, {{"quantity", quantity("3")}, {"price", price("9.99")},
                                                        {"discount", percentage("0.10")}});
  // The result is in whole cents: 2697 stands for 26.97.
  EXPECT_EQ(line_recurring_amount(lines.table, row), std::optional<i128>{2697});
}

}  // namespace
}  // namespace tarnivel::subscription_test
