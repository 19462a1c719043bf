// The counters behind "the limits": the per-session request pace and the sliding lists of
// attempts (failed logins and acceptances by remote address, by e-mail address and by
// device; successful logins by remote address and by e-mail address; pairing exchanges
// begun and failed by remote address). Memory only; a restart forgets them.
//
// None of these types locks: they live inside the records' lock "the limits"
// (request_records.h), which is held only while one entry is looked at or changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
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
  // The requests a session may make in one second: kPaceLimit, unless C++ code that
  // builds a state of its own sets another (a benchmark that drives one session from many
  // connections); no request reaches it.
  void set_limit(std::uint32_t limit) { limit_ = limit; }

 private:
  std::unordered_map<std::uint64_t, std::pair<std::int64_t, std::uint32_t>> map_;
  std::uint32_t limit_ = kPaceLimit;
};

// Instants (microseconds) of counted failures per key. An instant t counts while
// now - t < window (a failure exactly `window` old no longer counts; one from the future,
// after the clock was moved back, still does). A key with `limit` or more counted
// failures is refused before anything is checked.
class FailureWindow {
 public:
  FailureWindow(std::chrono::microseconds window, std::size_t limit) : window_(window.count()), limit_(limit) {}

  // Drops the key's instants that no longer count and tells whether it is refused.
  bool refused(const std::string& key, std::int64_t now);
  // Adds a failure at `now`.
  void add(const std::string& key, std::int64_t now);
  // Takes back one failure added at `at` (one counted before its outcome was known).
  void remove(const std::string& key, std::int64_t at);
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

inline constexpr std::chrono::minutes kLoginWindow{15};
inline constexpr std::size_t kLoginFailureLimit = 10;
// Successful logins in kLoginWindow. Each one costs an Argon2 check and leaves a session
// row for thirty days, so a caller who has the password must not repeat them without end;
// no real use comes near: a person signs in a few times a day, and an office of fifty
// behind one address that all sign in on two devices within the same quarter of an hour
// makes a hundred.
inline constexpr std::size_t kLoginSuccessLimitPerEmail = 30;
inline constexpr std::size_t kLoginSuccessLimitPerAddress = 300;
// First steps of the pairing exchange that one remote address may begin in a minute.
inline constexpr std::chrono::minutes kPairWindow{1};
inline constexpr std::size_t kPairAttemptLimit = 30;
// Failed proofs of the pairing exchange from one remote address in fifteen minutes: a
// person who mistypes a code three times waits, and as a device or enrolment code lives
// ten minutes, one address tries each such code at most three times.
inline constexpr std::chrono::minutes kPairFailureWindow{15};
inline constexpr std::size_t kPairFailureLimit = 3;
// The server-wide pace of failed proofs. A failed proof tests one guess of the code against
// every open pairing, and no pairing is voided by failures (that would let anyone who does
// not hold a code take it from the one who does), so guessing is bounded by pace alone. An
// address that has failed a proof in the last kPairFailedMemory is "failed"; a failed
// address is served only while fewer than kPairServerFailureLimit proofs of failed
// addresses have failed on the whole server in kPairServerFailureWindow. An address that
// has not failed is always served, so that whoever holds a code pairs at once during an
// attack; each address thus adds one guess a day. Over a code of life L, an attacker with
// A addresses tests at most A + floor(L / 2 h) + 1 guesses of 20^8 = 2.56 * 10^10 codes:
// for an invitation of a day, (A + 13) / 2.56e10, below 1e-9 for A <= 12; for a code of
// ten minutes, (A + 1) / 2.56e10, below 1e-9 for A <= 24.
inline constexpr std::chrono::hours kPairFailedMemory{24};  // the longest code life
inline constexpr std::chrono::hours kPairServerFailureWindow{2};
inline constexpr std::size_t kPairServerFailureLimit = 1;
// Failed addresses remembered at most; past it every address not remembered counts as
// failed (a day's failures from this many networks is an attack, and the memory it takes
// stays bounded).
inline constexpr std::size_t kPairFailedAddressCap = 65536;

// The key under which one remote address counts for the pairing paces: an IPv4 address as
// it is, an IPv6 address by its /64 network (what one subscriber is given), an IPv4-mapped
// IPv6 address as the IPv4 address; "0.0.0.0" when unknown, text that is no address as it is.
std::string network_key(std::string_view peer);

// One password check as the failure and success lists see it. `device` is the device row
// that the attempt named (none when it named no live device); `device_of_account` tells
// that this device's last sign-in was to the account the e-mail address names.
struct LoginAttempt {
  std::string address;
  std::string email;
  std::optional<std::uint64_t> device;
  bool device_of_account = false;
};

// The lists of password checks (POST /session, POST /accept). Failures count per remote
// network (network_key), per e-mail address and per device; successes per network and per
// e-mail address. An attempt from the device that last signed in to the account passes the
// network's lists and the e-mail address's failures, which anyone behind the same address
// (an office, a carrier's NAT) or anyone naming the address can fill, but never its
// device's own failures or its account's successes; so guessing stays at ten checked
// guesses per fifteen minutes for each network and each device, and one caller behind a
// shared address cannot shut out the devices of the others.
struct LoginFailures {
  FailureWindow by_address{kLoginWindow, kLoginFailureLimit};
  FailureWindow by_email{kLoginWindow, kLoginFailureLimit};
  FailureWindow by_device{kLoginWindow, kLoginFailureLimit};
  FailureWindow successes_by_address{kLoginWindow, kLoginSuccessLimitPerAddress};
  FailureWindow successes_by_email{kLoginWindow, kLoginSuccessLimitPerEmail};

  // Whether the attempt is refused before its password is checked: too many failures for
  // its device, or (unless from the account's own device) its network or its e-mail
  // address; too many successes for its e-mail address, or (unless from the account's own
  // device) its network. Every list it names is pruned.
  bool refused(const LoginAttempt& attempt, std::int64_t now);
  // A failed check: counted for the address, the e-mail address and the device.
  void add_failure(const LoginAttempt& attempt, std::int64_t now);
  // A successful check: counted for the address and the e-mail address.
  void add_success(const LoginAttempt& attempt, std::int64_t now);
};

// Everything under "the limits".
struct Limits {
  PaceCounters pace;
  LoginFailures login;
  FailureWindow pair_by_address{kPairWindow, kPairAttemptLimit};
  FailureWindow pair_failures_by_address{kPairFailureWindow, kPairFailureLimit};
  FailureWindow pair_failed_addresses{kPairFailedMemory, 1};
  FailureWindow pair_failures_of_failed{kPairServerFailureWindow, kPairServerFailureLimit};
};

// A duration as the microseconds in which the records' instants are counted.
constexpr std::int64_t in_micros(std::chrono::microseconds duration) { return duration.count(); }

// a - b without wrapping: clamped to the range of i64.
std::int64_t difference_micros(std::int64_t a, std::int64_t b);
// a + b without wrapping: clamped to the range of i64.
std::int64_t add_micros(std::int64_t a, std::int64_t b);

}  // namespace tarnivel
