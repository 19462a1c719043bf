// The cap on open connections (transport_limits.h): derived from the descriptor limit,
// and the table of a listener's connections that keeps it, making room at the cap by
// closing the connection that has been idle longest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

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

// One connection's place in the table. The connection says when it is idle (no request
// open past its head) and busy; it is made idle.
class ConnectionSlot : public std::enable_shared_from_this<ConnectionSlot> {
 public:
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  void set_idle(bool idle);
  // How the connection is closed when it must make room: set and called on the
  // connection's own thread; `post` runs a function there.
  void on_close(std::function<void()> close) { close_ = std::move(close); }

 private:
  friend class ConnectionTable;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::function<void(std::function<void()>)> post);

  std::shared_ptr<ConnectionTable> table_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> close_;
  // Since when the connection is idle, in steady-clock ticks; 0 while busy.
  std::atomic<std::int64_t> idle_since_;
  std::list<ConnectionSlot*>::iterator place_;
  bool evicted_ = false;  // under the table's lock
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // A place for a new connection whose functions `post` runs on its own thread. At the
  // cap, the connection idle longest is told to close and the new one takes its place;
  // null when none is idle.
  std::shared_ptr<ConnectionSlot> admit(std::function<void(std::function<void()>)> post);
  std::size_t open() const;
  std::size_t cap() const { return cap_; }

 private:
  friend class ConnectionSlot;
  void leave(ConnectionSlot& slot);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::list<ConnectionSlot*> slots_;
  std::size_t counted_ = 0;  // slots not evicted
};

}  // namespace tarnivel
