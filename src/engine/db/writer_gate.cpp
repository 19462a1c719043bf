#include "engine/db/writer_gate.h"

#include "platform/futex.h"
#include "platform/processor.h"

namespace tarnivel {

namespace {

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WriterGate::Turn WriterGate::enter() {
  std::uint32_t free = 0;
  if (held_.compare_exchange_strong(free, 1, std::memory_order_acquire)) return taken();
  for (;;) {
    std::uint32_t none = 0;
    if (heir_.compare_exchange_strong(none, 1)) {
      const bool won = spin_for_turn();
      heir_.store(0);
      if (won) return taken();
    }
    // Counted before the last look: a holder that lets the turn go after that look sees
    // the count and wakes a sleeper.
    sleepers_.fetch_add(1);
    free = 0;
    const bool won = held_.compare_exchange_strong(free, 1);
    if (!won) futex_wait(held_, 1);
    sleepers_.fetch_sub(1);
    if (won) return taken();
  }
}

bool WriterGate::spin_for_turn() {
  const auto until = std::chrono::steady_clock::now() + kHeirSpin;
  for (std::uint32_t n = 1;; ++n) {
    if (held_.load(std::memory_order_relaxed) == 0) {
      std::uint32_t free = 0;
      if (held_.compare_exchange_weak(free, 1, std::memory_order_acquire)) return true;
    }
    spin_pause();
    if (n % 32 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      const int here = current_processor();
      if (here >= 0 && here == holder_processor_.load(std::memory_order_relaxed)) yield_processor();
    }
  }
}

WriterGate::Turn WriterGate::taken() {
  holder_processor_.store(current_processor(), std::memory_order_relaxed);
  return Turn(this);
}

void WriterGate::leave() {
  held_.store(0);
  // Woken even while an heir spins: the heir takes this turn, the woken one spins for
  // the next (or sleeps again when the heir is still spinning).
  if (sleepers_.load() != 0) futex_wake_one(held_);
}

}  // namespace tarnivel
