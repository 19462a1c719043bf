#include "crypto/password_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <mutex>
#include <optional>
#include "quiet_regex.h"
#include <string>
#include <thread>
#include <vector>

namespace tarnivel::password_hash_test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The reference implementation's own vectors: password "password", salt "somesalt".
constexpr std::string_view kReference =
    "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
constexpr std::string_view kSmallMemory =
    "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";

TEST(PasswordHashVectors, ReferenceWithExplicitSalt) {
  auto text = hash_password_with_salt("password", bytes_of("somesalt"), {65536, 2, 1});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, kReference);
  EXPECT_TRUE(check_password(kReference, "password"));
  EXPECT_FALSE(check_password(kReference, "passwore"));

  auto small = hash_password_with_salt("password", bytes_of("somesalt"), {256, 2, 1});
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, kSmallMemory);
}

TEST(PasswordHashHash, FormAndFreshSalt) {
  static const std::regex form(
      R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  auto one = hash_password("correct horse");
  auto two = hash_password("correct horse");
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(std::regex_match(*one, form)) << *one;
  EXPECT_NE(*one, *two) << "a fresh salt each time";
  EXPECT_TRUE(check_password(*one, "correct horse"));
  EXPECT_TRUE(check_password(*two, "correct horse"));
  EXPECT_FALSE(check_password(*one, "correct horse "));
  EXPECT_FALSE(check_password(*one, ""));
}

TEST(PasswordHashHash, EdgePasswords) {
  for (std::string_view password :
       {std::string_view(""), std::string_view("wachtw\xC3\xB6" "ord \xE2\x82\xAC"),
        std::string_view("nul\0inside", 10)}) {
    auto text = hash_password_with_salt(password, bytes_of("sixteen byte slt"), {256, 1, 1});
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(check_password(*text, password));
  }
  auto cut = hash_password_with_salt(std::string_view("nul\0inside", 10),
                                     bytes_of("sixteen byte slt"), {256, 1, 1});
  EXPECT_FALSE(check_password(*cut, "nul"));
}

TEST(PasswordHashHash, HasherErrorText) {
  auto text = hash_password_with_salt("password", bytes_of("salt"), {256, 2, 1});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Salt is too short");
  auto lanes = hash_password_with_salt("password", bytes_of("somesalt"), {256, 2, 0});
  ASSERT_FALSE(lanes.has_value());
  EXPECT_EQ(lanes.error(), "Too few lanes");
}

TEST(PasswordHashCheck, OtherVariantsAndCosts) {
  // A text with its own cost is checked with that cost.
  EXPECT_TRUE(check_password(kSmallMemory, "password"));
  EXPECT_FALSE(check_password(kSmallMemory, "Password"));
  // Argon2i and Argon2d texts are checked as the variant they name.
  for (argon2_type type : {Argon2_i, Argon2_d}) {
    char encoded[128];
    ASSERT_EQ(argon2_hash(2, 256, 1, "pw", 2, "somesalt", 8, nullptr, 32, encoded,
                          sizeof encoded, type, ARGON2_VERSION_13),
              ARGON2_OK);
    EXPECT_TRUE(check_password(encoded, "pw")) << encoded;
    EXPECT_FALSE(check_password(encoded, "px")) << encoded;
  }
}

TEST(PasswordHashCheck, TextsThatAreNotPhcGiveFalse) {
  const std::string_view cases[] = {
      "",
      "password",
      "$argon2id$",
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$",
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ",
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPP!",
      "$argon2x$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
      "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW",
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc "
      "trailing",
  };
  for (std::string_view stored : cases) EXPECT_FALSE(check_password(stored, "password")) << stored;
  std::string with_nul(kReference);
  with_nul.insert(10, 1, '\0');
  EXPECT_FALSE(check_password(with_nul, "password"));
}

TEST(PasswordHashMemory, ChecksOnOtherThreadsLeaveNoArenaAtTheirPeak) {
  // glibc serves a freed 19 MiB block from the heap of the thread that asks next (its
  // mapping threshold grows to the size of the blocks it has unmapped), and a thread's
  // heap keeps free space below its raised trim threshold: taken from malloc, Argon2's
  // memory would stay with the threads that ran the checks.
  auto text = hash_password_with_salt("password", bytes_of("somesalt"), {19456, 1, 1});
  ASSERT_TRUE(text.has_value());
  std::size_t before = mallinfo2().arena;
  for (int i = 0; i < 3; ++i) {
    std::thread worker([&] { EXPECT_TRUE(check_password(*text, "password")); });
    worker.join();
  }
  std::size_t after = mallinfo2().arena;
  EXPECT_LT(after, before + 4 * 1024 * 1024) << "arenas grew from " << before << " to " << after << " bytes";
}

TEST(PasswordHashCheck, VersionlessTextsAreVersionSixteen) {
  char encoded[128];
  ASSERT_EQ(argon2_hash(2, 256, 1, "pw", 2, "somesalt", 8, nullptr, 32, encoded, sizeof encoded, Argon2_id,
                        ARGON2_VERSION_10),
            ARGON2_OK);
  std::string text(encoded);
  ASSERT_TRUE(text.starts_with("$argon2id$v=16$")) << text;
  EXPECT_TRUE(check_password(text, "pw"));
  std::string without = "$argon2id" + text.substr(text.find("$m="));
  EXPECT_TRUE(check_password(without, "pw"));
  EXPECT_FALSE(check_password("$argon2id$v=19" + text.substr(text.find("$m=")), "pw"));
  // Base64 with bits left over, a number past 32 bits, a missing number.
  for (std::string_view bad : {"$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHR$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4",
                               "$argon2id$v=19$m=4294967296,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4",
                               "$argon2id$v=19$m=,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4"})
    EXPECT_FALSE(check_password(bad, "password")) << bad;
}

// Sets the process's turns for one test and puts back what was there.
struct TurnsFor {
  explicit TurnsFor(Argon2Turns turns) : before(argon2_turns()) { set_argon2_turns(turns); }
  ~TurnsFor() { set_argon2_turns(before); }
  Argon2Turns before;
};

void wait_until_waiting(unsigned n) {
  while (argon2_turn_use().waiting < n) std::this_thread::yield();
}

TEST(Argon2Turns, AtMostAtOnceRunTheQueueIsBoundedAndAWaitEnds) {
  TurnsFor turns({1, 1, std::chrono::hours(1)});
  std::optional<Argon2Turn> mine = take_argon2_turn();
  ASSERT_TRUE(mine);
  // A thread that holds a turn checks and hashes within it, and takes no second one.
  EXPECT_TRUE(check_password(kSmallMemory, "password"));
  EXPECT_EQ(argon2_turn_use().running, 1u);
  // One waits; the next is refused at once, the queue being full.
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = take_argon2_turn().has_value(); });
  wait_until_waiting(1);
  EXPECT_FALSE(take_argon2_turn());
  mine.reset();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(argon2_turn_use().running, 0u);

  // A wait ends at its deadline with no turn.
  set_argon2_turns({1, 1, std::chrono::milliseconds(1)});
  std::optional<Argon2Turn> again = take_argon2_turn();
  std::thread late([&] { got = take_argon2_turn().has_value(); });
  late.join();
  EXPECT_FALSE(got);
  EXPECT_EQ(argon2_turn_use().waiting, 0u);
}

// One caller who fills the queue first keeps no other out: a newcomer takes the newest place
// of the caller waiting with most while that one waits with two more, and the turns then go
// round the callers rather than in order of arrival.
TEST(Argon2Turns, TheQueueIsSharedBetweenCallers) {
  TurnsFor turns({1, 4, std::chrono::hours(1)});
  std::optional<Argon2Turn> held = take_argon2_turn("x");
  ASSERT_TRUE(held);
  std::mutex order_mutex;
  std::string order;  // the callers in the order their turns came
  std::atomic<int> refused{0};
  auto call = [&](char caller) {
    std::optional<Argon2Turn> turn = take_argon2_turn(std::string(1, caller));
    if (!turn) {
      ++refused;
      return;
    }
    std::lock_guard lock(order_mutex);
    order += caller;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(call, 'a');
    wait_until_waiting(static_cast<unsigned>(i) + 1);
  }
  // "a" holds every place: each "b" takes one of its places (the newest) until "a" waits
  // with no more than one over "b", and then the next "b" is refused at once.
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back(call, 'b');
    while (refused.load() < i + 1 || argon2_turn_use().waiting < 4) std::this_thread::yield();
  }
  EXPECT_FALSE(take_argon2_turn("b"));
  EXPECT_EQ(refused.load(), 2);
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, "abab");
  EXPECT_EQ(argon2_turn_use().running, 0u);
  EXPECT_EQ(argon2_turn_use().waiting, 0u);
}

// Checks on threads that hold no turn wait for one, however many there are: no more than
// at_once computations map their memory at a time.
TEST(Argon2Turns, ChecksWithoutATurnWaitForOne) {
  TurnsFor turns({2, 0, std::chrono::milliseconds(0)});
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { matched += check_password(kSmallMemory, "password") ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched, 8);
  EXPECT_LE(argon2_turn_use().peak_running, 2u);
  EXPECT_EQ(argon2_turn_use().running, 0u);
}

TEST(Argon2Turns, TheDefaultIsTheProcessorsWithinTheMemory) {
  const Argon2Turns turns = default_argon2_turns();
  EXPECT_GE(turns.at_once, 1u);
  EXPECT_LE(turns.at_once, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LE(turns.at_once * kArgon2Bytes, std::max<std::uint64_t>(kArgon2Memory, kArgon2Bytes));
}

}  // namespace
}  // namespace tarnivel
