#include "server/state/pace_limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace tarnivel {

namespace {

// Bounds on memory that changes no answer: a list never needs more than a few entries
// beyond its limit, and keys whose lists are empty are dropped.
constexpr std::size_t kListSlack = 64;
constexpr std::size_t kSweepAbove = 4096;
constexpr std::size_t kPaceSweepAbove = 65536;

std::int64_t clamp(__int128 value) {
  constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
  if (value < lo) return std::numeric_limits<std::int64_t>::min();
  if (value > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::string network_key(std::string_view peer) {
  if (peer.empty()) return "0.0.0.0";
  std::string text(peer);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::string(peer);
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
    char v4[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, bytes.data() + 12, v4, sizeof v4) != nullptr) return v4;
  }
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  char v6[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, bytes.data(), v6, sizeof v6) == nullptr) return std::string(peer);
  return std::string(v6) + "/64";
}

std::int64_t difference_micros(std::int64_t a, std::int64_t b) {
  return clamp(static_cast<__int128>(a) - static_cast<__int128>(b));
}

std::int64_t add_micros(std::int64_t a, std::int64_t b) {
  return clamp(static_cast<__int128>(a) + static_cast<__int128>(b));
}

bool PaceCounters::count(std::uint64_t session, std::int64_t second) {
  if (map_.size() > kPaceSweepAbove) {
    // Entries of past seconds hold nothing that a later request reads.
    for (auto it = map_.begin(); it != map_.end();) {
      if (it->second.first != second && it->first != session) it = map_.erase(it);
      else ++it;
    }
  }
  auto [it, made] = map_.try_emplace(session, second, 0u);
  auto& [at, count] = it->second;
  if (at != second) {
    at = second;
    count = 1;
    return true;
  }
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  return count <= limit_;
}

void FailureWindow::prune(std::deque<std::int64_t>& list, std::int64_t now) const {
  // Instants are appended in the order of the requests, not of their clocks, so every
  // entry is looked at.
  std::deque<std::int64_t> kept;
  for (std::int64_t t : list)
    if (difference_micros(now, t) < window_) kept.push_back(t);
  list.swap(kept);
}

void FailureWindow::sweep(std::int64_t now) {
  for (auto it = lists_.begin(); it != lists_.end();) {
    prune(it->second, now);
    if (it->second.empty()) it = lists_.erase(it);
    else ++it;
  }
}

bool FailureWindow::refused(const std::string& key, std::int64_t now) {
  auto it = lists_.find(key);
  if (it == lists_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    lists_.erase(it);
    return false;
  }
  return it->second.size() >= limit_;
}

void FailureWindow::add(const std::string& key, std::int64_t now) {
  if (lists_.size() > kSweepAbove) sweep(now);
  std::deque<std::int64_t>& list = lists_[key];
  list.push_back(now);
  while (list.size() > limit_ + kListSlack) list.pop_front();
}

namespace {
std::string device_key(std::uint64_t device) { return std::to_string(device); }
}  // namespace

bool LoginFailures::refused(const LoginAttempt& attempt, std::int64_t now) {
  // Every list is looked at (and so pruned), whatever the first one says.
  // The address's and the e-mail address's lists can be filled by anyone who shares the
  // address or names the e-mail address; the device the account last signed in on passes
  // them, held to its own device's failures and its account's successes.
  const bool shared_lists_bind = !attempt.device_of_account;
  bool refuse = by_address.refused(attempt.address, now) && shared_lists_bind;
  if (attempt.device) refuse = by_device.refused(device_key(*attempt.device), now) || refuse;
  refuse = (by_email.refused(attempt.email, now) && shared_lists_bind) || refuse;
  refuse = (successes_by_address.refused(attempt.address, now) && shared_lists_bind) || refuse;
  refuse = successes_by_email.refused(attempt.email, now) || refuse;
  return refuse;
}

void LoginFailures::add_failure(const LoginAttempt& attempt, std::int64_t now) {
  by_address.add(attempt.address, now);
  by_email.add(attempt.email, now);
  if (attempt.device) by_device.add(device_key(*attempt.device), now);
}

void LoginFailures::add_success(const LoginAttempt& attempt, std::int64_t now) {
  successes_by_address.add(attempt.address, now);
  successes_by_email.add(attempt.email, now);
}

void FailureWindow::remove(const std::string& key, std::int64_t at) {
  auto it = lists_.find(key);
  if (it == lists_.end()) return;
  std::deque<std::int64_t>& list = it->second;
  if (auto found = std::find(list.rbegin(), list.rend(), at); found != list.rend()) list.erase(std::next(found).base());
  if (list.empty()) lists_.erase(it);
}

std::size_t FailureWindow::counted(const std::string& key, std::int64_t now) {
  auto it = lists_.find(key);
  if (it == lists_.end()) return 0;
  prune(it->second, now);
  return it->second.size();
}

}  // namespace tarnivel
