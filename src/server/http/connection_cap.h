// The cap on open connections (transport_limits.h): derived from the descriptor limit,
// and the table of a listener's connections that keeps it and the limit per remote
// address, making room at either by closing a connection that waits for its client: idle,
// or whose only requests are sessionless ones still waiting for their head or body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <deque>

namespace tarnivel {

// Raises the soft limit on open descriptors to the hard limit; gives the soft limit in
// force afterwards (the old one when raising fails).
std::uint64_t raise_descriptor_limit();
// The soft limit on open descriptors now.
std::uint64_t descriptor_limit();
// The connections a descriptor limit allows: the limit less a quarter of it, at least
// kDescriptorHeadroomLeast less.
std::size_t connection_cap(std::uint64_t descriptors);

class ConnectionTable;

// One connection's place in the table. The connection says what it waits for: its
// client (idle: no request open past its head; waiting: its only open requests are
// sessionless ones whose bodies are still arriving) or its handlers (busy). It is made
// idle.
class ConnectionSlot : public std::enable_shared_from_this<ConnectionSlot> {
 public:
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  enum class State : std::uint8_t { Busy, Idle, Waiting };
  void set_idle(bool idle) { set_state(idle ? State::Idle : State::Busy); }
  void set_state(State state);
  // How the connection is closed when it must make room: set and called on the
  // connection's own thread; `post` runs a function there.
  // A close asked for before this was set runs now.
  void on_close(std::function<void()> close) {
    close_ = std::move(close);
    if (close_asked_ && close_) close_();
  }

 private:
  friend class ConnectionTable;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::function<void(std::function<void()>)> post,
                 std::string address);

  std::shared_ptr<ConnectionTable> table_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> close_;
  bool close_asked_ = false;  // on the connection's thread
  const std::string address_;
  // Since when the connection waits for its client (idle or waiting), in steady-clock
  // ticks; 0 while busy.
  std::atomic<std::int64_t> idle_since_;
  // Whether a request of the connection has been open past its head.
  std::atomic<bool> served_{false};
  std::list<ConnectionSlot*>::iterator place_;  // in its address's list
  bool evicted_ = false;  // under the table's lock
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  ConnectionTable(std::size_t cap, std::size_t per_address) : cap_(cap), per_address_(per_address) {}

  // A place for a new connection from the remote `address` whose functions `post` runs
  // on its own thread. At the address's limit, one of its own connections that waits for
  // its client is told to close and the new one takes its place: one that never had a
  // request first, then the one that has waited longest; null when none of them waits.
  // At the cap, one connection that waits for its client makes room likewise: of those,
  // one of the address that holds the most connections, the one that has waited longest;
  // null when none waits.
  std::shared_ptr<ConnectionSlot> admit(std::function<void(std::function<void()>)> post, std::string address = {});
  std::size_t open() const;
  std::size_t open_from(const std::string& address) const;
  std::size_t cap() const { return cap_; }

 private:
  friend class ConnectionSlot;
  void leave(ConnectionSlot& slot);

  // The connections of one address that are not evicted, the oldest first: a choice of
  // the one to make room looks at one address's connections, not at every one.
  using Slots = std::list<ConnectionSlot*>;
  // The connection of `slots` that waits for its client and goes first (one that never had
  // a request first when `unserved_first`, then the one that has waited longest); null
  // when none waits.
  static ConnectionSlot* longest_waiting(const Slots& slots, bool unserved_first);

  const std::size_t cap_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t counted_ = 0;  // slots not evicted
  std::unordered_map<std::string, Slots> by_address_;  // slots not evicted
};

// Turns for TLS handshakes (transport_limits.h): at most `at_once` run together on the
// listener, at most `per_address` of them for one remote address, and a free turn goes to
// the addresses that wait in turn, each address's connections first come first served.
// A handshake holds its record buffers and key exchange while its client answers; a crowd
// of connections shaking hands at once would hold them all together, and a client from
// another address would wait behind every one of them.
class HandshakeTurns : public std::enable_shared_from_this<HandshakeTurns> {
 public:
  HandshakeTurns(std::size_t at_once, std::size_t per_address)
      : at_once_(at_once == 0 ? 1 : at_once), per_address_(per_address == 0 ? 1 : per_address) {}

  // A turn held; given back when dropped.
  class Turn {
   public:
    Turn(std::shared_ptr<HandshakeTurns> turns, std::string address)
        : turns_(std::move(turns)), address_(std::move(address)) {}
    ~Turn() { turns_->give_back(address_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::shared_ptr<HandshakeTurns> turns_;
    std::string address_;
  };
  // Called with the turn, on the thread that takes or gives back a turn: it must only
  // hand the turn on (post it), never shake hands there.
  using Grant = std::function<void(std::shared_ptr<Turn>)>;

  // Calls `grant` with a turn for a connection from `address`: now when one is free to it,
  // else once one is.
  void wait(const std::string& address, Grant grant);
  std::size_t held() const;
  std::size_t waiting() const;

 private:
  struct Address {
    std::size_t held = 0;
    std::deque<Grant> waiting;
  };
  void give_back(const std::string& address);
  // Under the lock: the next waiter a free turn goes to, its turn taken; empty when none.
  std::pair<Grant, std::shared_ptr<Turn>> next_locked();

  const std::size_t at_once_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::size_t waiting_ = 0;
  std::unordered_map<std::string, Address> addresses_;  // those that hold or wait
  std::deque<std::string> queue_;  // the addresses that wait, in the order they are served
};

}  // namespace tarnivel
