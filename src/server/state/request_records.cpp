#include "server/state/request_records.h"

#include <utility>

#include "crypto/codes.h"
#include "crypto/password_hash.h"
#include "engine/db/engine.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel {

namespace {

// The records of every live state, found by the state's server database. The weak
// handle keeps the database's control block, so a later database can never be taken for
// an earlier one; entries whose database has closed are dropped on the next look-up.
struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::weak_ptr<Engine>, std::shared_ptr<RequestRecords>>> entries;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives for the process; never destroyed at exit
  return *r;
}

bool same_owner(const std::weak_ptr<Engine>& a, const std::shared_ptr<Engine>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::int64_t RequestRecords::now() const {
  std::int64_t fixed = test_now_.load(std::memory_order_acquire);
  return fixed >= 0 ? fixed : now_micros();
}

std::optional<std::string> RequestRecords::decoy_password_hash() {
  std::lock_guard guard(decoy_lock_);
  if (!decoy_) {
    auto made = hash_password(random_code(4));
    if (made) decoy_ = std::move(*made);
  }
  return decoy_;
}

namespace {

std::shared_ptr<RequestRecords> registered_records(const ServerTables& state) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::shared_ptr<RequestRecords> found;
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    if (it->first.expired()) {
      it = r.entries.erase(it);
      continue;
    }
    if (!found && same_owner(it->first, state.server)) found = it->second;
    ++it;
  }
  if (found) return found;
  auto made = std::make_shared<RequestRecords>();
  r.entries.emplace_back(state.server, made);
  return made;
}

}  // namespace

// The state holds its server database, so its registry entry stays while the state lives.
const std::shared_ptr<RequestRecords>& request_records(const ServerTables& state) {
  std::call_once(state.records_once_, [&] { state.records_ = registered_records(state); });
  return state.records_;
}

}  // namespace tarnivel
