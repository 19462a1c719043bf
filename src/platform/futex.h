// Waiting on a 32-bit word and waking its waiters (Linux futexes, private to the
// process): for locks whose waiters sleep in the kernel only when they must.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnivel {

// Sleeps while `word` holds `expected`: returns at once when it does not, and otherwise
// when woken (or spuriously); the caller looks again.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected);

// Wakes one thread asleep on `word`, if any.
void futex_wake_one(std::atomic<std::uint32_t>& word);

}  // namespace tarnivel
