#include "server/http/connection_cap.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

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
    : table_(std::move(table)), post_(std::move(post)), address_(std::move(address)), idle_since_(now_ticks()) {}

ConnectionSlot::~ConnectionSlot() { table_->leave(*this); }

void ConnectionSlot::set_state(State state) {
  if (state == State::Busy) {
    idle_since_.store(0, std::memory_order_relaxed);
    served_.store(true, std::memory_order_relaxed);
  } else if (idle_since_.load(std::memory_order_relaxed) == 0 || state == State::Idle) {
    // Waiting keeps the time since which the connection waited (from an idle head on).
    idle_since_.store(now_ticks(), std::memory_order_relaxed);
  }
}

ConnectionSlot* ConnectionTable::longest_waiting(const Slots& slots, bool unserved_first) {
  ConnectionSlot* chosen = nullptr;
  bool chosen_served = true;
  std::int64_t since = 0;
  for (ConnectionSlot* s : slots) {
    const std::int64_t t = s->idle_since_.load(std::memory_order_relaxed);
    if (t == 0) continue;
    const bool served = unserved_first && s->served_.load(std::memory_order_relaxed);
    if (chosen == nullptr || (!served && chosen_served) || (served == chosen_served && t < since)) {
      chosen = s;
      chosen_served = served;
      since = t;
    }
  }
  return chosen;
}

std::shared_ptr<ConnectionSlot> ConnectionTable::admit(std::function<void(std::function<void()>)> post,
                                                       std::string address) {
  std::weak_ptr<ConnectionSlot> evicted;
  std::function<void(std::function<void()>)> evicted_post;
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto evict = [&](ConnectionSlot* chosen) {
      chosen->evicted_ = true;
      --counted_;
      if (auto it = by_address_.find(chosen->address_); it != by_address_.end()) {
        it->second.erase(chosen->place_);
        if (it->second.empty()) by_address_.erase(it);
      }
      evicted = chosen->weak_from_this();
      evicted_post = chosen->post_;
    };
    auto mine = by_address_.find(address);
    const std::size_t held = mine == by_address_.end() ? 0 : mine->second.size();
    if (held >= per_address_) {
      // The address's own connection that has waited longest for its client makes room,
      // one that never had a request first (its handshake pending, or silent since the
      // accept): so that connections an address opened first cannot keep its later ones,
      // of everyone behind the same address, out.
      ConnectionSlot* chosen = longest_waiting(mine->second, true);
      if (chosen == nullptr) return nullptr;
      evict(chosen);
    } else if (counted_ >= cap_) {
      // The address that holds the most goes first; within it, the connection that has
      // waited longest.
      std::vector<std::pair<std::size_t, const Slots*>> order;
      order.reserve(by_address_.size());
      for (const auto& [a, slots] : by_address_) order.emplace_back(slots.size(), &slots);
      std::ranges::sort(order, std::greater<>{}, &std::pair<std::size_t, const Slots*>::first);
      ConnectionSlot* chosen = nullptr;
      for (std::size_t i = 0; i < order.size() && chosen == nullptr;) {
        // Among the addresses that hold as many, the connection that has waited longest.
        std::size_t j = i;
        std::int64_t since = 0;
        for (; j < order.size() && order[j].first == order[i].first; ++j) {
          ConnectionSlot* c = longest_waiting(*order[j].second, false);
          if (c == nullptr) continue;
          const std::int64_t t = c->idle_since_.load(std::memory_order_relaxed);
          if (chosen == nullptr || t < since) {
            chosen = c;
            since = t;
          }
        }
        i = j;
      }
      if (chosen == nullptr) return nullptr;
      evict(chosen);
    }
    Slots& slots = by_address_[address];
    slot = std::shared_ptr<ConnectionSlot>(new ConnectionSlot(shared_from_this(), std::move(post), std::move(address)));
    slot->place_ = slots.insert(slots.end(), slot.get());
    ++counted_;
  }
  // The connection that makes room is closed on its own thread, where its close lives.
  if (evicted_post) {
    evicted_post([evicted] {
      if (auto s = evicted.lock()) {
        s->close_asked_ = true;
        if (s->close_) s->close_();
      }
    });
  }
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
  if (slot.evicted_) return;
  --counted_;
  if (auto it = by_address_.find(slot.address_); it != by_address_.end()) {
    it->second.erase(slot.place_);
    if (it->second.empty()) by_address_.erase(it);
  }
}

void HandshakeTurns::wait(const std::string& address, Grant grant) {
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard lock(mutex_);
    Address& a = addresses_[address];
    if (held_ < at_once_ && a.held < per_address_ && a.waiting.empty()) {
      ++held_;
      ++a.held;
      turn = std::make_shared<Turn>(shared_from_this(), address);
    } else {
      if (a.waiting.empty()) queue_.push_back(address);
      a.waiting.push_back(std::move(grant));
      ++waiting_;
      return;
    }
  }
  grant(std::move(turn));
}

std::pair<HandshakeTurns::Grant, std::shared_ptr<HandshakeTurns::Turn>> HandshakeTurns::next_locked() {
  if (held_ >= at_once_) return {};
  // The first address in the queue that may take one more turn; an address at its own
  // limit keeps its place.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    auto found = addresses_.find(*it);
    Address& a = found->second;
    if (a.held >= per_address_) continue;
    Grant grant = std::move(a.waiting.front());
    a.waiting.pop_front();
    --waiting_;
    ++held_;
    ++a.held;
    auto turn = std::make_shared<Turn>(shared_from_this(), found->first);
    // It goes to the back of the queue while more of its connections wait.
    std::string address = std::move(*it);
    queue_.erase(it);
    if (!a.waiting.empty()) queue_.push_back(std::move(address));
    return {std::move(grant), std::move(turn)};
  }
  return {};
}

void HandshakeTurns::give_back(const std::string& address) {
  std::pair<Grant, std::shared_ptr<Turn>> next;
  {
    std::lock_guard lock(mutex_);
    --held_;
    if (auto it = addresses_.find(address); it != addresses_.end()) {
      if (--it->second.held == 0 && it->second.waiting.empty()) addresses_.erase(it);
    }
    next = next_locked();
  }
  if (next.first) next.first(std::move(next.second));
}

std::size_t HandshakeTurns::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t HandshakeTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace tarnivel
