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
                               std::function<void(std::function<void()>)> post)
    : table_(std::move(table)), post_(std::move(post)), idle_since_(now_ticks()) {}

ConnectionSlot::~ConnectionSlot() { table_->leave(*this); }

void ConnectionSlot::set_idle(bool idle) {
  idle_since_.store(idle ? now_ticks() : 0, std::memory_order_relaxed);
}

std::shared_ptr<ConnectionSlot> ConnectionTable::admit(std::function<void(std::function<void()>)> post) {
  std::weak_ptr<ConnectionSlot> evicted;
  std::function<void(std::function<void()>)> evicted_post;
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(mutex_);
    if (counted_ >= cap_) {
      ConnectionSlot* longest = nullptr;
      std::int64_t since = 0;
      for (ConnectionSlot* s : slots_) {
        if (s->evicted_) continue;
        const std::int64_t t = s->idle_since_.load(std::memory_order_relaxed);
        if (t != 0 && (longest == nullptr || t < since)) {
          longest = s;
          since = t;
        }
      }
      if (longest == nullptr) return nullptr;
      longest->evicted_ = true;
      --counted_;
      evicted = longest->weak_from_this();
      evicted_post = longest->post_;
    }
    slot = std::shared_ptr<ConnectionSlot>(new ConnectionSlot(shared_from_this(), std::move(post)));
    slot->place_ = slots_.insert(slots_.end(), slot.get());
    ++counted_;
  }
  // The connection that makes room is closed on its own thread, where its close lives.
  if (evicted_post) {
    evicted_post([evicted] {
      if (auto s = evicted.lock(); s && s->close_) s->close_();
    });
  }
  return slot;
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return counted_;
}

void ConnectionTable::leave(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  slots_.erase(slot.place_);
  if (!slot.evicted_) --counted_;
}

}  // namespace tarnivel
