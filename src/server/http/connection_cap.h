// The cap on open connections (transport_limits.h): derived from the descriptor limit,
// and the table of a listener's connections that keeps it and the limit per remote
// address, making room at either by closing a connection that waits for its client: idle,
// or whose only requests are sessionless ones still waiting for their head or body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // Closes the connection on its own thread, as when it must make room; from any thread.
  void close();
  // Keeps `held` (a handshake turn) until the connection first waits for its client after a
  // request (its first answer sent, or its sessionless body awaited), until let_go, or
  // until the connection ends, whichever comes first: a connection whose first request is
  // refused and which lingers while the refusal reaches its client holds its TLS state as
  // long as one shaking hands, and counts as one. On the connection's thread.
  void hold_until_settled(std::shared_ptr<void> held) { held_ = std::move(held); }
  void let_go() { held_.reset(); }

 private:
  friend class ConnectionTable;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::function<void(std::function<void()>)> post,
                 std::string address);

  std::shared_ptr<ConnectionTable> table_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> close_;
  bool close_asked_ = false;  // on the connection's thread
  std::shared_ptr<void> held_;  // on the connection's thread
  const std::string address_;
  // Since when the connection waits for its client (idle or waiting), in steady-clock
  // ticks; 0 while busy. Never earlier than `listed_`.
  std::atomic<std::int64_t> idle_since_;
  // Whether a request of the connection has been open past its head.
  std::atomic<bool> served_{false};
  // Under the table's lock: its place in its address's list of unserved or of served
  // connections, when it went there, and whether it has been made to close.
  std::list<ConnectionSlot*>::iterator place_;
  std::int64_t listed_;
  bool in_served_ = false;
  bool evicted_ = false;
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
  // The slot's first request has opened: it moves to its address's served connections.
  void served(ConnectionSlot& slot);

  // The connections of one address that are not evicted, those never served apart from
  // the others, each list in the order its connections joined it: a choice of the one to
  // make room looks at one address's connections, not at every one. A connection waits
  // since no earlier than it joined its list, so a search for the one waiting longest
  // stops at the first connection that joined after the best found so far: one accept
  // looks at a few connections, not at all of an address's.
  using Slots = std::list<ConnectionSlot*>;
  struct Held;
  // The addresses that hold as many connections, by the earliest time one of their
  // connections joined its list: none of them waits since before that.
  using Rank = std::set<std::pair<std::int64_t, Held*>>;
  struct Held {
    Slots unserved;
    Slots served;
    std::size_t size() const { return unserved.size() + served.size(); }
    // Its entry in `ranks_`, as last put there.
    std::size_t ranked_size = 0;
    std::int64_t ranked_since = 0;
  };
  // The connection of `slots` that waits for its client and has waited longer than
  // `chosen` (null: than none), into `chosen` and `since`.
  static void longest_waiting(const Slots& slots, ConnectionSlot*& chosen, std::int64_t& since);
  void drop_locked(ConnectionSlot& slot);
  // Under the lock, around a change of the address's lists: out of its rank, and into
  // the one it belongs to afterwards (none when it holds no connection).
  void unrank_locked(Held& held);
  void rank_locked(Held& held);

  const std::size_t cap_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t counted_ = 0;  // slots not evicted
  std::unordered_map<std::string, Held> by_address_;  // slots not evicted
  // By connections held: at the cap, the addresses that hold the most are looked at
  // first, each of them from the one that may have waited longest on.
  std::map<std::size_t, Rank> ranks_;
};

// Turns for TLS handshakes (transport_limits.h): at most `at_once` run together on the
// listener, at most `per_address` of them for one remote address. A handshake holds its
// record buffers and key exchange while its client answers; a crowd of connections shaking
// hands at once would hold them all together, and a client from another address would wait
// behind every one of them.
//
// A free turn goes to the waiting address that holds the fewest, those that hold as many in
// the order they came to wait, each address's connections first come first served. When
// every turn is held, a connection that comes from an address holding fewer than the
// address holding the most takes that address's oldest turn, whose connection is closed:
// as at the connection cap, no set of addresses keeps every turn from another address,
// however many turns it holds or for however long.
class HandshakeTurns : public std::enable_shared_from_this<HandshakeTurns> {
 public:
  HandshakeTurns(std::size_t at_once, std::size_t per_address);

  class Turn;
  // Called with the turn, on the thread that takes or gives back a turn: it must only
  // hand the turn on (post it), never shake hands there.
  using Grant = std::function<void(std::shared_ptr<Turn>)>;
  // Called, on the thread that takes the turn away, when the connection's turn goes to
  // another address: it must close the connection (post its close).
  using GiveUp = std::function<void()>;

  // A turn held; given back when dropped, unless it was taken away before.
  class Turn {
   public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class HandshakeTurns;
    Turn(std::shared_ptr<HandshakeTurns> turns, std::string address, GiveUp give_up)
        : turns_(std::move(turns)), address_(std::move(address)), give_up_(std::move(give_up)) {}

    std::shared_ptr<HandshakeTurns> turns_;
    const std::string address_;
    GiveUp give_up_;
    // Under the turns' lock: its place among its address's turns, and whether it was
    // taken away.
    std::list<Turn*>::iterator place_;
    bool taken_away_ = false;
  };

  // Calls `grant` with a turn for a connection from `address`: now when one is free to it,
  // else once one is. `give_up` is called instead of nothing if the turn is taken away.
  void wait(const std::string& address, Grant grant, GiveUp give_up);
  std::size_t held() const;
  std::size_t waiting() const;
  std::size_t held_by(const std::string& address) const;

 private:
  struct Waiter {
    Grant grant;
    GiveUp give_up;
  };
  struct Address;
  // The addresses in one count of turns held, in the order they came to it.
  using Rank = std::list<Address*>;
  struct Address {
    std::string name;
    std::list<Turn*> held;  // the oldest first
    std::deque<Waiter> waiting;
    // Its place among the holders of as many turns, and among the waiters that hold as
    // many; null ranks when not there.
    Rank* holding_rank = nullptr;
    Rank::iterator holding_place;
    Rank* waiting_rank = nullptr;
    Rank::iterator waiting_place;
  };
  // What to call once the lock is let go: turns given and turns taken away.
  struct Calls {
    std::vector<std::pair<Grant, std::shared_ptr<Turn>>> grants;
    std::vector<GiveUp> give_ups;
    void run();
  };

  void give_back(Turn& turn);
  // Under the lock: the address's places in the ranks after its counts changed, and the
  // address dropped when it neither holds nor waits.
  void rank_locked(Address& a);
  // Under the lock: the free turns to the waiters, the address holding the fewest first.
  void serve_locked(Calls& calls);
  // Under the lock: a turn to the address's first waiter.
  void grant_locked(Address& a, Calls& calls);

  const std::size_t at_once_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::size_t waiting_ = 0;
  std::unordered_map<std::string, Address> addresses_;  // those that hold or wait
  // Indexed by turns held: the addresses holding that many (index 0 unused), and the
  // addresses with waiters that hold that many and may take one more.
  std::vector<Rank> holding_;
  std::vector<Rank> waiting_by_held_;
};

}  // namespace tarnivel
