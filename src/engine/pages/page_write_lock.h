// The write lock of a page store (page_store.h, Locks): held by the one page write from
// its beginning to its commit or drop. Internal to the page-file code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnivel {

// A word of its own rather than a mutex and a condition: the one that lets go wakes a
// sleeper after it let go, and the woken one takes the lock with no other lock to get,
// so no holder has a thread to wake while it holds the lock. Any thread may let it go (a
// write's commit may end on another thread than its beginning). It counts its holds and
// their time, for benchmarks.
class PageWriteLock {
 public:
  // Takes the lock, waiting while another holds it.
  void acquire();
  // Takes the lock when it is free.
  bool try_acquire();
  // Lets go of it, counting the hold.
  void let_go();

  // How often it was taken and let go, and how long it was held in all (nanoseconds).
  std::uint64_t holds() const { return holds_.load(); }
  std::uint64_t held_ns() const { return held_ns_.load(); }

 private:
  // 0 free, 1 held, 2 held with a writer perhaps asleep on it.
  std::atomic<std::uint32_t> word_{0};
  std::chrono::steady_clock::time_point taken_at_;  // guarded by the lock
  std::atomic<std::uint64_t> holds_{0};
  std::atomic<std::uint64_t> held_ns_{0};
};

}  // namespace tarnivel
