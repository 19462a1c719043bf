// The cap on open connections: derived from the descriptor limit, kept by closing the
// connection idle longest, or the new one when none is idle.
#include "server/http/connection_cap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <map>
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

// A connection's wait starts when it goes idle, which may be long after it came or had its
// first request: the one that waited longest is found whatever order the connections came
// in, among those never served and among the served.
TEST(ConnectionTable, TheLongestWaitingIsFoundWhateverOrderTheyCameIn) {
  using State = ConnectionSlot::State;
  struct Case {
    const char* name;
    bool serve;               // each connection has a request first, in the order it came
    std::vector<int> idle;    // then goes idle, in this order, a moment apart
    int closed;               // the one that makes room for a fourth
  };
  const Case cases[] = {
      {"served, idle in the order they came", true, {0, 1, 2}, 0},
      {"served, idle in the reverse order", true, {2, 1, 0}, 2},
      {"served, the middle one first", true, {1, 2, 0}, 1},
      {"never served, the first one idle again", false, {0}, 1},
      {"never served, the first two idle again", false, {1, 0}, 2},
  };
  for (const Case& c : cases) {
    Table t(100, 3);
    std::vector<std::shared_ptr<ConnectionSlot>> held;
    for (int k = 0; k < 3; ++k) {
      held.push_back(t.admit());
      tick();
    }
    if (c.serve)
      for (auto& slot : held) slot->set_state(State::Busy);
    for (int k : c.idle) {
      tick();
      held[k]->set_state(State::Idle);
    }
    ASSERT_NE(t.admit(), nullptr) << c.name;
    EXPECT_EQ(t.closed, (std::vector<int>{c.closed})) << c.name;
  }
  // At the cap likewise, over the addresses that hold the most.
  Table t(4);
  std::vector<std::shared_ptr<ConnectionSlot>> held;
  for (const char* a : {"a", "b", "a", "b"}) {
    held.push_back(t.admit(a));
    held.back()->set_state(State::Busy);
    tick();
  }
  for (int k : {3, 1, 0, 2}) {
    held[k]->set_state(State::Idle);
    tick();
  }
  ASSERT_NE(t.admit("c"), nullptr);
  EXPECT_EQ(t.closed, (std::vector<int>{3}));

  // When every connection of the addresses that hold the most is busy, those that hold
  // fewer make room, the one that waited longest first.
  Table u(5);
  std::vector<std::shared_ptr<ConnectionSlot>> more;
  for (const char* a : {"a", "b", "c", "a", "a"}) {
    more.push_back(u.admit(a));
    more.back()->set_state(State::Busy);
    tick();
  }
  for (int k : {2, 1}) {
    more[k]->set_state(State::Idle);
    tick();
  }
  ASSERT_NE(u.admit("d"), nullptr);
  EXPECT_EQ(u.closed, (std::vector<int>{2}));
}

// Handshake turns whose grants and give-ups run at once on this thread. Each connection
// is named by its address and its number there ("a0", "a1", ...).
struct Turns {
  Turns(std::size_t at_once, std::size_t per_address)
      : turns(std::make_shared<HandshakeTurns>(at_once, per_address)) {}
  // Turns still waited for are dropped as they come.
  ~Turns() {
    closing = true;
    end_all();
  }

  void ask(const std::string& address) {
    const std::string who = address + std::to_string(asked[address]++);
    turns->wait(
        address,
        [this, who](std::shared_ptr<HandshakeTurns::Turn> turn) {
          if (closing) return;
          granted.push_back(who);
          held[who] = std::move(turn);
        },
        [this, who] { given_up.push_back(who); });
  }
  // The connection ends: its turn, if it holds one, is dropped (and may pass on to a
  // waiter, who is added to `held`).
  void end(const std::string& who) {
    auto it = held.find(who);
    if (it == held.end()) return;
    std::shared_ptr<HandshakeTurns::Turn> turn = std::move(it->second);
    held.erase(it);
  }
  void end_all() {
    while (!held.empty()) end(held.begin()->first);
  }

  std::shared_ptr<HandshakeTurns> turns;
  bool closing = false;
  std::map<std::string, int> asked;
  std::vector<std::string> granted;
  std::vector<std::string> given_up;
  std::map<std::string, std::shared_ptr<HandshakeTurns::Turn>> held;
};

// When every turn is held, a newcomer from an address holding fewer than the address
// holding the most takes that address's oldest turn, whose connection is given up; from an
// address holding as many as any other, it waits.
TEST(HandshakeTurns, EveryTurnHeldTheAddressHoldingMostGivesUpItsOldest) {
  struct Case {
    std::size_t at_once;
    std::size_t per_address;
    std::string holders;  // one address a letter, in the order they ask
    std::string newcomer;
    bool granted;              // the newcomer's turn comes at once
    std::string given_up;      // whose turn is taken for it; "" for none
  };
  const Case cases[] = {
      {4, 4, "aaaa", "b", true, "a0"},
      {4, 4, "aaab", "b", true, "a0"},   // b holds fewer than a
      {4, 4, "aabb", "c", true, "a0"},   // a came to two first
      {4, 4, "bbaa", "c", true, "b0"},
      {4, 4, "abcd", "e", true, "a0"},   // one each: the one that came to it first
      {4, 4, "abab", "a", false, ""},    // a holds as many as any: it waits
      {4, 4, "abcd", "d", false, ""},
      {4, 2, "aabb", "c", true, "a0"},
      {4, 2, "aab", "a", false, ""},     // a at its own limit, though a turn is free
      {4, 2, "aab", "c", true, ""},      // a free turn: nothing is taken
      {1, 1, "a", "b", true, "a0"},
  };
  for (const Case& c : cases) {
    Turns t(c.at_once, c.per_address);
    for (char h : c.holders) t.ask(std::string(1, h));
    ASSERT_TRUE(t.given_up.empty()) << c.holders;
    const std::size_t before = t.granted.size();
    t.ask(c.newcomer);
    const bool granted = t.granted.size() > before;
    EXPECT_EQ(granted, c.granted) << c.holders << " then " << c.newcomer;
    EXPECT_EQ(t.given_up, c.given_up.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.given_up})
        << c.holders << " then " << c.newcomer;
    EXPECT_LE(t.turns->held(), c.at_once);
  }
}

// However many addresses take turns, and in whatever order, a newcomer from an address that
// holds none gets one at once, and each address keeps at most its own limit.
TEST(HandshakeTurns, NoSetOfAddressesHoldsEveryTurnAgainstANewcomer) {
  for (std::size_t addresses = 1; addresses <= 12; ++addresses) {
    Turns t(8, 3);
    for (int round = 0; round < 5; ++round)
      for (std::size_t a = 0; a < addresses; ++a) t.ask(std::string(1, static_cast<char>('a' + a)));
    for (std::size_t a = 0; a < addresses; ++a) EXPECT_LE(t.turns->held_by(std::string(1, static_cast<char>('a' + a))), 3u);
    const std::size_t before = t.granted.size();
    t.ask("z");
    ASSERT_EQ(t.granted.size(), before + 1) << addresses << " addresses";
    EXPECT_EQ(t.granted.back(), "z0");
    EXPECT_EQ(t.turns->held_by("z"), 1u);
    EXPECT_LE(t.turns->held(), 8u);
  }
}

// A free turn goes to the waiting address holding the fewest, those holding as many in the
// order they came, each address's connections first come first served.
TEST(HandshakeTurns, AFreeTurnGoesToTheWaitingAddressHoldingFewest) {
  Turns t(3, 2);
  for (const char* a : {"a", "b", "c", "b", "a", "a"}) t.ask(a);
  // Every turn is held, and no address holds more than another: b1, a1 and a2 wait.
  EXPECT_EQ(t.granted, (std::vector<std::string>{"a0", "b0", "c0"}));
  EXPECT_EQ(t.turns->waiting(), 3u);
  t.end("c0");  // b and a hold one each: b waited first
  EXPECT_EQ(t.granted.back(), "b1");
  t.end("a0");  // a holds none
  EXPECT_EQ(t.granted.back(), "a1");
  t.end("b0");  // a's next
  EXPECT_EQ(t.granted.back(), "a2");
  EXPECT_EQ(t.turns->waiting(), 0u);
  EXPECT_TRUE(t.given_up.empty());
  t.end_all();
  EXPECT_EQ(t.turns->held(), 0u);

  // A turn dropped unused passes on at once.
  t.turns->wait("d", [](std::shared_ptr<HandshakeTurns::Turn>) {}, [] {});
  EXPECT_EQ(t.turns->held(), 0u);
}

// A turn taken away is counted out once: its connection is told to give up, and its end
// later gives back nothing more; a waiter is served from the turns really free.
TEST(HandshakeTurns, ATurnTakenAwayIsCountedOutOnce) {
  Turns t(2, 2);
  t.ask("a");
  t.ask("a");
  t.ask("b");  // takes a0's turn
  EXPECT_EQ(t.given_up, (std::vector<std::string>{"a0"}));
  EXPECT_EQ(t.turns->held(), 2u);
  t.ask("a");  // a holds one, as b does: it waits
  EXPECT_EQ(t.turns->waiting(), 1u);
  t.end("a0");  // the closed connection's end frees nothing
  EXPECT_EQ(t.turns->held(), 2u);
  EXPECT_EQ(t.turns->waiting(), 1u);
  t.end("b0");  // a real end: a2 is served
  EXPECT_EQ(t.granted.back(), "a2");
  EXPECT_EQ(t.turns->held_by("a"), 2u);
  EXPECT_EQ(t.turns->held_by("b"), 0u);
  t.end_all();
  EXPECT_EQ(t.turns->held(), 0u);
  EXPECT_EQ(t.given_up.size(), 1u);
}

// What a slot holds until its connection settles goes once the connection waits for its
// client after a request, and not while it waits for its first one; or when let go, or
// when the connection ends.
TEST(ConnectionTable, ASlotHoldsATurnUntilItsConnectionSettles) {
  using State = ConnectionSlot::State;
  struct Case {
    const char* name;
    std::vector<State> states;  // what the connection says, in order
    bool let_go;
    bool ends;
    bool held_after;
  };
  const Case cases[] = {
      {"waiting for its first head", {State::Idle}, false, false, true},
      {"in its first request", {State::Idle, State::Busy}, false, false, true},
      {"answered, waiting for its next head", {State::Idle, State::Busy, State::Idle}, false, false, false},
      {"its sessionless body awaited", {State::Idle, State::Busy, State::Waiting}, false, false, false},
      {"let go", {State::Idle}, true, false, false},
      {"ended in its first request", {State::Idle, State::Busy}, false, true, false},
  };
  for (const Case& c : cases) {
    Table t(4);
    auto slot = t.admit();
    auto turn = std::make_shared<int>(0);
    std::weak_ptr<int> watched = turn;
    slot->hold_until_settled(std::move(turn));
    for (State state : c.states) slot->set_state(state);
    if (c.let_go) slot->let_go();
    if (c.ends) slot.reset();
    EXPECT_EQ(!watched.expired(), c.held_after) << c.name;
  }
}

// A slot told to close runs its connection's close on the connection's thread.
TEST(ConnectionTable, ASlotToldToCloseClosesItsConnection) {
  Table t(4);
  auto first = t.admit();
  auto second = t.admit();
  second->close();
  EXPECT_EQ(t.closed, (std::vector<int>{1}));
}

}  // namespace
}  // namespace tarnivel::connection_cap_test
