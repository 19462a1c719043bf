// The request-time records of a server state: "the limits" (session pace, login and
// pairing failure lists), "the exchanges" (pairing exchanges between their two steps),
// the decoy password hash of logins for unknown addresses, and the clock that the
// session, login and pairing rules read.
//
// Each server state has exactly one set of records, made on first use and kept as long
// as the state's server database is open; every route and every subsystem that
// authenticates a session reaches the same set through `request_records`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pairing_exchange.h"
#include "engine/db/named_mutex.h"
#include "server/state/pace_limits.h"

namespace tarnivel {

class ServerTables;

// One pairing exchange between its first and its second step.
struct PairingExchange {
  std::vector<ExchangeCandidate> candidates;
  std::int64_t created = 0;  // microseconds since 1970
  std::string address = {};  // network_key of the caller that began it
};

// Exchanges older than this are swept by the next first step.
inline constexpr std::chrono::minutes kExchangeLife{1};
// At most this many exchanges wait for their second step. A first step beyond it takes
// the place of the oldest exchange of the address that holds the most, when its own
// address holds fewer; else it is refused (429 "pace"). So addresses that filled the
// table first never keep another address's first exchange out.
inline constexpr std::size_t kExchangeCap = 1024;

class RequestRecords {
 public:
  NamedMutex<Limits> limits{"the limits"};
  NamedMutex<std::map<std::string, PairingExchange>> exchanges{"the exchanges"};

  // Microseconds since 1970 (0 before 1970): the system clock, or the fixed time that a
  // test set. Only C++ code can set it; no request reaches it.
  std::int64_t now() const;
  void set_test_clock(std::int64_t micros) { test_now_.store(micros, std::memory_order_release); }
  void clear_test_clock() { test_now_.store(-1, std::memory_order_release); }

  // The decoy PHC text, made once (by hash_password of a fresh 4-group code) by the first
  // caller; concurrent first callers wait for that one. None when hashing failed; the next
  // caller tries again.
  std::optional<std::string> decoy_password_hash();

 private:
  std::atomic<std::int64_t> test_now_{-1};
  std::mutex decoy_lock_;
  std::optional<std::string> decoy_;
};

// The records of the state (made on its first use), held as long as the state: every
// signed-in request reads them, and a copy of the pointer on each would have every worker
// count on one shared counter.
const std::shared_ptr<RequestRecords>& request_records(const ServerTables& state);

}  // namespace tarnivel
