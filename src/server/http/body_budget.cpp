/*
 * Counts the bytes of request bodies held in memory and refuses what goes past the limits.
 * BodyHold is what a request owns: its cover takes the growth first from the connection's
 * ByteBudget, then from the BodyShares, and hands the first part back when the second refuses.
 * ByteBudget works with atomics alone, while BodyShares keeps its claims and totals under one
 * mutex. A claim is listed as open from its first bytes until close, release or displacement, and
 * only a listed claim can be displaced.
 */
#include "server/http/body_budget.h"

#include <algorithm>
#include <utility>

namespace tarnivel {

bool ByteBudget::take(std::uint64_t n) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads used, so the fit is tested again against the newest total.
    // Subtracting n from the limit cannot wrap as a sum could: with limit 100 and used 70, taking
    // 40 fails because 70 > 60.
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < used + n && !peak_.compare_exchange_weak(peak, used + n, std::memory_order_relaxed)) {
  }
  return true;
}

void ByteBudget::give(std::uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

std::unique_ptr<BodyShares::Claim> BodyShares::claim(std::string address,
                                                                   std::function<void()> give_way) {
  auto claim = std::make_unique<Claim>();
  claim->address = std::move(address);
  claim->give_way = std::move(give_way);
  return claim;
}

bool BodyShares::cover(Claim& claim, std::uint64_t total) {
  total = std::max(total, least_);
  std::vector<std::function<void()>> displaced;
  bool covered = false;
  {
    std::lock_guard lock(mutex_);
    if (claim.displaced) return false;
    if (total <= claim.held) return true;
    const std::uint64_t more = total - claim.held;
    // The lookup may create an empty entry; the erase at the end drops it again when nothing was
    // taken.
    Address& mine = claim.held > 0 ? *claim.at : addresses_[claim.address];
    if (more <= per_address_ && mine.held <= per_address_ - more) {
      // Room is made from the addresses that hold more than this one, the largest first,
      // each giving up its oldest open claim.
      while (used_ + more > per_server_) {
        // Only holders strictly above this one qualify, so equals never displace each other. With
        // a server limit of 100, one address at 60 in a single open claim and another at 30, a
        // newcomer asking for 20 displaces the 60: used falls from 90 to 30, then becomes 50.
        auto largest = addresses_.end();
        for (auto it = addresses_.begin(); it != addresses_.end(); ++it)
          if (&it->second != &mine && !it->second.open.empty() && it->second.held > mine.held &&
              (largest == addresses_.end() || it->second.held > largest->second.held))
            largest = it;
        if (largest == addresses_.end()) break;
        Address& from = largest->second;
        Claim* oldest = from.open.front();
        from.open.pop_front();
        oldest->open = false;
        oldest->displaced = true;
        from.held -= oldest->held;
        used_ -= oldest->held;
        oldest->held = 0;
        oldest->at = nullptr;
        // Copied, because the owner may destroy the claim once the lock is gone, and called later,
        // because the owner may call back into these shares.
        displaced.push_back(oldest->give_way);
        // A claim that gave way is never released here, so an address it leaves with
        // nothing goes now, as one emptied by a release does.
        if (from.held == 0 && from.open.empty()) addresses_.erase(largest);
      }
      if (used_ + more <= per_server_) {
        if (claim.held == 0 && claim.open) claim.place = mine.open.insert(mine.open.end(), &claim);
        claim.held = total;
        claim.at = &mine;
        mine.held += more;
        used_ += more;
        if (used_ > peak_) peak_ = used_;
        covered = true;
      }
    }
    if (mine.held == 0 && mine.open.empty()) addresses_.erase(claim.address);
  }
  for (auto& tell : displaced)
    if (tell) tell();
  return covered;
}

bool BodyShares::close(Claim& claim) {
  // Closing and displacing take the same lock, so one of them wins: after true the claim can no
  // longer be displaced.
  std::lock_guard lock(mutex_);
  if (claim.displaced) return false;
  if (claim.open && claim.held > 0) claim.at->open.erase(claim.place);
  claim.open = false;
  return true;
}

void BodyShares::release(Claim& claim) {
  std::lock_guard lock(mutex_);
  if (claim.displaced || claim.held == 0) return;
  Address& mine = *claim.at;
  if (claim.open) mine.open.erase(claim.place);
  mine.held -= claim.held;
  if (mine.held == 0 && mine.open.empty()) addresses_.erase(claim.address);
  used_ -= claim.held;
  claim.held = 0;
  claim.at = nullptr;
}

std::uint64_t BodyShares::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t BodyShares::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t BodyShares::holders() const {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

std::uint64_t BodyShares::held_by(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.held;
}

std::uint64_t BodyShares::room(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(address);
  const std::uint64_t held = it == addresses_.end() ? 0 : it->second.held;
  // The inner minimums keep the subtractions from wrapping. With shares of 50 and 100, 20 held and
  // 80 used, the room is min(30, 20) = 20.
  return std::min(per_address_ - std::min(held, per_address_), per_server_ - std::min(used_, per_server_));
}

BodyHold::BodyHold(std::shared_ptr<ByteBudget> connection, std::shared_ptr<BodyShares> server,
                   std::string address, std::function<void()> give_way)
    : connection_(std::move(connection)), server_(std::move(server)) {
  claim_ = server_->claim(std::move(address), std::move(give_way));
}

BodyHold& BodyHold::operator=(BodyHold&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    server_ = std::move(other.server_);
    claim_ = std::move(other.claim_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

BodyHold::~BodyHold() { release(); }

bool BodyHold::cover(std::uint64_t total) {
  if (!bound() || total <= held_) return true;
  const std::uint64_t more = total - held_;
  if (!connection_->take(more)) return false;
  if (!server_->cover(*claim_, total)) {
    connection_->give(more);
    return false;
  }
  held_ = total;
  return true;
}

bool BodyHold::close() { return !bound() || server_->close(*claim_); }

void BodyHold::release() {
  // A hold that never covered a byte has no claim in any share: no lock to take.
  if (!claim_ || held_ == 0) return;
  server_->release(*claim_);
  // A displaced claim has given its server bytes back already and is skipped above, but the
  // connection's share is still owed its part.
  connection_->give(held_);
  held_ = 0;
}

}  // namespace tarnivel
