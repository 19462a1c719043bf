// What requests read of the server database over and over (whether an administrator
// account exists; the session a token names; an account's role in an administration), kept in memory until the database's next
// commit. Invariant: a kept answer is one the database gives now. Every commit of the
// server database is published on its commit channel after readers can see it; the memo
// takes each publication as it looks and drops all it keeps, and a value read from a
// snapshot is kept only when nothing was published between the mark taken before the
// snapshot and the keeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/db/commit_channel.h"

namespace tarnivel {

struct Engine;

// The session row a token names, as authentication reads it, and its account.
struct PresentedSession {
  std::uint64_t id = 0;
  std::uint64_t account = 0;
  std::int64_t seen = 0;
  std::uint64_t tx = 0;
  // Whether the account is an administrator; none when it is missing or not active.
  std::optional<bool> administrator;
};

// An account's row of the server table `access` for one administration, as requests read it.
struct KeptAccess {
  std::optional<std::int64_t> employee;
  std::string role;
};

class ServerMemo {
 public:
  // Sessions, and accesses, kept at most; past it that map starts again empty.
  static constexpr std::size_t kSessions = 4096;

  // Keeps nothing without an engine.
  explicit ServerMemo(Engine* server);

  // Taken before a read whose answer is then kept.
  std::uint64_t mark();

  std::optional<bool> accounts();
  void keep_accounts(std::uint64_t mark, bool exists);

  // By the token's digest (the session table's `token`).
  std::optional<PresentedSession> session(const std::string& digest);
  void keep_session(std::uint64_t mark, const std::string& digest, const PresentedSession& session);

  std::optional<KeptAccess> access(std::uint64_t account, std::uint64_t administration);
  void keep_access(std::uint64_t mark, std::uint64_t account, std::uint64_t administration, const KeptAccess& access);

 private:
  // Whether nothing was published since the last look, so that what is kept may be read
  // under the shared lock. REQUIRES: lock_ is held, shared or not.
  bool current() const;
  // Takes the publications since the last look; drops everything kept when there were any.
  // REQUIRES: lock_ is held exclusively.
  void catch_up();
  // What `find` reads of the kept values: under the shared lock while current(), else
  // after catching up under the exclusive lock.
  template <class Find>
  auto look(Find find);
  // Whether a value read after `mark` may be out of date (catches up first). REQUIRES
  // (both): lock_ is held.
  bool stale(std::uint64_t mark);

  // Requests read what is kept under the shared lock while nothing was published; a
  // look that finds a publication, and keeping, take it exclusively.
  std::shared_mutex lock_;
  std::optional<CommitChannel::Receiver> commits_;
  std::uint64_t epoch_ = 0;  // moves on with every look that found a publication
  bool closed_ = false;      // the engine is gone: nothing is kept
  std::optional<bool> accounts_;
  std::unordered_map<std::string, PresentedSession> sessions_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, KeptAccess> accesses_;
};

}  // namespace tarnivel
