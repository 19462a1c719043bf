#include "server/http/connection_cap.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "server/http/transport_limits.h"

namespace tarnivel {

namespace {

std::int64_t now_ticks() {
  // Never 0, which marks a busy connection.
  return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

std::uint64_t limit_value(rlim_t value) {
  return value == RLIM_INFINITY ? std::uint64_t{1} << 20 : static_cast<std::uint64_t>(value);
}

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return limit_value(raised.rlim_cur);
  }
  return limit_value(limit.rlim_cur);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit_value(limit.rlim_cur);
}

std::size_t connection_cap(std::uint64_t descriptors) {
  const std::uint64_t headroom = std::max(kDescriptorHeadroomLeast, descriptors / 4);
  return descriptors > headroom ? static_cast<std::size_t>(descriptors - headroom) : 1;
}

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table,
                               std::function<void(std::function<void()>)> post, std::string address)
    : table_(std::move(table)),
      post_(std::move(post)),
      address_(std::move(address)),
      idle_since_(now_ticks()),
      listed_(idle_since_.load(std::memory_order_relaxed)) {}

ConnectionSlot::~ConnectionSlot() { table_->leave(*this); }

void ConnectionSlot::set_state(State state) {
  if (state == State::Busy) {
    idle_since_.store(0, std::memory_order_relaxed);
    if (!served_.exchange(true, std::memory_order_relaxed)) table_->served(*this);
    return;
  }
  if (served_.load(std::memory_order_relaxed)) held_.reset();
  if (idle_since_.load(std::memory_order_relaxed) == 0 || state == State::Idle) {
    // Waiting keeps the time since which the connection waited (from an idle head on).
    idle_since_.store(now_ticks(), std::memory_order_relaxed);
  }
}

void ConnectionTable::longest_waiting(const Slots& slots, ConnectionSlot*& chosen, std::int64_t& since) {
  for (ConnectionSlot* s : slots) {
    // Those after it joined the list later still, and wait since no earlier than that.
    if (chosen != nullptr && s->listed_ >= since) return;
    const std::int64_t t = s->idle_since_.load(std::memory_order_relaxed);
    if (t == 0) continue;
    if (chosen == nullptr || t < since) {
      chosen = s;
      since = t;
    }
  }
}

void ConnectionSlot::close() {
  post_([weak = weak_from_this()] {
    if (auto s = weak.lock()) {
      s->close_asked_ = true;
      if (s->close_) s->close_();
    }
  });
}

std::shared_ptr<ConnectionSlot> ConnectionTable::admit(std::function<void(std::function<void()>)> post,
                                                       std::string address) {
  std::weak_ptr<ConnectionSlot> evicted;
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto evict = [&](ConnectionSlot* chosen) {
      drop_locked(*chosen);
      chosen->evicted_ = true;
      evicted = chosen->weak_from_this();
    };
    auto mine = by_address_.find(address);
    const std::size_t held = mine == by_address_.end() ? 0 : mine->second.size();
    if (held >= per_address_) {
      // The address's own connection that has waited longest for its client makes room,
      // one that never had a request first (its handshake pending, or silent since the
      // accept): so that connections an address opened first cannot keep its later ones,
      // of everyone behind the same address, out.
      ConnectionSlot* chosen = nullptr;
      std::int64_t since = 0;
      longest_waiting(mine->second.unserved, chosen, since);
      if (chosen == nullptr) longest_waiting(mine->second.served, chosen, since);
      if (chosen == nullptr) return nullptr;
      evict(chosen);
    } else if (counted_ >= cap_) {
      // The address that holds the most goes first; within it, the connection that has
      // waited longest. Among the addresses that hold as many, the connection that has
      // waited longest: those that cannot hold one waiting longer than the best found are
      // not looked at.
      ConnectionSlot* chosen = nullptr;
      std::int64_t since = 0;
      for (auto rank = ranks_.rbegin(); rank != ranks_.rend() && chosen == nullptr; ++rank) {
        for (const auto& [earliest, held] : rank->second) {
          if (chosen != nullptr && earliest >= since) break;
          longest_waiting(held->unserved, chosen, since);
          longest_waiting(held->served, chosen, since);
        }
      }
      if (chosen == nullptr) return nullptr;
      evict(chosen);
    }
    Held& held_now = by_address_[address];
    unrank_locked(held_now);
    slot = std::shared_ptr<ConnectionSlot>(new ConnectionSlot(shared_from_this(), std::move(post), std::move(address)));
    slot->place_ = held_now.unserved.insert(held_now.unserved.end(), slot.get());
    rank_locked(held_now);
    ++counted_;
  }
  // The connection that makes room is closed on its own thread, where its close lives.
  if (auto s = evicted.lock()) s->close();
  return slot;
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return counted_;
}

std::size_t ConnectionTable::open_from(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.size();
}

void ConnectionTable::leave(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.evicted_) drop_locked(slot);
}

void ConnectionTable::served(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  // Called once, from the connection's first request.
  if (slot.evicted_) return;
  Held& held = by_address_.find(slot.address_)->second;
  unrank_locked(held);
  // Joins the end of the served list, stamped under the lock: the list stays in the order
  // of the stamps, and the connection waits from now on at the earliest.
  held.served.splice(held.served.end(), held.unserved, slot.place_);
  slot.in_served_ = true;
  slot.listed_ = now_ticks();
  rank_locked(held);
}

void ConnectionTable::drop_locked(ConnectionSlot& slot) {
  --counted_;
  auto it = by_address_.find(slot.address_);
  Held& held = it->second;
  unrank_locked(held);
  (slot.in_served_ ? held.served : held.unserved).erase(slot.place_);
  rank_locked(held);
  if (held.size() == 0) by_address_.erase(it);
}

void ConnectionTable::unrank_locked(Held& held) {
  if (held.ranked_size == 0) return;
  auto rank = ranks_.find(held.ranked_size);
  rank->second.erase({held.ranked_since, &held});
  if (rank->second.empty()) ranks_.erase(rank);
  held.ranked_size = 0;
}

void ConnectionTable::rank_locked(Held& held) {
  held.ranked_size = held.size();
  if (held.ranked_size == 0) return;
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  if (!held.unserved.empty()) earliest = held.unserved.front()->listed_;
  if (!held.served.empty()) earliest = std::min(earliest, held.served.front()->listed_);
  held.ranked_since = earliest;
  ranks_[held.ranked_size].emplace(earliest, &held);
}

HandshakeTurns::HandshakeTurns(std::size_t at_once, std::size_t per_address)
    : at_once_(at_once == 0 ? 1 : at_once),
      per_address_(per_address == 0 ? 1 : per_address),
      holding_(per_address_ + 1),
      waiting_by_held_(per_address_) {}

HandshakeTurns::Turn::~Turn() { turns_->give_back(*this); }

void HandshakeTurns::Calls::run() {
  for (GiveUp& give_up : give_ups)
    if (give_up) give_up();
  for (auto& [grant, turn] : grants) grant(std::move(turn));
}

void HandshakeTurns::wait(const std::string& address, Grant grant, GiveUp give_up) {
  Calls calls;
  {
    std::lock_guard lock(mutex_);
    auto [it, made] = addresses_.try_emplace(address);
    Address& a = it->second;
    if (made) a.name = address;
    a.waiting.push_back({std::move(grant), std::move(give_up)});
    ++waiting_;
    rank_locked(a);
    if (held_ >= at_once_ && a.held.size() < per_address_) {
      // Every turn is held: the address holding the most gives up its oldest turn to this
      // one, when it holds more. One turn at the most for each connection that comes:
      // turns taken on behalf of waiters already passed over would pass from address to
      // address without end.
      std::size_t most = holding_.size() - 1;
      while (most > 0 && holding_[most].empty()) --most;
      if (most > a.held.size()) {
        Address& holder = *holding_[most].front();
        Turn* oldest = holder.held.front();
        holder.held.pop_front();
        oldest->taken_away_ = true;
        --held_;
        calls.give_ups.push_back(std::move(oldest->give_up_));
        rank_locked(holder);  // `holder` is gone when it neither holds nor waits now
        grant_locked(a, calls);
      }
    }
    serve_locked(calls);
  }
  calls.run();
}

void HandshakeTurns::grant_locked(Address& a, Calls& calls) {
  Waiter waiter = std::move(a.waiting.front());
  a.waiting.pop_front();
  --waiting_;
  ++held_;
  auto turn = std::shared_ptr<Turn>(new Turn(shared_from_this(), a.name, std::move(waiter.give_up)));
  turn->place_ = a.held.insert(a.held.end(), turn.get());
  rank_locked(a);
  calls.grants.emplace_back(std::move(waiter.grant), std::move(turn));
}

void HandshakeTurns::rank_locked(Address& a) {
  // An address keeps its place while its counts stay; one that moves goes last in its new
  // rank, so that those that hold as many are served in turn.
  auto move = [](Rank*& rank, Rank::iterator& place, Rank* to, Address* address) {
    if (rank == to) return;
    if (rank != nullptr) rank->erase(place);
    rank = to;
    if (to != nullptr) place = to->insert(to->end(), address);
  };
  const std::size_t held = a.held.size();
  move(a.holding_rank, a.holding_place, held > 0 ? &holding_[held] : nullptr, &a);
  move(a.waiting_rank, a.waiting_place,
       !a.waiting.empty() && held < per_address_ ? &waiting_by_held_[held] : nullptr, &a);
  if (held == 0 && a.waiting.empty()) addresses_.erase(addresses_.find(a.name));
}

void HandshakeTurns::serve_locked(Calls& calls) {
  while (held_ < at_once_) {
    // The waiting address that holds the fewest turns, the first to wait among equals.
    auto rank = std::ranges::find_if(waiting_by_held_, [](const Rank& r) { return !r.empty(); });
    if (rank == waiting_by_held_.end()) return;
    grant_locked(*rank->front(), calls);
  }
}

void HandshakeTurns::give_back(Turn& turn) {
  Calls calls;
  {
    std::lock_guard lock(mutex_);
    if (turn.taken_away_) return;  // counted out when it was taken
    auto it = addresses_.find(turn.address_);
    Address& a = it->second;
    a.held.erase(turn.place_);
    --held_;
    rank_locked(a);
    serve_locked(calls);
  }
  calls.run();
}

std::size_t HandshakeTurns::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t HandshakeTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t HandshakeTurns::held_by(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.held.size();
}

}  // namespace tarnivel
