// Each module test starts at one fixed instant, so that "today" is the same day on every
// machine and at every hour: a run that crosses midnight, or starts on a month's last
// day, takes the same path as any other. TARNIVEL_TEST_NOW (seconds since 1970, UTC)
// moves that instant, to sweep the suite over month ends, year ends and leap days.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/db/engine.h"
#include "logic/core/fixed_clock.h"

namespace fixed_clock {

std::int64_t chosen_seconds() {
  const char* text = std::getenv("TARNIVEL_TEST_NOW");
  if (!text || !*text) return kDefaultSeconds;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), seconds);
  if (error != std::errc{} || *end != '\0' || seconds < 0) {
    ADD_FAILURE() << "TARNIVEL_TEST_NOW is not a count of seconds: " << text;
    return kDefaultSeconds;
  }
  return seconds;
}

// Set again at each test's start: the clock advances as it is read, and a whole run in one
// process would otherwise drift past the instant it was meant to test.
class FixedClock : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { tarnivel::fix_system_clock(chosen_seconds() * 1'000'000); }
  void OnTestProgramEnd(const testing::UnitTest&) override { tarnivel::fix_system_clock(std::nullopt); }
};

[[maybe_unused]] const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FixedClock);
  return true;
}();

}  // namespace fixed_clock
