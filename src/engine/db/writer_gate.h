// The turn of an engine's writers: one write transaction at a time, from begin_write to
// its commit's last step under the locks. Taken before the page store's write lock and
// the log lock and let go after both, so that the writers queue here and those two
// locks are waited for only by work that is not a writer's (a checkpoint's end).
//
// The hand-over of the turn is what many writers wait on, and on a virtual machine a
// thread asleep on another processor takes tens of microseconds to run once woken;
// the turn would stay free meanwhile. So one waiter, the heir, spins for the turn
// instead of sleeping, and takes it at once when it is let go. A thread that finds the
// turn taken becomes the heir when no other is; the others sleep. Whoever lets the
// turn go wakes one sleeper, after letting go, to be the next heir: it is running by the
// time the current heir's turn ends. The spin is bounded (kHeirSpin): an heir that
// runs out of it sleeps like the others, so a long transaction costs its waiters no
// more than that.
//
// An heir woken onto the processor its holder runs on would take the holder's time for
// the whole spin, and the turn would last that much longer: an heir that finds itself
// there lets the holder run first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tarnivel {

// Aligned to a cache line of its own: the heir reads it in a loop, and a line shared
// with what the holder writes would move between processors at every such write.
class alignas(64) WriterGate {
 public:
  // How long an heir spins before it sleeps: about two commits' turns when many
  // writers commit at once, so that an heir woken early in a turn still spins when it
  // ends; short beside a commit's flush.
  static constexpr std::chrono::microseconds kHeirSpin{150};

  // A held turn; let go when released or destroyed.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    bool holds() const { return gate_ != nullptr; }
    void release() {
      if (WriterGate* gate = std::exchange(gate_, nullptr)) gate->leave();
    }

   private:
    friend class WriterGate;
    explicit Turn(WriterGate* gate) : gate_(gate) {}
    WriterGate* gate_ = nullptr;
  };

  WriterGate() = default;
  WriterGate(const WriterGate&) = delete;
  WriterGate& operator=(const WriterGate&) = delete;

  // Waits for the turn.
  Turn enter();

 private:
  void leave();
  // The turn, just won by the caller.
  Turn taken();
  // True once the turn is taken, false when the spin ran out first.
  bool spin_for_turn();

  std::atomic<std::uint32_t> held_{0};      // 1 while a writer holds the turn; the futex word
  std::atomic<std::uint32_t> sleepers_{0};  // threads asleep on held_, or about to be
  std::atomic<std::uint32_t> heir_{0};      // 1 while a waiter spins for the turn
  std::atomic<int> holder_processor_{-1};   // where the holder took the turn
};

}  // namespace tarnivel
