// Subscription lines valid on part of an invoiced period, on the release the product
// ships: a plan changed inside a quarter, or a price changed by ending the old line and
// adding a new one, bills each line for the days of the period it covers, so the quarter
// is billed once and not at both the old and the new price.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::subscription_partial_lines_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::cell_words;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// A quarterly subscription from 2026-01-01 on a plan of 90.00 a quarter, its line at that
// price; the quarter's 90 days split on 15 February into 45 days before and 45 after.
struct Quarter {
  ShippedAdministration shop;
  const char* role = "bookkeeper";
  std::uint64_t v21 = shop.shipped("vat_code", "V21");
  std::uint64_t client = id_of(shop.insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}}));
  std::uint64_t basic = plan("Hosting", "90.00");
  std::uint64_t subscription = 0;
  std::uint64_t first_line = 0;

  Quarter() {
    auto made = shop.insert(role, "subscription", {{"client", client}, {"plan", basic}, {"state", "active"},
                                                   {"start", "2026-01-01"}, {"interval", "quarterly"}});
    EXPECT_TRUE(made) << answer_text(made);
    subscription = id_of(made);
    first_line = line(1, "90.00", "2026-01-01", nullptr);
  }
  std::uint64_t plan(const char* name, const char* price) {
    auto made = shop.insert(role, "product", {{"name", name}, {"subscription", true}, {"interval", "quarterly"},
                                             {"sales_price", price}, {"vat_code", v21}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  }
  std::uint64_t line(std::int64_t position, const char* price, const char* from, const char* to) {
    boost::json::value until = to == nullptr ? boost::json::value(nullptr) : boost::json::value(to);
    auto made = shop.insert(role, "subscription_line",
                            {{"subscription", subscription}, {"position", position}, {"product", basic},
                             {"description", "Hosting"}, {"quantity", "1"}, {"price", price}, {"vat_code", v21},
                             {"valid", {{"from", from}, {"to", until}}}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  }
};

TEST(SubscriptionLinesInTheShippedRelease, ALineValidOnPartOfThePeriodIsInvoicedForItsDays) {
  struct Case {
    const char* what;
    std::function<void(Quarter&)> split;  // the price changed to 180.00 from 2026-02-15
  };
  const Case cases[] = {
      {"the plan changed inside the quarter",
       [](Quarter& q) {
         const std::uint64_t larger = q.plan("Hosting plus", "180.00");
         auto changed = q.shop.run(q.role, "change_plan", q.subscription, {{"plan", larger}, {"date", "2026-02-15"}});
         ASSERT_TRUE(changed) << answer_text(changed);
       }},
      {"the old line ended and a new one added",
       [](Quarter& q) {
         auto ended = q.shop.change(q.role, "subscription_line", q.first_line,
                                    {{"valid", {{"from", "2026-01-01"}, {"to", "2026-02-14"}}}});
         ASSERT_TRUE(ended) << answer_text(ended);
         q.line(2, "180.00", "2026-02-15", nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Quarter q;
    c.split(q);
    auto invoiced = q.shop.run(q.role, "invoice_subscription", q.subscription);
    ASSERT_TRUE(invoiced) << answer_text(invoiced);
    std::vector<std::uint64_t> periods;
    for (const Row& row : q.shop.rows("subscription_invoice"))
      if (q.shop.cell_of("subscription_invoice", row.id, "subscription") == ref(q.subscription)) periods.push_back(row.id);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(cell_words(q.shop.cell_of("subscription_invoice", periods[0], "period")), "2026-01-01..2026-03-31");
    // 45 days at 90.00 and 45 at 180.00 of the quarter's 90.
    EXPECT_EQ(cell_words(q.shop.cell_of("subscription_invoice", periods[0], "amount")), "135.00");
    const std::uint64_t invoice =
        q.shop.cell_of("subscription_invoice", periods[0], "invoice").get<Value::Reference>().id;
    EXPECT_EQ(cell_words(q.shop.cell_of("sales_document", invoice, "net")), "135.00");
    std::vector<std::string> lines;
    for (const Row& row : q.shop.rows("sales_line"))
      if (q.shop.cell_of("sales_line", row.id, "document") == ref(invoice))
        lines.push_back(cell_words(q.shop.cell_of("sales_line", row.id, "quantity")) + " x " +
                        cell_words(q.shop.cell_of("sales_line", row.id, "price")));
    EXPECT_EQ(lines, (std::vector<std::string>{"0.5 x 90.00", "0.5 x 180.00"}));
  }
}

}  // namespace
}  // namespace tarnivel::subscription_partial_lines_product_release_test
