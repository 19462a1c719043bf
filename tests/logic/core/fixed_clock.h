// The instant every module test starts at, unless TARNIVEL_TEST_NOW moves it.
#pragma once

#include <cstdint>

#include "engine/db/engine.h"

namespace fixed_clock {

// Wednesday 2026-06-17, 10:00 in Amsterdam: mid-month, mid-week, mid-day.
inline constexpr std::int64_t kDefaultSeconds = 1781683200;

// Today fixed at that instant for the rest of the test, whatever instant the run was
// moved to: for a story told on one day through actions that take no date of their own.
inline void tell_on_the_default_day() { tarnivel::fix_system_clock(kDefaultSeconds * 1'000'000); }

}  // namespace fixed_clock
