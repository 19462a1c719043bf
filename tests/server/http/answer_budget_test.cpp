// The server's share of answers waiting for their peers: past it, the connections whose
// peers took a byte least recently give way.
#include "server/http/answer_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tarnivel::answer_budget_test {
namespace {

struct Connections {
  explicit Connections(std::uint64_t limit) : shares(std::make_shared<AnswerShares>(limit)) {}

  AnswerShares::Account& open() {
    auto told = std::make_shared<bool>(false);
    gave_way.push_back(told);
    accounts.push_back(shares->open([told] { *told = true; }));
    return *accounts.back();
  }
  std::vector<bool> told() const {
    std::vector<bool> out;
    for (const auto& t : gave_way) out.push_back(*t);
    return out;
  }

  std::shared_ptr<AnswerShares> shares;
  std::vector<std::unique_ptr<AnswerShares::Account>> accounts;
  std::vector<std::shared_ptr<bool>> gave_way;
};

// Steady-clock readings must differ between the steps below.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

TEST(AnswerShares, TheConnectionsThatMovedLeastRecentlyGiveWay) {
  Connections c(100);
  AnswerShares::Account& stalled = c.open();
  AnswerShares::Account& reading = c.open();
  AnswerShares::Account& fresh = c.open();
  stalled.add(40);
  tick();
  reading.add(40);
  tick();
  reading.sent(10);  // its peer reads: it moved last
  EXPECT_EQ(c.shares->used(), 70u);
  // A new answer past the limit: the stalled connection goes, its bytes with it.
  fresh.add(50);
  EXPECT_EQ(c.told(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(stalled.gave_way());
  EXPECT_EQ(c.shares->used(), 80u);
  // What it does afterwards counts no more.
  stalled.add(1000);
  stalled.sent(40);
  EXPECT_EQ(c.shares->used(), 80u);
  // A single answer past the limit is kept: the newcomer never gives way to itself.
  reading.drop(30);
  fresh.add(500);
  EXPECT_FALSE(fresh.gave_way());
  EXPECT_EQ(c.told(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(c.shares->used(), 550u);
  EXPECT_EQ(fresh.held(), 550u);
  // Closing a connection gives its bytes back.
  c.accounts.clear();
  EXPECT_EQ(c.shares->used(), 0u);
  EXPECT_EQ(c.shares->peak(), 550u);
}

}  // namespace
}  // namespace tarnivel::answer_budget_test
