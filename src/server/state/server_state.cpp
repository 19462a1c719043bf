/*
 * Holds what the server's requests share: the open administrations' engines behind a reader-writer
 * lock, the release with the rules derived from it, and answers made once or remembered. The
 * member has_accounts asks the memo first and falls back on the free function, which scans the
 * account table in a fresh read transaction.
 */
#include "server/state/server_state.h"

#include <boost/json.hpp>

#include <mutex>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/build_role_rights.h"
#include "server/state/scan_steps.h"

namespace tarnivel {

// REQUIRES: release.client is set, since it is read through without a test.
SchemaRules derive_schema_rules(const Release& release) {
  SchemaRules rules;
  rules.rights = build_role_rights(release);
  rules.auto_columns = read_auto_columns(*release.client);
  rules.reference_check = std::make_shared<const ReferenceCheck>(read_reference_conditions(*release.client));
  return rules;
}

// Returns a shared pointer copied under the lock, so the engine stays alive for the caller even if
// remove() takes it off the map meanwhile.
std::shared_ptr<Engine> OpenAdministrations::find(std::uint64_t id) const {
  std::shared_lock guard(lock_);
  auto found = map_.find(id);
  return found == map_.end() ? nullptr : found->second;
}

void OpenAdministrations::insert(std::uint64_t id, std::shared_ptr<Engine> engine) {
  std::unique_lock guard(lock_);
  // Replaces an engine already held under this id; holders of the earlier one keep it.
  map_[id] = std::move(engine);
}

void OpenAdministrations::remove(std::uint64_t id) {
  std::unique_lock guard(lock_);
  map_.erase(id);
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<Engine>>> OpenAdministrations::snapshot() const {
  std::shared_lock guard(lock_);
  // A copy, so the caller can walk it without the lock; engines added or removed later do not show
  // in it.
  return {map_.begin(), map_.end()};
}

ServerTables::ServerTables(std::string dir_, Release release_, std::shared_ptr<Engine> server_, std::uint16_t port_,
                           bool dev_, std::string certificate_, SealingKey key_,
                           std::shared_ptr<const SchemaRules> rules_)
    : dir(std::move(dir_)),
      release(std::move(release_)),
      server(std::move(server_)),
      port(port_),
      dev_mode(dev_),
      certificate(std::move(certificate_)),
      key(key_),
      rules(std::move(rules_)) {}

ServerTables::~ServerTables() = default;

const std::string& ServerTables::release_text() const {
  // Built by the first caller while concurrent ones wait; afterwards the text does not change, so
  // the reference can be read without a lock.
  std::call_once(release_text_once_, [this] { release_text_ = release_answer(release); });
  return release_text_;
}

bool ServerTables::has_accounts() const {
  // Asked by every request: read again only after the server database changed.
  if (std::optional<bool> kept = memo.accounts()) return *kept;
  // The mark must come before the read. If a commit is published in between, keep_accounts drops
  // the value, and only this call returns it.
  const std::uint64_t mark = memo.mark();
  // Qualified, because the plain name would find this member function.
  const bool exists = tarnivel::has_accounts(*server);
  memo.keep_accounts(mark, exists);
  return exists;
}

std::shared_ptr<Engine> read_administrations(const ServerTables& state, std::uint64_t id) {
  return state.administrations.find(id);
}

bool has_accounts(Engine& server) {
  ReadTransaction reader = begin_read(server, TransactionContext{});
  std::optional<FoundTable> account = find_table(reader.catalogue().tables, "account");
  if (!account) return false;
  // Masked with the roles of this reader, so the answer rests on the cells those roles may see.
  MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, account->number),
                     &reader.roles()};
  return next_row_for_active_administrators(scan);
}

}  // namespace tarnivel
