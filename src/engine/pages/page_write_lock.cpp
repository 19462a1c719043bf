#include "engine/pages/page_write_lock.h"

#include "engine/pages/page_store_access.h"
#include "platform/futex.h"

namespace tarnivel {

namespace {

constexpr std::uint32_t kWriteFree = 0;
constexpr std::uint32_t kWriteHeld = 1;
constexpr std::uint32_t kWriteHeldWaiters = 2;

}  // namespace

void PageWriteLock::acquire() {
  std::uint32_t seen = kWriteFree;
  if (!word_.compare_exchange_strong(seen, kWriteHeld, std::memory_order_acquire)) {
    // Marked as waited for before each sleep: whoever lets go then wakes one sleeper.
    // A woken thread that takes it keeps the mark, since others may still sleep.
    while (word_.exchange(kWriteHeldWaiters, std::memory_order_acquire) != kWriteFree)
      futex_wait(word_, kWriteHeldWaiters);
  }
  taken_at_ = std::chrono::steady_clock::now();
}

bool PageWriteLock::try_acquire() {
  std::uint32_t seen = kWriteFree;
  if (!word_.compare_exchange_strong(seen, kWriteHeld, std::memory_order_acquire)) return false;
  taken_at_ = std::chrono::steady_clock::now();
  return true;
}

void PageWriteLock::let_go() {
  const auto held = std::chrono::steady_clock::now() - taken_at_;
  held_ns_.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(held).count()), std::memory_order_relaxed);
  holds_.fetch_add(1, std::memory_order_relaxed);
  if (word_.exchange(kWriteFree, std::memory_order_release) == kWriteHeldWaiters) futex_wake_one(word_);
}

void PageStoreAccess::release_write_lock(PageStore& s) {
  for (;;) {
    if (s.zero_on_release_.exchange(false)) zero_waiting(s);
    s.write_lock_.let_go();
    // A snapshot's end that asked after the look above, while the lock was still held,
    // is served by whoever takes the lock now: this thread, when nobody else did.
    if (!s.zero_on_release_.load() || !s.write_lock_.try_acquire()) return;
  }
}

void PageStoreAccess::zero_soon(PageStore& s) {
  // Asked first, then tried: a holder letting go meanwhile sees the ask (above).
  s.zero_on_release_.store(true);
  if (!s.write_lock_.try_acquire()) return;
  release_write_lock(s);
}

HeldWriteLock& HeldWriteLock::operator=(HeldWriteLock&& other) noexcept {
  if (this != &other) {
    release();
    store_ = std::move(other.store_);
    spent_ = std::move(other.spent_);
    leaves_checkpoint = other.leaves_checkpoint;
  }
  return *this;
}

void HeldWriteLock::release() {
  if (auto store = std::move(store_)) PageStoreAccess::release_write_lock(*store);
  spent_.reset();
}

}  // namespace tarnivel
