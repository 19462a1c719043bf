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
  std::list<ConnectionSlot*>::iterator place_;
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

  const std::size_t cap_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::list<ConnectionSlot*> slots_;
  std::size_t counted_ = 0;  // slots not evicted
  std::unordered_map<std::string, std::size_t> by_address_;  // slots not evicted
};

}  // namespace tarnivel
