// Insurance policies on the release the product ships: the staff renews a policy year by
// year, and a cancelled policy and a settled claim get their dates and amount.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::policies_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

TEST(PoliciesInTheShippedRelease, APolicyIsRenewedYearByYear) {
  ShippedAdministration office;
  auto holder = office.insert("staff", "relation", {{"kind", "client"}, {"name", "Smit"}});
  ASSERT_TRUE(holder) << answer_text(holder);
  auto policy = office.insert("staff", "policy", {{"number", "POL-1"}, {"holder", id_of(holder)},
                                                  {"start", "2025-03-01"}, {"premium", "120.00"}});
  ASSERT_TRUE(policy) << answer_text(policy);
  for (const char* renewal : {"2026-03-01", "2027-03-01"}) {
    auto renewed = office.run("staff", "renew_policy", id_of(policy));
    ASSERT_TRUE(renewed) << answer_text(renewed);
    EXPECT_EQ(words(office, "policy", id_of(policy), "renewal"), renewal);
  }

  auto claim = office.insert("staff", "damage_claim", {{"policy", id_of(policy)}, {"date", "2026-01-01"},
                                                       {"description", "Waterschade"}, {"amount", "450.00"}});
  ASSERT_TRUE(claim) << answer_text(claim);
  auto settled = office.change("staff", "damage_claim", id_of(claim), {{"state", "settled"}});
  ASSERT_TRUE(settled) << answer_text(settled);
  EXPECT_EQ(words(office, "damage_claim", id_of(claim), "paid"), "450.00");
  auto cancelled = office.change("staff", "policy", id_of(policy), {{"state", "cancelled"}});
  ASSERT_TRUE(cancelled) << answer_text(cancelled);
  EXPECT_EQ(words(office, "policy", id_of(policy), "cancelled"), today_text(office));
  // A cancelled policy is renewed no more.
  auto refused = office.run("staff", "renew_policy", id_of(policy));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "state");
}

// A policy from 29 February renews on 28 February in common years and on 29 February
// again in a leap year, not on 28 February for ever.
TEST(PoliciesInTheShippedRelease, APolicyFromTheLeapDayRenewsOnItInLeapYears) {
  ShippedAdministration office;
  auto holder = office.insert("staff", "relation", {{"kind", "client"}, {"name", "Smit"}});
  ASSERT_TRUE(holder) << answer_text(holder);
  auto policy = office.insert("staff", "policy", {{"number", "POL-2"}, {"holder", id_of(holder)},
                                                  {"start", "2024-02-29"}, {"premium", "120.00"}});
  ASSERT_TRUE(policy) << answer_text(policy);
  for (const char* renewal : {"2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29", "2029-02-28"}) {
    auto renewed = office.run("staff", "renew_policy", id_of(policy));
    ASSERT_TRUE(renewed) << answer_text(renewed);
    EXPECT_EQ(words(office, "policy", id_of(policy), "renewal"), renewal);
  }
}

}  // namespace
}  // namespace tarnivel::policies_product_release_test
