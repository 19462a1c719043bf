/*
 * Checks how the revenue of an invoiced period is spread over its months in the ledger once the
 * sales document is posted. Spread prepares the settings, a subscription with one line and its
 * first invoice, all in its constructor; post() then sends the document, and spread_entries()
 * reads what was booked for the subscription_invoice row. The entries are expected only after
 * post(), so a test calls it first.
 */
#include "logic/marketing/subscription_deferral.h"

#include <gtest/gtest.h>

#include "logic/marketing/subscription_fixture.h"

namespace tarnivel::subscription_test::subscription_deferral_test {
namespace {

// A yearly subscription from 2026-01-01 with one line of the given price, invoiced once;
// the subscription_invoice row and its document.
struct Spread : Business {
  // The order matters: the account must exist before the settings refer to it, and the settings
  // must be in place before the document is posted. The line is valid from 2026-01-01 whatever the
  // start, so a later start is still covered.
  explicit Spread(std::string_view spread, std::string_view line_price = "365.00", std::string_view interval = "yearly",
                  std::string_view start = "2026-01-01") {
    deferred = account("1660", "balance", "credit");
    settings({{"revenue_spread", choice("settings", "revenue_spread", spread)},
              {"deferred_revenue_account", ref(deferred)}});
    subscription_id = subscription(start, interval);
    line(subscription_id, line_price, validity("2026-01-01"));
    auto done = run("invoice_subscription", subscription_id);
    // ADD_FAILURE is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    if (!done) ADD_FAILURE() << body(done.error());
    period = ids_where("subscription_invoice", "subscription", ref(subscription_id)).at(0);
    document = reference_id(cell_of("subscription_invoice", period, "invoice")).value();
  }
  std::expected<void, ApiError> post() {
    return change("sales_document", document, {{"state", choice("sales_document", "state", "sent")}});
  }
  // The entries of the spread by date: date, then its lines.
  std::vector<std::pair<Value, std::vector<LedgerLineView>>> spread_entries() {
    std::vector<std::pair<Value, std::vector<LedgerLineView>>> out;
    for (std::uint64_t entry : entries_of("subscription_invoice", period))
      out.emplace_back(cell_of("entry", entry, "date"), entry_lines(entry));
    // Sorted here so that tests can index by month without relying on the order in which
    // entries_of gives the ids.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.first.template get<Value::Date>().day < b.first.template get<Value::Date>().day;
    });
    return out;
  }
  std::uint64_t deferred = 0, subscription_id = 0, period = 0, document = 0;
};

TEST(SubscriptionDeferral, ProRataMovesLaterMonthsOutAndBackInDayByDay) {
  Spread shop("pro_rata");
  auto posted = shop.post();
  ASSERT_TRUE(posted) << body(posted.error());
  const auto entries = shop.spread_entries();
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[0].first, day("2026-01-01"));
  EXPECT_EQ(entries[0].second, (std::vector<LedgerLineView>{{"8000", "334.00", ""}, {"1660", "-334.00", ""}}));
  EXPECT_EQ(entries[1].first, day("2026-02-01"));
  EXPECT_EQ(entries[1].second, (std::vector<LedgerLineView>{{"8000", "-28.00", ""}, {"1660", "28.00", ""}}));
  EXPECT_EQ(entries[11].first, day("2026-12-01"));
  EXPECT_EQ(entries[11].second, (std::vector<LedgerLineView>{{"8000", "-31.00", ""}, {"1660", "31.00", ""}}));
  const std::uint64_t first = shop.entries_of("subscription_invoice", shop.period).at(0);
  EXPECT_EQ(shop.cell_of("entry", first, "journal"), ref(shop.general_journal));

  // Paying the document touches it again: nothing more is booked.
  shop.pay(SALES_FAMILY, shop.document, "441.65");
  EXPECT_EQ(shop.spread_entries().size(), 12u);
}

TEST(SubscriptionDeferral, EvenSpreadGivesTheLastMonthTheRest) {
  Spread shop("even");
  ASSERT_TRUE(shop.post());
  const auto entries = shop.spread_entries();
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[0].second, (std::vector<LedgerLineView>{{"8000", "334.58", ""}, {"1660", "-334.58", ""}}));
  EXPECT_EQ(entries[1].second, (std::vector<LedgerLineView>{{"8000", "-30.42", ""}, {"1660", "30.42", ""}}));
  EXPECT_EQ(entries[11].second, (std::vector<LedgerLineView>{{"8000", "-30.38", ""}, {"1660", "30.38", ""}}));
}

TEST(SubscriptionDeferral, NothingIsSpreadWithinOneMonthOrWhenSwitchedOff) {
  {
    Spread shop("pro_rata", "31.00", "monthly", "2026-03-01");  // March only
    ASSERT_TRUE(shop.post());
    EXPECT_TRUE(shop.spread_entries().empty());
  }
  {
    Spread shop("none");
    ASSERT_TRUE(shop.post());
    EXPECT_TRUE(shop.spread_entries().empty());
  }
  {
    // The period runs to 2026-04-14, 31 days at 1.00 a day. It is only a month long but touches
    // two calendar months, so April's 14.00 is deferred.
    Spread shop("pro_rata", "31.00", "monthly", "2026-03-15");  // 17 days of March, 14 of April
    ASSERT_TRUE(shop.post());
    const auto entries = shop.spread_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, (std::vector<LedgerLineView>{{"8000", "14.00", ""}, {"1660", "-14.00", ""}}));
    EXPECT_EQ(entries[1].first, day("2026-04-01"));
  }
}

}  // namespace
}  // namespace tarnivel::subscription_test
