/*
 * Runs the subscription actions by name and reads the resulting rows back. A test builds its own
 * Business, adds subscriptions and lines, calls shop.run and then compares cells of subscription
 * and subscription_line or counts subscription_invoice rows. Steps inside a test build on each
 * other: a run moves next_invoice or the state, and the following run starts from there. Dates are
 * fixed where the action takes its day from an argument or a cell, and counted from shop.today()
 * where the result depends on the current day.
 */
#include "logic/marketing/subscription_actions.h"

#include <gtest/gtest.h>

#include "logic/marketing/subscription_fixture.h"

namespace tarnivel::subscription_test::subscription_actions_test {
namespace {

// Counts through the reference in the subscription column, so several subscriptions in one shop do
// not disturb each other's counts.
std::size_t invoices_of(Business& shop, std::uint64_t subscription) {
  return shop.ids_where("subscription_invoice", "subscription", ref(subscription)).size();
}

// The run date itself counts as due. With monthly periods from 2026-01-01, a run on 2026-04-01
// finds the starts of January, February, March and April: four invoices and next_invoice
// 2026-05-01. A run one day earlier stops at three and leaves 2026-04-01 waiting.
TEST(SubscriptionActions, AGenerationRunCatchesUpEveryDuePeriod) {
  struct Case {
    const char* run_date;
    std::size_t invoices;
    const char* next_invoice;
  } cases[] = {{"2026-04-01", 4, "2026-05-01"}, {"2026-03-31", 3, "2026-04-01"}};
  for (const Case& c : cases) {
    // A new shop per case, because the invoices and the moved next_invoice of one run would
    // otherwise carry over into the next.
    Business shop;
    const std::uint64_t monthly = shop.subscription("2026-01-01");
    shop.line(monthly, "20.00", validity("2026-01-01"));
    const std::uint64_t trial = shop.subscription("2026-01-01", "monthly", "trial");
    const std::uint64_t paused = shop.subscription("2026-01-01", "monthly", "paused");
    // No row id is passed, since the release text names no table for this action. The run date is
    // spliced into the JSON arguments as a string.
    auto done = shop.run("generate_subscription_invoices", std::nullopt, R"({"date": ")" + std::string(c.run_date) + "\"}");
    ASSERT_TRUE(done) << body(done.error());
    EXPECT_EQ(invoices_of(shop, monthly), c.invoices) << c.run_date;
    EXPECT_EQ(shop.cell_of("subscription", monthly, "next_invoice"), day(c.next_invoice));
    // The trial and the paused subscription start on the same day as the invoiced one, so it is
    // their state that keeps them out of the run.
    EXPECT_EQ(invoices_of(shop, trial), 0u);
    EXPECT_EQ(invoices_of(shop, paused), 0u);
    // A trial subscription is invoiced when asked for.
    ASSERT_TRUE(shop.run("invoice_subscription", trial));
    EXPECT_EQ(invoices_of(shop, trial), 1u);
  }
}

// A non-renewing subscription is still invoiced up to its end. With end 2026-02-15 the run bills
// January and 1 to 15 February, and as no day is left after that the state becomes expired.
// Without an end there is still a next period, so January, February and March are billed and the
// state stays as it was.
TEST(SubscriptionActions, ANonRenewingSubscriptionWithNothingLeftExpires) {
  Business shop;
  const std::uint64_t ending = shop.subscription("2026-01-01", "monthly", "non_renewing", {{"end", day("2026-02-15")}});
  const std::uint64_t running = shop.subscription("2026-01-01", "monthly", "non_renewing");
  ASSERT_TRUE(shop.run("generate_subscription_invoices", std::nullopt, R"({"date": "2026-03-01"})"));
  EXPECT_EQ(invoices_of(shop, ending), 2u) << "January and the first half of February";
  EXPECT_EQ(shop.choice_of("subscription", ending, "state"), "expired");
  EXPECT_EQ(invoices_of(shop, running), 3u);
  EXPECT_EQ(shop.choice_of("subscription", running, "state"), "non_renewing");

  // Nothing due: nothing changes; a bad date is refused.
  ASSERT_TRUE(shop.run("generate_subscription_invoices", std::nullopt, R"({"date": "2026-03-01"})"));
  // The first run left next_invoice at 2026-04-01, so a second run for the same date must not bill
  // a period twice.
  EXPECT_EQ(invoices_of(shop, running), 3u);
  auto refused = shop.run("generate_subscription_invoices", std::nullopt, R"({"date": "March"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
}

// The end depends on what the subscription holds: with a term it is the last day of the running
// term, without one it is invoiced_until when filled, and today otherwise.
TEST(SubscriptionActions, CancelAtTermEndsTheRunningTerm) {
  Business shop;
  const std::int32_t today = shop.today();
  // Started a year and a day ago with a yearly term: the second term runs until a year
  // after its start, minus a day.
  const std::int32_t start = add_to_date(today, -1, TimeUnit::Year) - 1;
  // The interval is a month while the term is a year, so an end wrongly taken from the invoice
  // period would show up as another date.
  const std::uint64_t yearly = shop.subscription(format_date(start), "monthly", "active",
                                                 {{"term", span(1, TimeUnit::Year)}});
  ASSERT_TRUE(shop.run("cancel_at_term", yearly));
  // With today 2026-06-15 the start is 2025-06-14. The first term ended on 2026-06-13, so the
  // running one ends on 2027-06-13: the start plus two years, less a day.
  EXPECT_EQ(shop.cell_of("subscription", yearly, "end"),
            Value(Value::Date{add_to_date(start, 2, TimeUnit::Year) - 1}));
  EXPECT_EQ(shop.cell_of("subscription", yearly, "cancelled_on"), Value(Value::Date{today}));
  EXPECT_EQ(shop.choice_of("subscription", yearly, "state"), "non_renewing");

  // Started today: the boundary of today itself does not stop the search.
  const std::uint64_t fresh = shop.subscription(format_date(today), "monthly", "active",
                                                {{"term", span(0, TimeUnit::Month)}});
  ASSERT_TRUE(shop.run("cancel_at_term", fresh));
  // The term counts 0 months, yet the expected end is a month from today less a day: 2026-06-15
  // gives 2026-07-14. Stepping on by 0 months would never get past the start.
  EXPECT_EQ(shop.cell_of("subscription", fresh, "end"), Value(Value::Date{add_to_date(today, 1, TimeUnit::Month) - 1}));

  // Without a term: the last invoiced day, else today.
  const std::uint64_t invoiced = shop.subscription("2026-06-01", "monthly", "active",
                                                   {{"invoiced_until", day("2026-06-30")}});
  ASSERT_TRUE(shop.run("cancel_at_term", invoiced));
  // This fixed day is expected whatever today is, because the end follows what was invoiced and
  // not the moment of cancelling.
  EXPECT_EQ(shop.cell_of("subscription", invoiced, "end"), day("2026-06-30"));
  const std::uint64_t never = shop.subscription("2026-06-01");
  ASSERT_TRUE(shop.run("cancel_at_term", never));
  EXPECT_EQ(shop.cell_of("subscription", never, "end"), Value(Value::Date{today}));

  // Reactivating clears the end and the cancellation day, not the reason.
  ASSERT_TRUE(shop.change("subscription", never, {{"cancel_reason", text("te duur")}}));
  ASSERT_TRUE(shop.run("reactivate", never));
  EXPECT_EQ(shop.choice_of("subscription", never, "state"), "active");
  EXPECT_TRUE(shop.cell_of("subscription", never, "end").is_null());
  EXPECT_TRUE(shop.cell_of("subscription", never, "cancelled_on").is_null());
  EXPECT_EQ(shop.cell_of("subscription", never, "cancel_reason"), text("te duur"));

  ASSERT_TRUE(shop.run("cancel_now", never));
  EXPECT_EQ(shop.choice_of("subscription", never, "state"), "cancelled");
  EXPECT_EQ(shop.cell_of("subscription", never, "end"), Value(Value::Date{today}));
  // The release text allows reactivate from non_renewing only, so a cancelled subscription is
  // refused for its state with 409, not with the 400 of a bad argument.
  auto refused = shop.run("reactivate", never);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
}

TEST(SubscriptionActions, ActivateMovesAnEmptyOrPastInvoiceDateToToday) {
  Business shop;
  const std::int32_t today = shop.today();
  // A date to come, or today, is kept; a past one becomes today. With today 2026-06-15, 2026-07-06
  // stays and 2026-05-06 becomes 2026-06-15. Left in the past, it would make the next generation
  // run catch up on the paused periods.
  struct Case {
    std::int32_t next_invoice;
    std::int32_t after;
  } cases[] = {{today + 21, today + 21}, {today, today}, {today - 40, today}};
  for (const Case& c : cases) {
    const std::uint64_t id = shop.subscription("2026-01-01", "monthly", "paused",
                                               {{"next_invoice", Value::Date{c.next_invoice}}});
    ASSERT_TRUE(shop.run("activate", id));
    EXPECT_EQ(shop.cell_of("subscription", id, "next_invoice"), Value(Value::Date{c.after}));
    EXPECT_EQ(shop.choice_of("subscription", id, "state"), "active");
  }
}

// No date is passed, so the change takes effect on next_invoice, 2026-07-01. The old plan's line
// running on that day is closed on 2026-06-30; the line starting in September and the line for
// another product keep their validity.
TEST(SubscriptionActions, ChangePlanClosesTheOldPlanLineAndOpensOneForTheNewPlan) {
  Business shop;
  const std::uint64_t plus = shop.insert("product", {{"name", text("Plus")}, {"subscription", yes()},
                                                     {"sales_price", price("35.00")}});  // no VAT code: V21
  const std::uint64_t extra = shop.insert("product", {{"name", text("Extra")}});
  const std::uint64_t subscription =
      shop.subscription("2026-01-01", "monthly", "active", {{"next_invoice", day("2026-07-01")}});
  // The quantity of 3 shows that the new line does not inherit it: 1 is expected there.
  const std::uint64_t old_line = shop.line(subscription, "20.00", validity("2026-01-01"), {{"quantity", quantity("3")}});
  const std::uint64_t future = shop.line(subscription, "20.00", validity("2026-09-01"));
  const std::uint64_t other = shop.line(subscription, "4.00", validity("2026-01-01"), {{"product", ref(extra)}});

  auto done = shop.run("change_plan", subscription, R"({"plan": )" + std::to_string(plus) + "}");
  ASSERT_TRUE(done) << body(done.error());
  EXPECT_EQ(shop.cell_of("subscription", subscription, "plan"), ref(plus));
  EXPECT_EQ(shop.cell_of("subscription_line", old_line, "valid"), validity("2026-01-01", "2026-06-30"));
  EXPECT_EQ(shop.cell_of("subscription_line", future, "valid"), validity("2026-09-01"));
  EXPECT_EQ(shop.cell_of("subscription_line", other, "valid"), validity("2026-01-01"));
  // The new line's id is not known here, so it is looked up by its product; the size check also
  // catches a line added twice.
  const auto added = shop.ids_where("subscription_line", "product", ref(plus));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(shop.cell_of("subscription_line", added[0], "valid"), validity("2026-07-01"));
  EXPECT_EQ(shop.cell_of("subscription_line", added[0], "description"), text("Plus"));
  EXPECT_EQ(money(rescaled_price(shop.cell_of("subscription_line", added[0], "quantity"))), "1.00");
  EXPECT_EQ(shop.cell_of("subscription_line", added[0], "vat_code"), ref(shop.v21));
  EXPECT_EQ(money(shop.cell_of("subscription_line", added[0], "amount")), "35.00") << "the hook's amount";
  // Three lines were there already, so the new one comes after them.
  EXPECT_EQ(shop.cell_of("subscription_line", added[0], "position"), Value(Value::Integer{4}));
  EXPECT_EQ(shop.cell_of("subscription", subscription, "next_invoice"), day("2026-07-01"));

  // Whole bodies are compared, so a refusal has to name the plan column as well as the reason:
  // missing, not an id, or an id without a product.
  struct Case {
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"{}", body(set_error_column(make_error(400, "required"), "plan"))},
      {R"({"plan": "Plus"})", invalid_body("plan", "an id")},
      {R"({"plan": 999})", invalid_body("plan", "no such product")},
  };
  for (const Case& c : cases) {
    auto refused = shop.run("change_plan", subscription, c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal) << c.arguments;
  }
  // The plan is valid here, which leaves the date as the reason for refusal. Asking for the first
  // plan again makes a half-done change visible, since the plan cell must still hold the new one
  // afterwards.
  auto refused = shop.run("change_plan", subscription,
                          R"({"plan": )" + std::to_string(shop.plan) + R"(, "date": "first of August"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(shop.cell_of("subscription", subscription, "plan"), ref(plus));
}

// A plan line that would start on the day of the change goes: it never runs, and ending
// it the day before would make its validity end before it starts.
TEST(SubscriptionActions, ChangePlanOnTheDayAPlanLineStartsRemovesThatLine) {
  Business shop;
  const std::uint64_t plus = shop.insert("product", {{"name", text("Plus")}, {"subscription", yes()},
                                                     {"sales_price", price("35.00")}});
  const std::uint64_t subscription =
      shop.subscription("2026-01-01", "monthly", "active", {{"next_invoice", day("2026-07-01")}});
  // Ends the day before the change already, so there is nothing to close and it must come out
  // unchanged.
  const std::uint64_t ended = shop.line(subscription, "20.00", validity("2026-01-01", "2026-06-30"));
  const std::uint64_t starting = shop.line(subscription, "25.00", validity("2026-07-01"));

  auto done = shop.run("change_plan", subscription, R"({"plan": )" + std::to_string(plus) + "}");
  ASSERT_TRUE(done) << body(done.error());
  EXPECT_FALSE(shop.row("subscription_line", starting));
  EXPECT_EQ(shop.cell_of("subscription_line", ended, "valid"), validity("2026-01-01", "2026-06-30"));
  const auto added = shop.ids_where("subscription_line", "product", ref(plus));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(shop.cell_of("subscription_line", added[0], "valid"), validity("2026-07-01"));
}

}  // namespace
}  // namespace tarnivel::subscription_test
