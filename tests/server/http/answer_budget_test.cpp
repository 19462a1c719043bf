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

// Connections on many threads at once, each reading its own bytes without the shares'
// lock while others change theirs and make it give way: the server's count stays the
// sum of what each holds, and comes back to zero.
TEST(AnswerShares, ConnectionsOnManyThreadsKeepTheServersCountWhole) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool some_give_way;
  };
  for (const Case& c : {Case{"within the limit", 1u << 30, false}, Case{"past the limit", 4000, true}}) {
    SCOPED_TRACE(c.name);
    constexpr int kThreads = 8;
    constexpr int kAnswers = 2000;
    auto shares = std::make_shared<AnswerShares>(c.limit);
    std::vector<std::unique_ptr<AnswerShares::Account>> accounts;
    for (int t = 0; t < kThreads; ++t) accounts.push_back(shares->open([] {}));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        AnswerShares::Account& mine = *accounts[static_cast<std::size_t>(t)];
        for (int i = 0; i < kAnswers; ++i) {
          const std::uint64_t size = 100 + static_cast<std::uint64_t>((i * 37 + t) % 900);
          mine.add(size);
          // Half the answers are taken at once, the rest stay a while.
          if (i % 2 == 0) mine.sent(size);
          if (mine.held() > 3000) mine.drop(mine.held() / 2);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::uint64_t held = 0;
    bool gave_way = false;
    for (const auto& a : accounts) {
      held += a->held();
      gave_way = gave_way || a->gave_way();
      if (a->gave_way()) {
        EXPECT_EQ(a->held(), 0u);
      }
    }
    EXPECT_EQ(shares->used(), held);
    EXPECT_EQ(gave_way, c.some_give_way);
    if (!c.some_give_way) {
      EXPECT_LE(shares->peak(), c.limit);
    }
    accounts.clear();
    EXPECT_EQ(shares->used(), 0u);
  }
}

}  // namespace
}  // namespace tarnivel::answer_budget_test
