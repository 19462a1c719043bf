// The payment reports on the release the product ships: every role that sees the online
// payments may run them, and the staff, who does not, is refused.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"

namespace tarnivel::payments_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

TEST(PaymentReportsInTheShippedRelease, TheRolesThatSeeOnlinePaymentsRunThem) {
  ShippedAdministration shop;
  auto provider = shop.insert("bookkeeper", "payment_provider", {{"name", "Betaaldienst"}});
  ASSERT_TRUE(provider) << answer_text(provider);
  auto settlement = shop.insert("bookkeeper", "settlement",
                                {{"provider", id_of(provider)}, {"reference", "ST-1"}, {"fees", "0.29"}});
  ASSERT_TRUE(settlement) << answer_text(settlement);
  auto payment = shop.insert("bookkeeper", "online_payment",
                             {{"provider", id_of(provider)}, {"reference", "TR-1"}, {"method", "ideal"},
                              {"state", "paid"}, {"amount", "24.20"}, {"paid_on", "2026-03-02T10:00:00Z"},
                              {"settlement", id_of(settlement)}});
  ASSERT_TRUE(payment) << answer_text(payment);

  for (const char* role : {"owner", "accountant", "bookkeeper"}) {
    // Those who may read the online payments may read their reports.
    EXPECT_TRUE(shop.read(role, "online_payment", id_of(payment))) << role;

    auto breakdown = shop.report(role, "settlement_report", {{"settlement", id_of(settlement)}});
    ASSERT_TRUE(breakdown) << role << " " << answer_text(breakdown);
    const boost::json::array& rows = breakdown->at("rows").as_array();
    ASSERT_EQ(rows.size(), 4u) << answer_text(breakdown);  // the payment, fees, VAT on fees, net
    EXPECT_EQ(rows[0].at(1), "TR-1");
    EXPECT_EQ(rows[0].at(4), "24.20");
    EXPECT_EQ(rows[1].at(4), "-0.29");

    auto per_method = shop.report(role, "payments_per_method", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
    ASSERT_TRUE(per_method) << role << " " << answer_text(per_method);
    const boost::json::array& methods = per_method->at("rows").as_array();
    ASSERT_EQ(methods.size(), 1u) << answer_text(per_method);
    EXPECT_EQ(methods[0].at(1), 1);
    EXPECT_EQ(methods[0].at(2), "24.20");
  }

  // Staff sees no online payments, and none of their reports.
  EXPECT_EQ(shop.read("staff", "online_payment", id_of(payment)).error().code, "missing");
  for (const char* report : {"settlement_report", "payments_per_method"}) {
    auto refused = shop.report("staff", report, {{"settlement", id_of(settlement)}});
    ASSERT_FALSE(refused) << report;
    EXPECT_EQ(render_error_body(refused.error()), R"({"code":"role","params":{},"column":null})") << report;
  }
}

}  // namespace
}  // namespace tarnivel::payments_product_release_test
