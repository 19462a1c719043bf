/*
 * Keeps answers read from the server database and empties itself once a commit is published. A
 * caller that finds nothing takes mark(), reads its snapshot, then hands the value and the mark to
 * a keep method, which stores it only if the epoch has not moved. Look-ups share the lock until a
 * publication has to be taken in.
 */
#include "server/state/server_memo.h"

#include "engine/db/engine.h"

namespace tarnivel {

ServerMemo::ServerMemo(Engine* server) {
  if (server != nullptr) commits_.emplace(server->commit_channel.subscribe());
  // Without an engine this makes current() false and stale() true, so look-ups find nothing and
  // keep methods store nothing.
  closed_ = server == nullptr;
}

void ServerMemo::catch_up() {
  if (!commits_) return;
  bool moved = false;
  // Drains the channel, so that several commits cost one clearing: three waiting publications move
  // the epoch from 7 to 8, not to 10.
  for (;;) {
    Received got = commits_->try_receive();
    if (got.kind == Received::Kind::Empty) break;
    moved = true;
    if (got.kind == Received::Kind::Closed) {
      closed_ = true;
      break;
    }
  }
  if (!moved) return;
  ++epoch_;
  accounts_.reset();
  sessions_.clear();
  accesses_.clear();
}

bool ServerMemo::current() const { return !closed_ && commits_ && commits_->caught_up(); }

std::uint64_t ServerMemo::mark() {
  std::lock_guard guard(lock_);
  // Without this, a commit published before the mark would count against a read that already sees
  // it.
  catch_up();
  return epoch_;
}

// The shared lock ends with its block, since a shared_mutex cannot be upgraded. Another thread may
// catch up in between; then catch_up finds nothing new. `find` returns copies, which stay valid
// after unlocking.
template <class Find>
auto ServerMemo::look(Find find) {
  {
    std::shared_lock read(lock_);
    if (current()) return find();
  }
  std::lock_guard guard(lock_);
  catch_up();
  return find();
}

std::optional<bool> ServerMemo::accounts() {
  return look([&] { return accounts_; });
}

bool ServerMemo::stale(std::uint64_t mark) {
  catch_up();
  return closed_ || epoch_ != mark;
}

void ServerMemo::keep_accounts(std::uint64_t mark, bool exists) {
  std::lock_guard guard(lock_);
  if (stale(mark)) return;
  accounts_ = exists;
}

std::optional<PresentedSession> ServerMemo::session(const std::string& digest) {
  return look([&]() -> std::optional<PresentedSession> {
    auto found = sessions_.find(digest);
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
  });
}

void ServerMemo::keep_session(std::uint64_t mark, const std::string& digest, const PresentedSession& session) {
  std::lock_guard guard(lock_);
  if (stale(mark)) return;
  // Tested before the insert, even for a digest already present, so the map never exceeds
  // kSessions.
  if (sessions_.size() >= kSessions) sessions_.clear();
  sessions_.insert_or_assign(digest, session);
}

std::optional<KeptAccess> ServerMemo::access(std::uint64_t account, std::uint64_t administration) {
  return look([&]() -> std::optional<KeptAccess> {
    auto found = accesses_.find({account, administration});
    if (found == accesses_.end()) return std::nullopt;
    return found->second;
  });
}

void ServerMemo::keep_access(std::uint64_t mark, std::uint64_t account, std::uint64_t administration,
                             const KeptAccess& access) {
  std::lock_guard guard(lock_);
  if (stale(mark)) return;
  if (accesses_.size() >= kSessions) accesses_.clear();
  accesses_.insert_or_assign({account, administration}, access);
}

}  // namespace tarnivel
