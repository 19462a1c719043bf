/*
 * Checks the monthly conversion of a subscription price and three reports built on subscriptions:
 * recurring revenue, churn and deferred revenue. The conversion is called directly with amounts in
 * cents. Each report test fills its own Business with subscriptions and lines, asks for the report
 * by name with its parameters as JSON text, and compares the rows in serialized form. A row is a
 * JSON array, so the tests match its first cell against an expected id or look for the text of its
 * last cells.
 */
#include "logic/marketing/subscription_reports.h"

#include <gtest/gtest.h>

#include "logic/marketing/subscription_fixture.h"

namespace tarnivel::subscription_test::subscription_reports_test {
namespace {

// A weekly price counts 52 weeks over 12 months: 1000 * 52 / 12 = 4333.33, so 4333. The two yearly
// cases of 6 cents land exactly on half a cent, 6 / 12 = 0.5, and must move away from zero on both
// sides, to 1 and to -1.
TEST(SubscriptionReports, MonthlyAmountsRoundHalfAwayFromZero) {
  const struct {
    i128 cents;
    const char* interval;
    i128 monthly;
  } cases[] = {{1000, "weekly", 4333}, {10000, "quarterly", 3333}, {10000, "half_yearly", 1667},
               {6, "yearly", 1},       {-6, "yearly", -1},         {2500, "monthly", 2500},
               {2500, "", 2500}};
  for (const auto& c : cases)
    EXPECT_TRUE(monthly_amount(c.cents, c.interval) == c.monthly)
        << c.interval << " " << static_cast<long long>(monthly_amount(c.cents, c.interval).value_or(-1));
}

TEST(SubscriptionReports, RecurringRevenueListsRunningSubscriptions) {
  Business shop;
  const std::uint64_t quarterly = shop.subscription("2026-01-01", "quarterly");
  // Only this line counts on 15 March: 100.00 a quarter is 33.33 a month. Counting the ended line
  // as well would give 150.00 and 50.00.
  shop.line(quarterly, "100.00", validity("2026-01-01"));
  shop.line(quarterly, "50.00", validity("2026-01-01", "2026-02-28"));  // ended before the day
  const std::uint64_t bare = shop.subscription("2026-02-01");
  shop.subscription("2026-01-01", "monthly", "trial");
  shop.subscription("2026-01-01", "monthly", "paused");
  shop.subscription("2026-01-01", "monthly", "cancelled");  // cancelled without an end
  // Its end lies after the report's day, so it still runs on 15 March and gets the third row in
  // spite of its state.
  const std::uint64_t cancelled = shop.subscription("2026-01-01", "monthly", "cancelled", {{"end", day("2026-03-31")}});
  shop.subscription("2026-03-16");  // starts after the day

  auto answer = shop.report("recurring_revenue", R"({"date": "2026-03-15"})");
  ASSERT_TRUE(answer) << body(answer.error());
  std::vector<std::string> rows;
  for (const auto& row : answer->at("rows").as_array()) rows.push_back(boost::json::serialize(row));
  ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(*answer);
  // Cutting at the first comma compares the whole id, so that an id of 1 can't pass for 12.
  EXPECT_EQ(rows[0].substr(0, rows[0].find(',')), "[" + std::to_string(quarterly));
  EXPECT_NE(rows[0].find("100.00\",\"33.33\"]"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1].substr(0, rows[1].find(',')), "[" + std::to_string(bare));
  // A running subscription without lines is still listed, with zero amounts.
  EXPECT_NE(rows[1].find("0.00\",\"0.00\"]"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].substr(0, rows[2].find(',')), "[" + std::to_string(cancelled));
}

TEST(SubscriptionReports, ChurnPerPeriodWindow) {
  Business shop;
  // The churn rows follow these periods, one for March and one for April. Each ends the day before
  // the next month starts: 2026-03-01 plus a month is 2026-04-01, less a day 2026-03-31.
  for (int month = 3; month <= 4; ++month) {
    const std::string first = "2026-0" + std::to_string(month) + "-01";
    shop.insert("period", {{"period", period(2026, static_cast<std::uint8_t>(month))},
                           {"start", day(first)},
                           {"end", Value::Date{add_to_date(day_number(first), 1, TimeUnit::Month) - 1}}});
  }
  // The one that ends inside the window: it counts among March's three running and as its one
  // ended, giving 1 / 3 = 0.333333 and 30.00 lost a month.
  const std::uint64_t a = shop.subscription("2026-01-01", "monthly", "active", {{"end", day("2026-03-20")}});
  shop.line(a, "30.00", validity("2026-01-01"));
  shop.subscription("2026-02-01");
  shop.subscription("2026-03-15");                           // running on the window's first day
  shop.subscription("2026-03-16", "monthly", "trial");       // a trial starts, but never runs

  auto answer = shop.report("churn", R"({"from": "2026-03-15", "to": "2026-04-30"})");
  ASSERT_TRUE(answer) << body(answer.error());
  std::vector<std::string> rows;
  for (const auto& row : answer->at("rows").as_array()) rows.push_back(boost::json::serialize(row));
  ASSERT_EQ(rows.size(), 2u) << boost::json::serialize(*answer);
  // March from the 15th: three running, the trial started, one ended of three.
  EXPECT_NE(rows[0].find(",3,1,1,\"0.333333\",\"30.00\"]"), std::string::npos) << rows[0];
  // Two run on 1 April, those from 1 February and 15 March; the trial is not counted as running.
  EXPECT_NE(rows[1].find(",2,0,0,"), std::string::npos) << "April: the ended one is gone " << rows[1];

  // A window that ends before it starts is answered with no rows, while a date that can't be read
  // is refused.
  auto none = shop.report("churn", R"({"from": "2026-05-01", "to": "2026-04-30"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->at("rows").as_array().empty());
  auto refused = shop.report("churn", R"({"to": "later"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
}

TEST(SubscriptionReports, DeferredRevenueIsWhatTheSpreadLeftOnTheAccount) {
  Business shop;
  const std::uint64_t deferred = shop.account("1660", "balance", "credit");
  auto empty = shop.report("deferred_revenue", R"({"date": "2026-06-30"})");
  ASSERT_TRUE(empty) << body(empty.error());
  EXPECT_TRUE(empty->at("rows").as_array().empty());

  // The spread and its account are set before the invoice is made and sent, as the amounts below
  // depend on both.
  shop.settings({{"revenue_spread", shop.choice("settings", "revenue_spread", "pro_rata")},
                 {"deferred_revenue_account", ref(deferred)}});
  const std::uint64_t subscription = shop.subscription("2026-01-01", "yearly");
  // 365.00 over the 365 days of 2026 is 1.00 a day, so each deferred amount equals the days of the
  // months not yet released: 365 - 31 = 334 after January, less February's 28 is 306.
  shop.line(subscription, "365.00", validity("2026-01-01"));
  ASSERT_TRUE(shop.run("invoice_subscription", subscription));
  const std::uint64_t period = shop.ids_where("subscription_invoice", "subscription", ref(subscription)).at(0);
  const std::uint64_t document = reference_id(shop.cell_of("subscription_invoice", period, "invoice")).value();
  ASSERT_TRUE(shop.change("sales_document", document, {{"state", shop.choice("sales_document", "state", "sent")}}));

  struct Case {
    const char* date;
    const char* row;  // "" for none
  } cases[] = {
      {"2026-01-01", "334.00"},   // moved out on the invoice date
      {"2026-02-01", "306.00"},   // February released on its first day
      {"2026-06-30", "184.00"},   // July to December still deferred
      {"2026-12-01", ""},         // all released
  };
  for (const Case& c : cases) {
    auto answer = shop.report("deferred_revenue", R"({"date": ")" + std::string(c.date) + "\"}");
    ASSERT_TRUE(answer) << body(answer.error());
    const auto& rows = answer->at("rows").as_array();
    if (*c.row == '\0') {
      EXPECT_TRUE(rows.empty()) << c.date << " " << boost::json::serialize(rows);
      continue;
    }
    // Stops the test here on a wrong count, since the first row is read next.
    ASSERT_EQ(rows.size(), 1u) << c.date;
    const std::string row = boost::json::serialize(rows[0]);
    EXPECT_EQ(row.substr(0, row.find(',')), "[" + std::to_string(subscription)) << row;
    EXPECT_NE(row.find(c.row), std::string::npos) << c.date << " " << row;
  }
}

}  // namespace
}  // namespace tarnivel::subscription_test
