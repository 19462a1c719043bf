// The counters behind "the limits": the per-session request pace and the sliding lists of
// failed attempts (logins and acceptances by remote address and by e-mail address, and
// pairing exchanges by remote address). Memory only; a restart forgets them.
//
// None of these types locks: they live inside the records' lock "the limits"
// (request_records.h), which is held only while one entry is looked at or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarnivel {

inline constexpr std::uint32_t kPaceLimit = 100;  // requests of one session per calendar second

// Session id -> (whole second since 1970, requests counted in that second).
class PaceCounters {
 public:
  // Counts one request of the session in `second`; false when it is past the limit (the
  // refused request is counted too). A request in another second starts that second at 1.
  bool count(std::uint64_t session, std::int64_t second);
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::pair<std::int64_t, std::uint32_t>> map_;
};

// Instants (microseconds) of counted failures per key. An instant t counts while
// now - t < window (a failure exactly `window` old no longer counts; one from the future,
// after the clock was moved back, still does). A key with `limit` or more counted
// failures is refused before anything is checked.
class FailureWindow {
 public:
  FailureWindow(std::int64_t window, std::size_t limit) : window_(window), limit_(limit) {}

  // Drops the key's instants that no longer count and tells whether it is refused.
  bool refused(const std::string& key, std::int64_t now);
  // Adds a failure at `now`.
  void add(const std::string& key, std::int64_t now);
  // The instants that still count for the key (tests and diagnostics).
  std::size_t counted(const std::string& key, std::int64_t now);
  std::size_t keys() const { return lists_.size(); }

 private:
  void prune(std::deque<std::int64_t>& list, std::int64_t now) const;
  void sweep(std::int64_t now);

  std::int64_t window_;
  std::size_t limit_;
  std::unordered_map<std::string, std::deque<std::int64_t>> lists_;
};

inline constexpr std::int64_t kLoginWindow = 900'000'000;  // fifteen minutes
inline constexpr std::size_t kLoginFailureLimit = 10;
// First steps of the pairing exchange that one remote address may begin in a minute.
inline constexpr std::int64_t kPairWindow = 60'000'000;
inline constexpr std::size_t kPairAttemptLimit = 30;

// The failure lists of password checks (POST /session, POST /accept).
struct LoginFailures {
  FailureWindow by_address{kLoginWindow, kLoginFailureLimit};
  FailureWindow by_email{kLoginWindow, kLoginFailureLimit};
};

// Everything under "the limits".
struct Limits {
  PaceCounters pace;
  LoginFailures login;
  FailureWindow pair_by_address{kPairWindow, kPairAttemptLimit};
};

// a - b without wrapping: clamped to the range of i64.
std::int64_t difference_micros(std::int64_t a, std::int64_t b);
// a + b without wrapping: clamped to the range of i64.
std::int64_t add_micros(std::int64_t a, std::int64_t b);

}  // namespace tarnivel
