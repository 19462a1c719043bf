// Marketing on the release the product ships, where what was booked or decided before
// meets what is changed later: deferred revenue after the deferred revenue account is
// changed.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::marketing_past_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::cell_words;
using logic_test::id_of;
using logic_test::ShippedAdministration;

Value ref(std::uint64_t id) { return Value(Value::Reference{id}); }

// A shop that spreads subscription revenue pro rata.
struct SpreadShop : ShippedAdministration {
  const char* role = "bookkeeper";
  std::uint64_t settings = rows("settings").front().id;
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t client = id_of(insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}}));

  SpreadShop() {
    auto spread = change("owner", "settings", settings, {{"revenue_spread", "pro_rata"}});
    EXPECT_TRUE(spread) << answer_text(spread);
  }
  // A yearly subscription from 2026-01-01 of 365.00, invoiced on that day and sent: the
  // subscription.
  std::uint64_t sent_year() {
    const std::uint64_t plan = id_of(insert(role, "product", {{"name", "Hosting jaar"}, {"subscription", true},
                                                               {"interval", "yearly"}, {"sales_price", "365.00"},
                                                               {"vat_code", v21}}));
    const std::uint64_t made = id_of(insert(role, "subscription", {{"client", client}, {"plan", plan},
                                                                  {"state", "active"}, {"start", "2026-01-01"},
                                                                  {"interval", "yearly"}}));
    auto line = insert(role, "subscription_line",
                       {{"subscription", made}, {"position", 1}, {"product", plan}, {"description", "Hosting"},
                        {"quantity", "1"}, {"price", "365.00"}, {"vat_code", v21},
                        {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
    EXPECT_TRUE(line) << answer_text(line);
    auto invoiced = run(role, "invoice_subscription", made);
    EXPECT_TRUE(invoiced) << answer_text(invoiced);
    for (const Row& row : rows("subscription_invoice"))
      if (cell_of("subscription_invoice", row.id, "subscription") == ref(made)) {
        const std::uint64_t invoice = cell_of("subscription_invoice", row.id, "invoice").get<Value::Reference>().id;
        auto dated = change(role, "sales_document", invoice, {{"date", "2026-01-01"}});
        EXPECT_TRUE(dated) << answer_text(dated);
        auto sent = run(role, "send", invoice);
        EXPECT_TRUE(sent) << answer_text(sent);
      }
    return made;
  }
  // The deferred revenue report on the day, as its rows.
  std::string deferred_on(const char* day) {
    auto report = this->report(role, "deferred_revenue", {{"date", day}});
    EXPECT_TRUE(report) << answer_text(report);
    return report ? boost::json::serialize(report->at("rows")) : answer_text(report);
  }
};

// The deferred revenue account of the settings changes in July: what was deferred on
// the account named before stays deferred on the days before and after, and a year
// invoiced after the change is deferred on the new account beside it. Clearing the
// setting spreads nothing new but leaves what stands deferred.
TEST(MarketingInTheShippedRelease, DeferredRevenueStaysWhereItWasBooked) {
  SpreadShop shop;
  const std::uint64_t first = shop.sent_year();
  const std::string one = std::to_string(first);
  ASSERT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"]]");

  auto account = shop.insert(shop.role, "ledger_account", {{"code", "1665"}, {"name", "Vooruitgefactureerd"},
                                                           {"type", "balance"}, {"side", "credit"}});
  ASSERT_TRUE(account) << answer_text(account);
  auto moved = shop.change("owner", "settings", shop.settings, {{"deferred_revenue_account", id_of(account)}});
  ASSERT_TRUE(moved) << answer_text(moved);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"]]");
  EXPECT_EQ(shop.deferred_on("2026-10-31"), "[[" + one + ",\"61.00\"]]");

  const std::uint64_t second = shop.sent_year();
  const std::string two = std::to_string(second);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"],[" + two + ",\"184.00\"]]");

  auto cleared = shop.change("owner", "settings", shop.settings, {{"deferred_revenue_account", nullptr}});
  ASSERT_TRUE(cleared) << answer_text(cleared);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"],[" + two + ",\"184.00\"]]");
  EXPECT_EQ(shop.deferred_on("2026-12-31"), "[]");
}

}  // namespace
}  // namespace tarnivel::marketing_past_product_release_test
