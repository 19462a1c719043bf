/*
 * Hands made-up times to the request counter, the failure window, the login lists and the clamping
 * time arithmetic, so no test waits or reads a clock. The counter takes a session and a whole
 * second, while the window and the login lists take microseconds. Tests of these fill a fresh
 * object first and ask for a verdict afterwards, because the answer depends on what was added
 * before and on the time asked about.
 */
#include "server/state/pace_limits.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnivel::pace_limits_test {
namespace {

TEST(PaceLimitsCounters, HundredRequestsPassInOneSecondAndTheNextSecondStartsAgain) {
  PaceCounters pace;
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(pace.count(7, 1000)) << i;
  EXPECT_FALSE(pace.count(7, 1000));  // the 101st
  EXPECT_FALSE(pace.count(7, 1000));  // refused requests count too
  EXPECT_TRUE(pace.count(7, 1001));
  // Another session has its own counter.
  EXPECT_TRUE(pace.count(8, 1000));
}

TEST(PaceLimitsCounters, ALimitSetInCodeReplacesTheHundred) {
  PaceCounters pace;
  pace.set_limit(3);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(pace.count(7, 1000)) << i;
  EXPECT_FALSE(pace.count(7, 1000));
  EXPECT_TRUE(pace.count(7, 1001));
}

TEST(PaceLimitsCounters, ASecondThatGoesBackStartsAFreshCount) {
  PaceCounters pace;
  for (int i = 0; i < 100; ++i) pace.count(1, 50);
  // The hundred counts fill second 50. A step back to 49 begins again just as a step forward does,
  // so a clock set back does not keep the session refused.
  EXPECT_TRUE(pace.count(1, 49));
}

TEST(PaceLimitsWindow, FailuresCountForTheWindowAndNotAtItsEnd) {
  struct Case {
    std::int64_t added;
    std::int64_t now;
    std::size_t counted;
  };
  // A failure counts while now minus added is less than the window. In the last two cases the
  // plain 64-bit difference would overflow: clamped, it reads as very old (not counted) or as far
  // in the future (counted).
  const Case cases[] = {
      {0, 0, 1},
      {0, in_micros(kLoginWindow) - 1, 1},
      {0, in_micros(kLoginWindow), 0},      // exactly fifteen minutes old: gone
      {100, 50, 1},              // after the clock went back the failure still counts
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 1},
  };
  for (const Case& c : cases) {
    FailureWindow window(kLoginWindow, kLoginFailureLimit);
    window.add("k", c.added);
    EXPECT_EQ(window.counted("k", c.now), c.counted) << c.added << " " << c.now;
  }
}

TEST(PaceLimitsWindow, TenCountedFailuresRefuseUntilTheOldestAges) {
  FailureWindow window(kLoginWindow, kLoginFailureLimit);
  for (int i = 0; i < 9; ++i) window.add("a@x.nl", 1000 + i);
  EXPECT_FALSE(window.refused("a@x.nl", 2000));
  window.add("a@x.nl", 2000);
  EXPECT_TRUE(window.refused("a@x.nl", 2000));
  EXPECT_FALSE(window.refused("other", 2000));
  // The oldest entry, from 1000, is one microsecond short of the window, so all ten still count.
  // At the full window it drops out and nine remain: 1001 to 1008, and 2000.
  EXPECT_TRUE(window.refused("a@x.nl", 1000 + in_micros(kLoginWindow) - 1));
  EXPECT_FALSE(window.refused("a@x.nl", 1000 + in_micros(kLoginWindow)));  // the first one aged out
  EXPECT_EQ(window.counted("a@x.nl", 1000 + in_micros(kLoginWindow)), 9u);
}

TEST(PaceLimitsWindow, KeysWithNothingCountedAreDropped) {
  FailureWindow window(kLoginWindow, kLoginFailureLimit);
  window.add("a", 0);
  window.add("b", 0);
  EXPECT_EQ(window.keys(), 2u);
  // Asking about a key is what clears it: "a" has aged out and goes, while "b", just as old, stays
  // stored because nothing asked about it.
  EXPECT_FALSE(window.refused("a", in_micros(kLoginWindow)));
  EXPECT_EQ(window.keys(), 1u);
}

TEST(PaceLimitsWindow, ListsHoldWhatTheirLimitNeedsAndOneEntryCanBeTakenBack) {
  FailureWindow window(kLoginWindow, 300);
  for (int i = 0; i < 299; ++i) window.add("k", i);
  EXPECT_FALSE(window.refused("k", 1000));
  window.add("k", 500);
  EXPECT_TRUE(window.refused("k", 1000));
  window.remove("k", 500);
  EXPECT_FALSE(window.refused("k", 1000));
  window.remove("k", 12345);  // not there: nothing changes
  EXPECT_EQ(window.counted("k", 1000), 299u);
  FailureWindow one(kLoginWindow, 3);
  one.add("x", 7);
  one.remove("x", 7);
  EXPECT_EQ(one.keys(), 0u);
}

TEST(PaceLimitsLogin, WhichListsRefuseAnAttempt) {
  struct Case {
    const char* what;
    void (*fill)(LoginFailures&);
    bool device_of_account;
    bool refused;
  };
  auto fail_email = [](LoginFailures& l) {
    // Each failure has its own address and device, so only the e-mail's list reaches ten.
    for (int i = 0; i < 10; ++i) l.add_failure({"10.0.0." + std::to_string(i), "ann@x.nl", 90 + i, false}, 0);
  };
  // Behind one address (an office, a carrier's NAT) others fill the address's lists.
  auto fail_address = [](LoginFailures& l) {
    for (int i = 0; i < 10; ++i) l.add_failure({"10.9.9.9", "u" + std::to_string(i), std::nullopt, false}, 0);
  };
  auto succeed_address = [](LoginFailures& l) {
    for (std::size_t i = 0; i < kLoginSuccessLimitPerAddress; ++i)
      l.add_success({"10.9.9.9", "u" + std::to_string(i), 100 + i, true}, 0);
  };
  const Case cases[] = {
      {"nothing counted", [](LoginFailures&) {}, false, false},
      {"the e-mail's failures", fail_email, false, true},
      {"the e-mail's failures, the account's own device", fail_email, true, false},
      {"the address's failures", fail_address, false, true},
      {"the address's failures, the account's own device", fail_address, true, false},
      {"the device's failures, own device",
       [](LoginFailures& l) {
         // Only device 5 is shared with the attempt. The account's own device lifts the e-mail's
         // failures and the address's lists, but not the device's failures or the e-mail's
         // successes.
         for (int i = 0; i < 10; ++i) l.add_failure({"10.1." + std::to_string(i), "u" + std::to_string(i), 5, false}, 0);
       },
       true, true},
      {"the e-mail's successes, own device",
       [](LoginFailures& l) {
         for (std::size_t i = 0; i < kLoginSuccessLimitPerEmail; ++i)
           l.add_success({"10.2." + std::to_string(i), "ann@x.nl", 5, true}, 0);
       },
       true, true},
      {"the address's successes", succeed_address, false, true},
      {"the address's successes, the account's own device", succeed_address, true, false},
      {"successes just below both limits",
       [](LoginFailures& l) {
         for (std::size_t i = 0; i + 1 < kLoginSuccessLimitPerEmail; ++i)
           l.add_success({"10.9.9.9", "ann@x.nl", 5, true}, 0);
         // Together the loops add one less than the address limit: with limits of 20 and 100, for
         // example, 19 and then 80 make 99. The conditions add instead of subtracting because
         // size_t would wrap below zero.
         for (std::size_t i = 0; i + kLoginSuccessLimitPerEmail < kLoginSuccessLimitPerAddress; ++i)
           l.add_success({"10.9.9.9", "u" + std::to_string(i), 5, true}, 0);
       },
       true, false},
  };
  for (const Case& c : cases) {
    LoginFailures lists;
    c.fill(lists);
    EXPECT_EQ(lists.refused({"10.9.9.9", "ann@x.nl", 5, c.device_of_account}, 1), c.refused) << c.what;
  }
}

TEST(PaceLimitsArithmetic, SumsAndDifferencesClampInsteadOfWrapping) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(add_micros(max - 5, 600'000'000), max);
  EXPECT_EQ(add_micros(min, -1), min);
  EXPECT_EQ(add_micros(10, 20), 30);
  // Subtracting -1 from the maximum would wrap to the minimum without the clamp.
  EXPECT_EQ(difference_micros(max, -1), max);
  EXPECT_EQ(difference_micros(min, 1), min);
  EXPECT_EQ(difference_micros(5, 9), -4);
}

}  // namespace
}  // namespace tarnivel
