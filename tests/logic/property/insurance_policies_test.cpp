/*
 * Checks three things the policy logic fills in: the next renewal day, the day a policy was
 * cancelled and the amount paid on a damage claim. Renewal is an action that is called, while the
 * other two are filled in by ordinary inserts and changes, as soon as the state asks for it and a
 * value is at hand. A cell that already has a value keeps it.
 */
#include "logic/property/insurance_policies.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::insurance_policies_test {
namespace {

using namespace property_test;

TEST(InsurancePolicies, RenewalMovesAYearFromTheRenewalElseTheStart) {
  PropertyBooks books;
  const std::uint64_t leap = books.insert("policy", {{"start", day("2024-02-29")},
                                                    {"state", books.choice("policy", "state", "active")}});
  // The first run has no renewal day and counts from the start: 29 February 2024 plus a year
  // becomes 28 February 2025. The second counts from that stored day, so a leap day does not come
  // back later.
  for (const char* renewal : {"2025-02-28", "2026-02-28"}) {
    ASSERT_TRUE(books.run("renew_policy", leap));
    EXPECT_EQ(books.cell_of("policy", leap, "renewal"), day(renewal));
  }
  const std::uint64_t undated = books.insert("policy", {{"state", books.choice("policy", "state", "active")}});
  auto refused = books.run("renew_policy", undated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "missing");
  auto w = books.write();
  const boost::json::object none;
  // Calls the handler directly, with a write of its own, to reach it with an id that has no
  // policy.
  ActionCall call{std::optional<std::uint64_t>(999), w, books.state, none, day_number("2026-01-01")};
  auto gone = renew_policy(call);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
}

TEST(InsurancePolicies, CancellationDayAndPaidAmountAreFilledOnce) {
  PropertyBooks books;
  const Value today = Value::Date{books.today()};
  const Value cancelled = books.choice("policy", "state", "cancelled");
  const std::uint64_t policy = books.insert("policy", {{"state", books.choice("policy", "state", "active")}});
  EXPECT_TRUE(books.cell_of("policy", policy, "cancelled").is_null());
  ASSERT_TRUE(books.change("policy", policy, {{"state", cancelled}}));
  EXPECT_EQ(books.cell_of("policy", policy, "cancelled"), today);
  // A day given together with the cancelled state wins over today's date.
  const std::uint64_t typed = books.insert("policy", {{"state", cancelled}, {"cancelled", day("2020-05-05")}});
  EXPECT_EQ(books.cell_of("policy", typed, "cancelled"), day("2020-05-05"));
  // Back to active and cancelled again: the first day stays.
  ASSERT_TRUE(books.change("policy", typed, {{"state", books.choice("policy", "state", "active")}}));
  ASSERT_TRUE(books.change("policy", typed, {{"state", cancelled}}));
  EXPECT_EQ(books.cell_of("policy", typed, "cancelled"), day("2020-05-05"));

  const Value settled = books.choice("damage_claim", "state", "settled");
  // A claim can be settled before its amount is known; paid then stays empty until a later change
  // brings the amount, even though the state does not move in that change.
  const std::uint64_t claim = books.insert("damage_claim", {{"policy", ref(policy)}, {"state", settled}});
  EXPECT_TRUE(books.cell_of("damage_claim", claim, "paid").is_null());
  ASSERT_TRUE(books.change("damage_claim", claim, {{"amount", amount("640.00")}}));
  EXPECT_EQ(books.cell_of("damage_claim", claim, "paid"), amount("640.00"));
  ASSERT_TRUE(books.change("damage_claim", claim, {{"amount", amount("700.00")}}));
  // Correcting the amount to 700.00 afterwards does not touch what was recorded as paid.
  EXPECT_EQ(books.cell_of("damage_claim", claim, "paid"), amount("640.00"));
  const std::uint64_t by_hand = books.insert("damage_claim", {{"state", settled}, {"amount", amount("90.00")},
                                                              {"paid", amount("80.00")}});
  EXPECT_EQ(books.cell_of("damage_claim", by_hand, "paid"), amount("80.00"));
  const std::uint64_t reported = books.insert("damage_claim", {{"state", books.choice("damage_claim", "state", "reported")},
                                                               {"amount", amount("90.00")}});
  // An amount alone is not enough: the claim must be settled as well.
  EXPECT_TRUE(books.cell_of("damage_claim", reported, "paid").is_null());
}

}  // namespace
}  // namespace tarnivel
