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
      if (auto it = by_address_.find(chosen->address_); it != by_address_.end() && --it->second == 0)
        by_address_.erase(it);
      evicted = chosen->weak_from_this();
      evicted_post = chosen->post_;
    };
    std::size_t& mine = by_address_[address];
    if (mine >= per_address_) {
      // The address's own connection that has waited longest for its client makes room,
      // one that never had a request first (its handshake pending, or silent since the
      // accept): so that connections an address opened first cannot keep its later ones,
      // of everyone behind the same address, out.
      ConnectionSlot* chosen = nullptr;
      bool chosen_served = true;
      std::int64_t since = 0;
      for (ConnectionSlot* s : slots_) {
        if (s->evicted_ || s->address_ != address) continue;
        const std::int64_t t = s->idle_since_.load(std::memory_order_relaxed);
        if (t == 0) continue;
        const bool served = s->served_.load(std::memory_order_relaxed);
        if (chosen == nullptr || (!served && chosen_served) || (served == chosen_served && t < since)) {
          chosen = s;
          chosen_served = served;
          since = t;
        }
      }
      if (chosen == nullptr) return nullptr;
      evict(chosen);
    } else if (counted_ >= cap_) {
      // The address that holds the most goes first; within it, the connection that has
      // waited longest.
      ConnectionSlot* chosen = nullptr;
      std::size_t chosen_holds = 0;
      std::int64_t since = 0;
      for (ConnectionSlot* s : slots_) {
        if (s->evicted_) continue;
        const std::int64_t t = s->idle_since_.load(std::memory_order_relaxed);
        if (t == 0) continue;
        const std::size_t holds = by_address_[s->address_];
        if (chosen == nullptr || holds > chosen_holds || (holds == chosen_holds && t < since)) {
          chosen = s;
          chosen_holds = holds;
          since = t;
        }
      }
      if (chosen == nullptr) {
        if (mine == 0) by_address_.erase(address);
        return nullptr;
      }
      evict(chosen);
    }
    ++by_address_[address];
    slot = std::shared_ptr<ConnectionSlot>(new ConnectionSlot(shared_from_this(), std::move(post), std::move(address)));
    slot->place_ = slots_.insert(slots_.end(), slot.get());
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
  return it == by_address_.end() ? 0 : it->second;
}

void ConnectionTable::leave(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  slots_.erase(slot.place_);
  if (slot.evicted_) return;
  --counted_;
  if (auto it = by_address_.find(slot.address_); it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

}  // namespace tarnivel
