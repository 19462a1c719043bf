// The cap on open connections: derived from the descriptor limit, kept by closing the
// connection idle longest, or the new one when none is idle.
#include "server/http/connection_cap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnivel::connection_cap_test {
namespace {

TEST(ConnectionCap, AQuarterOfTheDescriptorsStaysForFiles) {
  struct Case {
    std::uint64_t descriptors;
    std::size_t cap;
  };
  const Case cases[] = {{1024, 768}, {16384, 12288}, {65536, 49152}, {512, 256}, {300, 44}, {200, 1}};
  for (const Case& c : cases) EXPECT_EQ(connection_cap(c.descriptors), c.cap) << c.descriptors;
}

TEST(ConnectionCap, TheSoftDescriptorLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_descriptor_limit(), before.rlim_max == RLIM_INFINITY ? std::uint64_t{1} << 20 : before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(descriptor_limit(), raise_descriptor_limit());
  ::setrlimit(RLIMIT_NOFILE, &before);
}

// Connections whose "thread" is this one: what is posted to them runs at once.
struct Table {
  explicit Table(std::size_t cap, std::size_t per_address = 1000)
      : table(std::make_shared<ConnectionTable>(cap, per_address)) {}

  // A new connection, or null when refused; its close records its number.
  std::shared_ptr<ConnectionSlot> admit(const std::string& address = "a") {
    auto slot = table->admit([](std::function<void()> work) { work(); }, address);
    if (slot) {
      const int number = made++;
      slot->on_close([this, number] { closed.push_back(number); });
    }
    return slot;
  }

  std::shared_ptr<ConnectionTable> table;
  int made = 0;
  std::vector<int> closed;
};

void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

TEST(ConnectionTable, AtTheCapTheLongestIdleMakesRoomOrTheNewOneGoes) {
  Table t(3);
  auto first = t.admit();
  tick();
  auto second = t.admit();
  tick();
  auto third = t.admit();
  EXPECT_EQ(t.table->open(), 3u);
  // New connections are idle until they have a request open; the oldest idle goes first.
  second->set_idle(false);
  auto fourth = t.admit();
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{0}));
  EXPECT_EQ(t.table->open(), 3u);
  // A connection idle again counts from then: the third, idle since its start, goes now.
  tick();
  second->set_idle(true);
  auto fifth = t.admit();
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{0, 2}));
  // With every connection busy, the new one is refused and nothing is closed.
  for (auto* slot : {&second, &fourth, &fifth}) (*slot)->set_idle(false);
  EXPECT_EQ(t.admit(), nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{0, 2}));
  // The closed ones leave when their connections end; a place is free again.
  first.reset();
  third.reset();
  EXPECT_EQ(t.table->open(), 3u);
  second.reset();
  EXPECT_EQ(t.table->open(), 2u);
  EXPECT_NE(t.admit(), nullptr);
}

TEST(ConnectionTable, AnAddressHoldsItsLimitAndTheAddressHoldingMostMakesRoom) {
  Table t(5, 3);
  std::vector<std::shared_ptr<ConnectionSlot>> held;
  for (int k = 0; k < 3; ++k) held.push_back(t.admit("a"));
  for (auto& slot : held) slot->set_idle(false);
  EXPECT_EQ(t.admit("a"), nullptr);  // past its limit, every one busy; the cap is not reached
  EXPECT_EQ(t.table->open_from("a"), 3u);
  for (auto& slot : held) slot->set_idle(true);
  auto b = t.admit("b");
  tick();
  auto c = t.admit("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(t.closed.empty());
  // At the cap, "b" (idle longest) and "c" stay: "a" holds the most. A connection whose
  // sessionless request waits for its body goes like an idle one; a busy one does not.
  held[0]->set_idle(false);
  held[1]->set_state(ConnectionSlot::State::Waiting);
  held[2]->set_idle(false);
  ASSERT_NE(t.admit("d"), nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{1}));
  EXPECT_EQ(t.table->open_from("a"), 2u);
  // When the address leaves, its count goes.
  held.clear();
  EXPECT_EQ(t.table->open_from("a"), 0u);
  EXPECT_NE(t.admit("a"), nullptr);
}

// At its own limit an address's new connection takes the place of its own connection that
// never had a request (silent, or its handshake pending), the oldest first; then of the
// one idle longest; never of a busy one, nor of another address's.
TEST(ConnectionTable, AtAnAddressLimitItsOwnSilentConnectionMakesRoom) {
  Table t(100, 3);
  auto other = t.admit("b");
  auto served = t.admit("a");  // 1
  served->set_idle(false);
  served->set_idle(true);  // a request answered; idle since then
  tick();
  auto silent_old = t.admit("a");  // 2
  tick();
  auto silent_new = t.admit("a");  // 3
  auto newer = t.admit("a");
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{2}));
  EXPECT_EQ(t.table->open_from("a"), 3u);
  EXPECT_EQ(t.table->open_from("b"), 1u);
  // Busy ones stay; of the rest, a never-served one before the one idle longest.
  newer->set_idle(false);
  ASSERT_NE(t.admit("a"), nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{2, 3}));
}

// Handshake turns: at most so many at once and per address; a free turn goes to the
// waiting addresses in turn, each address's connections in the order they came.
TEST(HandshakeTurns, AFreeTurnGoesToTheWaitingAddressesInTurn) {
  auto turns = std::make_shared<HandshakeTurns>(3, 2);
  std::vector<std::string> order;
  std::vector<std::shared_ptr<HandshakeTurns::Turn>> held;
  auto ask = [&](std::string address, std::string who) {
    turns->wait(address, [&, who](std::shared_ptr<HandshakeTurns::Turn> turn) {
      order.push_back(who);
      held.push_back(std::move(turn));
    });
  };
  ask("a", "a1");
  ask("a", "a2");
  ask("a", "a3");  // the address holds its two
  ask("b", "b1");  // the third turn
  ask("a", "a4");
  ask("b", "b2");
  ask("c", "c1");
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(turns->held(), 3u);
  EXPECT_EQ(turns->waiting(), 4u);

  // The first turn held ends (it may pass on to `held` at once).
  auto end_first = [&] {
    std::shared_ptr<HandshakeTurns::Turn> first = std::move(held.front());
    held.erase(held.begin());
    first.reset();
  };
  // a1 ends: a waits first, then b, then c; a's next goes first, then a's later ones only
  // after the others had theirs.
  end_first();
  EXPECT_EQ(order.back(), "a3");
  end_first();  // a2
  EXPECT_EQ(order.back(), "b2");
  end_first();  // b1
  EXPECT_EQ(order.back(), "c1");
  end_first();  // a3
  EXPECT_EQ(order.back(), "a4");
  EXPECT_EQ(turns->waiting(), 0u);
  held.clear();
  EXPECT_EQ(turns->held(), 0u);

  // A turn dropped unused passes on at once.
  turns->wait("d", [](std::shared_ptr<HandshakeTurns::Turn>) {});
  EXPECT_EQ(turns->held(), 0u);
}

}  // namespace
}  // namespace tarnivel::connection_cap_test
