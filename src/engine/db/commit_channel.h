// The broadcast channel of an engine's committed transactions. The commit publishes each
// committed transaction as a shared, immutable value; any number of receivers subscribe.
//
// The channel keeps the last 1024 values in a ring. A receiver starts at the first value
// published after it subscribed and reads at its own pace; one that fell more than 1024
// values behind is told how many it missed (Lagged) and goes on with the oldest value
// still kept. A value is let go as soon as every receiver has taken it or left, so the
// ring holds only what some receiver has yet to read. With no receiver, published values
// are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/tables/logged_changes.h"

namespace tarnivel {

using SharedCommit = std::shared_ptr<const CommittedTransaction>;

struct Received {
  enum class Kind { Value, Lagged, Empty, Closed };
  Kind kind = Kind::Empty;
  SharedCommit value;       // Value
  std::uint64_t missed = 0; // Lagged: the values dropped before the oldest one kept
};

class CommitChannel {
 public:
  static constexpr std::size_t kCapacity = 1024;
  struct State;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // The next value, Lagged, Empty (nothing new) or Closed (the engine is gone and
    // every kept value was read). Never waits.
    Received try_receive();
    // Like try_receive, but waits up to the timeout while there is nothing new.
    Received receive_for(std::chrono::milliseconds timeout);
    // Whether try_receive would now give Empty: nothing published since the last value
    // taken, and the channel open. Reads the channel without its lock, for a reader that
    // asks on every request; a value published meanwhile may be missed, as by a
    // try_receive just before it.
    bool caught_up() const;
    // A function called after every publish, on the publishing thread and without any
    // lock of the channel held; it must not block (an async listener posts a wake-up).
    // Replaces the one set before; an empty function removes it.
    void on_publish(std::function<void()> notify);

   private:
    friend class CommitChannel;
    Receiver(std::shared_ptr<State> state, std::uint64_t next, std::uint64_t id);
    void leave();
    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;
    std::uint64_t id_ = 0;
  };

  explicit CommitChannel(std::size_t capacity = kCapacity);
  CommitChannel(const CommitChannel&) = delete;
  CommitChannel& operator=(const CommitChannel&) = delete;
  // Closes the channel: receivers read what is kept, then Closed.
  ~CommitChannel();

  // Keeps the value for the receivers there are now; dropped when there are none.
  void publish(SharedCommit value);
  // The same for a value made by `make` only when there are receivers to keep it for (a
  // large transaction's rows are then not copied for nobody). It is made under the
  // channel's lock, so a receiver that subscribes meanwhile gets it as with publish.
  void publish_made(const std::function<SharedCommit()>& make);
  Receiver subscribe();
  std::size_t receiver_count() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnivel
