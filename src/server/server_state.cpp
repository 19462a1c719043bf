/*
 * Turns the schema in a release's client JSON into lookup rules, keeps the engines of open
 * administrations in a map behind a reader-writer lock, and answers whether the server's database
 * has a matching account. The JSON readers treat a member of the wrong type like an absent one, so
 * odd input yields fewer rules instead of an error. Engines leave the map as shared pointers,
 * which stay valid after the lock is released.
 */
#include "server/server_state.h"

#include <boost/json.hpp>

#include <mutex>

#include "engine/engine.h"
#include "engine/transactions.h"
#include "server/scan_steps.h"

namespace tarnivel {

namespace {

// Null both when the member is absent and when it is no object, so callers need one test for the
// two cases.
const boost::json::object* object_at(const boost::json::value* value, std::string_view key) {
  const boost::json::value* member = json_member(value, key);
  return member ? member->if_object() : nullptr;
}

// Assigns the whole list: a second definition for the same table and column replaces the first and
// is not merged with it, while one without "where" leaves the earlier list standing.
void read_where(SchemaRules& rules, std::string_view table, std::string_view column,
                const boost::json::value& definition) {
  const boost::json::object* where = object_at(&definition, "where");
  if (where == nullptr) return;
  std::vector<std::pair<std::string, JsonRef>> conditions;
  for (const auto& entry : *where)
    conditions.emplace_back(std::string(entry.key()), make_json_ref(entry.value()));
  rules.reference_conditions[{std::string(table), std::string(column)}] = std::move(conditions);
}

}  // namespace

SchemaRules derive_schema_rules(const Release& release) {
  SchemaRules rules;
  const boost::json::value* schema = json_member(release.client.get(), "schema");
  if (const boost::json::object* tables = object_at(schema, "tables")) {
    for (const auto& table : *tables) {
      const boost::json::object* columns = object_at(&table.value(), "columns");
      if (columns == nullptr) continue;
      for (const auto& column : *columns) {
        const boost::json::value* automatic = json_member(column.value(), "auto");
        // Just the boolean true counts; 1 or "true" does not.
        if (automatic != nullptr && automatic->is_bool() && automatic->get_bool())
          rules.auto_columns.emplace(std::string(table.key()), std::string(column.key()));
        read_where(rules, table.key(), column.key(), column.value());
      }
    }
  }
  // Kinds are read after tables, so a kind's "where" wins: with {a: 1} on the table's column and
  // {b: 2} on the kind's, the rule left is b = 2.
  if (const boost::json::object* kinds = object_at(schema, "kinds")) {
    for (const auto& kind : *kinds) {
      const boost::json::value* table = json_member(kind.value(), "table");
      if (table == nullptr || !table->is_string()) continue;
      const boost::json::object* columns = object_at(&kind.value(), "columns");
      if (columns == nullptr) continue;
      for (const auto& column : *columns) read_where(rules, table->get_string(), column.key(), column.value());
    }
  }
  return rules;
}

std::shared_ptr<Engine> OpenAdministrations::find(std::uint64_t id) const {
  std::shared_lock guard(lock_);
  auto found = map_.find(id);
  return found == map_.end() ? nullptr : found->second;
}

void OpenAdministrations::insert(std::uint64_t id, std::shared_ptr<Engine> engine) {
  std::unique_lock guard(lock_);
  map_[id] = std::move(engine);
}

// If the map held the last reference, the engine is destroyed under the exclusive lock, so its
// destructor must not come back to this map.
void OpenAdministrations::remove(std::uint64_t id) {
  std::unique_lock guard(lock_);
  map_.erase(id);
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<Engine>>> OpenAdministrations::snapshot() const {
  std::shared_lock guard(lock_);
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

// Qualified because the bare name would find this member, not the free function.
bool ServerTables::has_accounts() const { return tarnivel::has_accounts(*server); }

std::shared_ptr<Engine> read_administrations(const ServerTables& state, std::uint64_t id) {
  return state.administrations.find(id);
}

bool has_accounts(Engine& server) {
  ReadTransaction reader = begin_read(server, TransactionContext{});
  std::optional<FoundTable> account = find_table(reader.catalogue().tables, "account");
  if (!account) return false;
  // The scan points into the reader's roles, so the reader is declared first and outlives it.
  MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, account->number),
                     &reader.roles()};
  return next_row_for_active_administrators(scan);
}

// Takes the first string in the list, skipping other values: [1, "de", "en"] gives "de".
std::string default_language(const Release& release) {
  const boost::json::value* app = json_member(json_member(release.client.get(), "schema"), "app");
  const boost::json::value* languages = json_member(app, "languages");
  if (languages != nullptr && languages->is_array())
    for (const auto& language : languages->get_array())
      if (language.is_string()) return std::string(language.get_string());
  return "nl";
}

}  // namespace tarnivel
