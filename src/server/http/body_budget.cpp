#include "server/http/body_budget.h"

#include <utility>

namespace tarnivel {

bool ByteBudget::take(std::uint64_t n) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < used + n && !peak_.compare_exchange_weak(peak, used + n, std::memory_order_relaxed)) {
  }
  return true;
}

void ByteBudget::give(std::uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

BodyHold::BodyHold(std::shared_ptr<ByteBudget> connection, std::shared_ptr<ByteBudget> server)
    : connection_(std::move(connection)), server_(std::move(server)) {}

BodyHold::BodyHold(BodyHold&& other) noexcept
    : connection_(std::move(other.connection_)), server_(std::move(other.server_)), held_(std::exchange(other.held_, 0)) {}

BodyHold& BodyHold::operator=(BodyHold&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    server_ = std::move(other.server_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

BodyHold::~BodyHold() { release(); }

bool BodyHold::cover(std::uint64_t total) {
  if (!bound() || total <= held_) return true;
  const std::uint64_t more = total - held_;
  if (!connection_->take(more)) return false;
  if (!server_->take(more)) {
    connection_->give(more);
    return false;
  }
  held_ = total;
  return true;
}

void BodyHold::release() {
  if (held_ == 0) return;
  connection_->give(held_);
  server_->give(held_);
  held_ = 0;
}

}  // namespace tarnivel
