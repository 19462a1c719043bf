// The sessionless shares: what one address, one connection and the server may hold, and
// which claim gives way when the server's bytes are all held.
#include "server/http/body_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnivel::body_budget_test {
namespace {

// Claims made against one set of shares, each remembering whether it was told to give way.
struct Claims {
  explicit Claims(std::uint64_t per_address, std::uint64_t per_server, std::uint64_t least = 0)
      : shares(std::make_shared<BodyShares>(per_address, per_server, least)) {}

  BodyHold& make(const std::string& address, std::uint64_t connection_share = 1 << 20) {
    auto told = std::make_shared<bool>(false);
    gave_way.push_back(told);
    holds.push_back(std::make_unique<BodyHold>(std::make_shared<ByteBudget>(connection_share), shares, address,
                                               [told] { *told = true; }));
    return *holds.back();
  }

  std::shared_ptr<BodyShares> shares;
  std::vector<std::unique_ptr<BodyHold>> holds;
  std::vector<std::shared_ptr<bool>> gave_way;
};

TEST(BodyShares, AnAddressHoldsItsShareAndTheServerItsOwn) {
  Claims c(100, 250);
  EXPECT_TRUE(c.make("a").cover(60));
  EXPECT_FALSE(c.make("a").cover(41));  // 101 for "a"
  EXPECT_TRUE(c.holds[1]->cover(40));
  EXPECT_EQ(c.shares->held_by("a"), 100u);
  // A connection's share binds as well: nothing is taken from the others then.
  EXPECT_FALSE(c.make("b", 10).cover(11));
  EXPECT_EQ(c.shares->held_by("b"), 0u);
  EXPECT_TRUE(c.make("b").cover(100));
  EXPECT_TRUE(c.make("c").cover(50));
  EXPECT_EQ(c.shares->used(), 250u);
  // Growing a hold takes only the difference; giving back returns everything.
  c.holds[1]->release();
  EXPECT_TRUE(c.holds[4]->cover(80));
  EXPECT_EQ(c.shares->used(), 240u);
  EXPECT_EQ(c.shares->held_by("a"), 60u);
  for (auto& h : c.holds) h->release();
  EXPECT_EQ(c.shares->used(), 0u);
  EXPECT_EQ(c.shares->held_by("a"), 0u);
  EXPECT_EQ(c.shares->peak(), 250u);
  for (auto& told : c.gave_way) EXPECT_FALSE(*told);
}

TEST(BodyShares, EachClaimHoldsAtLeastTheLeastCharge) {
  Claims c(100, 1000, 30);
  // Three claims of a few bytes each take 90 of the address's 100; the fourth does not fit.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(c.make("a").cover(5));
  EXPECT_EQ(c.shares->held_by("a"), 90u);
  EXPECT_FALSE(c.make("a").cover(1));
  // A claim past the least charge holds what it covers.
  EXPECT_TRUE(c.make("b").cover(70));
  EXPECT_EQ(c.shares->held_by("b"), 70u);
  for (auto& h : c.holds) h->release();
  EXPECT_EQ(c.shares->used(), 0u);
}

// A request's steps in turn (its head, its body growing, complete, given back), beside
// another of the same address and one that gave way: each step counts against the
// address's entry, which goes with its last claim and comes back with the next.
TEST(BodyShares, AnAddressKeepsItsCountThroughEachStepOfItsRequests) {
  Claims c(100, 110);
  BodyHold& first = c.make("a");
  EXPECT_TRUE(first.cover(10));
  EXPECT_TRUE(first.cover(30));
  BodyHold& second = c.make("a");
  EXPECT_TRUE(second.cover(20));
  EXPECT_TRUE(first.close());
  EXPECT_EQ(c.shares->held_by("a"), 50u);
  // "b" fills the server; "c" then takes room from "b" (it holds the most), not from "a".
  BodyHold& full = c.make("b");
  EXPECT_TRUE(full.cover(60));
  EXPECT_TRUE(c.make("c").cover(40));
  EXPECT_TRUE(*c.gave_way[2]);
  full.release();
  first.release();
  EXPECT_EQ(c.shares->held_by("a"), 20u);
  EXPECT_TRUE(second.cover(60));
  EXPECT_EQ(c.shares->held_by("a"), 60u);
  EXPECT_EQ(c.shares->room("a"), 10u);  // the server's 110 less "c"'s 40 and "a"'s 60
  second.release();
  EXPECT_EQ(c.shares->held_by("a"), 0u);
  EXPECT_EQ(c.shares->room("a"), 70u);
  BodyHold& again = c.make("a");
  EXPECT_TRUE(again.cover(70));
  EXPECT_FALSE(again.cover(71));
  EXPECT_TRUE(again.close());
  again.release();
  c.holds[3]->release();
  EXPECT_EQ(c.shares->used(), 0u);
}

TEST(BodyShares, AFullServerMakesRoomFromTheAddressThatHoldsMost) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> held;  // in the order made
    std::vector<int> closed;                                   // bodies complete: never give way
    std::string asker;
    std::uint64_t asked;
    bool covered;
    std::vector<int> displaced;  // the holds told to give way
  };
  const Case cases[] = {
      {"the largest address gives its oldest open claim", {{"x", 40}, {"x", 40}, {"y", 20}}, {}, "z", 30, true, {0}},
      {"as many as it takes, largest first", {{"x", 40}, {"y", 30}, {"y", 30}}, {}, "z", 90, true, {0, 1, 2}},
      {"an address that holds as much as every other is refused", {{"x", 50}, {"y", 50}}, {}, "y", 10, false, {}},
      {"a complete body never gives way", {{"x", 50}, {"x", 50}}, {0, 1}, "z", 10, false, {}},
      {"the open one of the largest gives way", {{"x", 50}, {"x", 50}}, {0}, "z", 10, true, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Claims c(100, 100);
    for (const auto& [address, n] : k.held) ASSERT_TRUE(c.make(address).cover(n));
    for (int i : k.closed) EXPECT_TRUE(c.holds[i]->close());
    BodyHold& asking = c.make(k.asker);
    EXPECT_EQ(asking.cover(k.asked), k.covered);
    std::vector<int> displaced;
    for (std::size_t i = 0; i + 1 < c.gave_way.size(); ++i)
      if (*c.gave_way[i]) displaced.push_back(static_cast<int>(i));
    EXPECT_EQ(displaced, k.displaced);
    EXPECT_LE(c.shares->used(), 100u);
    // A hold that gave way takes nothing more, cannot complete, and gives back nothing twice.
    for (int i : k.displaced) {
      EXPECT_FALSE(c.holds[i]->cover(c.holds[i]->held() + 1));
      EXPECT_FALSE(c.holds[i]->close());
    }
    for (auto& h : c.holds) h->release();
    EXPECT_EQ(c.shares->used(), 0u);
    // An address whose claims all gave way is not kept either.
    EXPECT_EQ(c.shares->holders(), 0u);
  }
}

}  // namespace
}  // namespace tarnivel::body_budget_test
