/*
 * Checks when a named lock becomes poisoned: only an exception that starts while its guard is held
 * does it, and later attempts to lock then throw a Stop.
 */
#include "engine/db/named_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "types/stop.h"

namespace tarnivel::named_mutex_test {
namespace {

// On a poisoned lock the message is the name given at construction; otherwise the guard is
// released on return.
std::string stop_text(NamedMutex<int>& m) {
  try {
    auto g = m.lock();
  } catch (const Stop& s) {
    return s.message();
  }
  return "(taken)";
}

TEST(NamedMutex, FailureWhileHeldPoisonsTheLock) {
  NamedMutex<int> m("the log", 1);
  try {
    auto g = m.lock();
    *g = 2;
    // Unwinding destroys the guard, which poisons the lock although the exception is caught just
    // below.
    throw Stop("damage");
  } catch (const Stop&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_EQ(stop_text(m), "the log");
}

TEST(NamedMutex, ReleasedNormallyStaysSound) {
  NamedMutex<int> m("the catalogue", 1);
  {
    auto g = m.lock();
    *g = 3;
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 3);
}

struct TakesTheLockWhileUnwinding {
  NamedMutex<int>& m;
  ~TakesTheLockWhileUnwinding() {
    auto g = m.lock();  // taken and released during an unwinding that began before it
    *g = 7;
  }
};

TEST(NamedMutex, GuardTakenDuringAnUnwindingDoesNotPoison) {
  NamedMutex<int> m("the catalogue", 1);
  try {
    // Destroyed by the throw below, so its guard lives entirely within an unwinding already under
    // way; asking only whether an exception is in flight would poison the lock wrongly.
    TakesTheLockWhileUnwinding t{m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 7);
}

TEST(NamedMutex, MovedGuardReleasesOnce) {
  NamedMutex<int> m("the log", 0);
  {
    auto g = m.lock();
    auto h = std::move(g);
    EXPECT_FALSE(g.holds());
    EXPECT_TRUE(h.holds());
  }
  EXPECT_EQ(*m.lock(), 0);
}

}  // namespace
}  // namespace tarnivel
