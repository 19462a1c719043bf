#include "server/administrations/open_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "crypto/digests.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/build_role_rights.h"
#include "logic/core/commit_hooks.h"
#include "logic/core/lookups.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "server/administrations/onboarding.h"
#include "server/state/backup_path_rule.h"
#include "server/state/scan_steps.h"
#include "server/http/tls_setup.h"
#include "platform/console.h"

namespace tarnivel {

namespace {

ReleaseSchema schema_of(const Release& release, const std::vector<Table>& tables,
                        const std::vector<ReleaseMigration>& migrations) {
  ReleaseSchema schema;
  schema.version = release.version;
  schema.tables = clone_tables(tables);
  for (const ReleaseMigration& m : migrations)
    schema.migrations.push_back(MigrationStep{m.version, m.before_data, m.data_steps, m.after_data});
  return schema;
}

struct ListedAdministrations {
  // The rows of the server table `administration` whose `active` is true, in ascending
  // id: the ones to open. A deactivated administration is neither opened nor served.
  std::vector<AdministrationEntry> to_open;
  // The directories every row names, active or not.
  std::set<std::string> registered;
};

ListedAdministrations listed_administrations(Engine& server, const Release& release) {
  ReadTransaction reader = begin_read(server, TransactionContext{});
  const std::vector<Table>& tables = reader.catalogue().tables;
  std::optional<FoundTable> found = find_table(tables, "administration");
  if (!found) return {};
  const Table& table = tables[found->number];
  MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), tables, found->number), &reader.roles()};
  ListedAdministrations listed;
  std::vector<Row> rows;
  while (std::optional<Row> row = next_row_masked(scan)) {
    listed.registered.emplace(cell_text(cell(table, *row, "directory")));
    rows.push_back(std::move(*row));
  }
  listed.to_open = administration_entries(table, rows, default_language(release));
  return listed;
}

// Whether the tree below the path holds anything but directories.
bool holds_a_file(const std::string& path) {
  if (!is_directory(path)) return true;
  auto names = list_directory(path);
  if (!names) return true;
  for (const std::string& name : *names)
    if (holds_a_file(join_path(path, name))) return true;
  return false;
}

// An administration whose making a crash cut short leaves a directory that no row
// registers: it is set aside before anything else is opened, so that nothing takes it
// for an engine and the next creation of that id starts afresh.
void set_aside_unregistered(const std::string& dir, const std::set<std::string>& registered) {
  auto names = list_directory(join_path(dir, "administrations"));
  if (!names) return;
  for (const std::string& name : *names) {
    if (registered.contains(name)) continue;
    auto done = set_aside_administration_directory(dir, name);
    error_line(done ? *done : done.error());
  }
}

// Why an administration's engine directory cannot be opened as the existing engine it
// should be, or none. Opening an engine lays out a new one where none is, so a folder
// that was deleted or a disk that is not mounted would otherwise come back as an empty
// administration that takes writes.
std::optional<std::string> missing_engine(const std::string& path) {
  if (!path_exists(path)) return "its directory " + path + " is missing";
  if (!path_exists(join_path(path, "log"))) return "its directory " + path + " holds no log";
  return std::nullopt;
}

// Opens one listed administration and ships the rows it lacks; null (with the line on
// the standard error) when it is not opened.
std::shared_ptr<Engine> open_listed_administration(ServerTables& state, const AdministrationEntry& row,
                                                   const ReleaseSchema& schema) {
  if (!is_single_name(row.directory)) {
    error_line("administration " + row.name + " is not opened: its directory \"" + row.directory +
               "\" is not one name inside administrations");
    return nullptr;
  }
  if (auto missing = missing_engine(administration_path(state, row.directory))) {
    error_line("administration " + row.name + " is not opened: " + *missing);
    return nullptr;
  }
  auto engine = open_administration(state, row.directory, schema);
  if (!engine) {
    error_line("administration " + row.name + " is not opened: " + engine_error_text(engine.error()));
    return nullptr;
  }
  ship_rows_at_open(state, **engine, row.id, row.name);
  // Most administrations wait idle for their first request.
  release_idle_memory((*engine)->store);
  return std::move(*engine);
}

// Opens the listed administrations on a few threads at once, since an opening waits
// mostly on its own files; the engines in list order. A stop in any opening is thrown
// here once every thread is done.
std::vector<std::shared_ptr<Engine>> open_listed_administrations(ServerTables& state,
                                                                 const std::vector<AdministrationEntry>& rows) {
  const ReleaseSchema schema = administration_schema(state.release);
  std::vector<std::shared_ptr<Engine>> engines(rows.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr stopped;
  std::mutex stopped_mutex;
  auto work = [&] {
    for (std::size_t i = next++; i < rows.size(); i = next++) {
      try {
        engines[i] = open_listed_administration(state, rows[i], schema);
      } catch (...) {
        std::lock_guard lock(stopped_mutex);
        if (!stopped) stopped = std::current_exception();
        next = rows.size();
      }
    }
  };
  constexpr unsigned kMostThreads = 8;
  const std::size_t threads =
      std::min<std::size_t>({rows.size(), std::max(1u, std::thread::hardware_concurrency()), kMostThreads});
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (stopped) std::rethrow_exception(stopped);
  return_free_memory();
  return engines;
}

}  // namespace

ReleaseSchema server_schema(const Release& release) {
  return schema_of(release, release.server_tables, release.server_migrations);
}

ReleaseSchema administration_schema(const Release& release) {
  return schema_of(release, release.tables, release.migrations);
}

std::expected<std::shared_ptr<ServerTables>, std::string> open_server(const std::string& dir, Release release,
                                                                      bool dev, std::uint16_t port) {
  auto key_bytes = read_file(join_path(dir, "secret.key"));
  if (!key_bytes) return std::unexpected(dir + " is not installed here: run install first");
  if (key_bytes->size() != 32) return std::unexpected(std::string("secret.key is not 32 bytes"));
  SealingKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());

  auto der = load_tls_certificate(dir);
  if (!der) return std::unexpected(der.error());
  std::string certificate = sha256_hex(std::span<const std::uint8_t>(*der));

  for (const char* needed : {"administration", "account"})
    if (!find_table(release.server_tables, needed)) return std::unexpected("the server's " + std::string(needed));

  for (const std::string& line : settle_interrupted_restores(dir)) error_line(line);
  auto server = open_engine(join_path(dir, "server"), "server", server_schema(release));
  if (!server) return std::unexpected("the server's directory: " + engine_error_text(server.error()));

  auto rules = std::make_shared<const SchemaRules>(derive_schema_rules(release));
  // Rights deny what the client schema does not grant, so a role it forgets can do
  // nothing in any administration.
  for (const std::string& role : access_roles_without_rights(release, rules->rights))
    error_line("the role " + role + " may do nothing: the release's client schema gives it no rights");
  auto state = std::make_shared<ServerTables>(dir, std::move(release), std::move(*server), port, dev,
                                              std::move(certificate), key, std::move(rules));

  ListedAdministrations listed = listed_administrations(*state->server, state->release);
  set_aside_unregistered(dir, listed.registered);
  const std::vector<AdministrationEntry>& rows = listed.to_open;
  std::vector<std::shared_ptr<Engine>> engines = open_listed_administrations(*state, rows);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (engines[i]) state->administrations.insert(rows[i].id, std::move(engines[i]));
  return state;
}

std::expected<std::string, std::string> set_aside_administration_directory(const std::string& dir,
                                                                           const std::string& name) {
  const std::string path = join_path(join_path(dir, "administrations"), name);
  if (!holds_a_file(path)) {
    auto removed = remove_tree(path);
    if (removed) removed = sync_directory(parent_directory(path));
    if (!removed) return std::unexpected(path + " belongs to no registered administration and cannot be removed: " +
                                         removed.error());
    return path + " belongs to no registered administration and held no file: removed";
  }
  const std::string aside_dir = join_path(dir, "administrations-aside");
  if (auto made = make_directories(aside_dir); !made)
    return std::unexpected(path + " belongs to no registered administration and cannot be set aside: " + made.error());
  std::string aside = join_path(aside_dir, name);
  for (int n = 2; path_exists(aside); ++n) aside = join_path(aside_dir, name + "." + std::to_string(n));
  if (auto moved = rename_durably(path, aside); !moved)
    return std::unexpected(path + " belongs to no registered administration and cannot be set aside: " + moved.error());
  return path + " belongs to no registered administration: moved aside to " + aside;
}

std::vector<std::string> settle_interrupted_restores(const std::string& dir) {
  std::vector<std::string> lines;
  std::vector<std::string> parents{dir};
  const std::string administrations = join_path(dir, "administrations");
  if (is_directory(administrations)) parents.push_back(administrations);
  for (const std::string& parent : parents) {
    auto names = list_directory(parent);
    if (!names) continue;
    for (const std::string& name : *names) {
      const std::string path = join_path(parent, name);
      const bool partial = name.ends_with(kRestoringSuffix);
      const bool finished = name.ends_with(kRestoredSuffix);
      if (!partial && !finished) continue;
      const std::string target =
          join_path(parent, name.substr(0, name.size() - (partial ? kRestoringSuffix : kRestoredSuffix).size()));
      if (parent == dir && target != join_path(dir, "server")) continue;
      if (finished && !path_exists(target)) {
        auto placed = rename_durably(path, target);
        lines.push_back(placed ? "finished the restore that was cut short: " + path + " is now " + target
                               : path + ": the restore that was cut short cannot be finished: " + placed.error());
        continue;
      }
      auto removed = remove_tree(path);
      if (removed) removed = sync_directory(parent);
      if (!removed) {
        lines.push_back(path + ": the copy of a restore that was cut short cannot be removed: " + removed.error());
        continue;
      }
      lines.push_back("removed " + path + ", the copy of a restore that was cut short before it changed " + target +
                      "; restore the backup again");
    }
  }
  return lines;
}

std::string administration_path(const ServerTables& state, const std::string& directory) {
  return join_path(join_path(state.dir, "administrations"), directory);
}

std::expected<std::shared_ptr<Engine>, EngineError> open_administration(const ServerTables& state,
                                                                        const std::string& directory) {
  return open_administration(state, directory, administration_schema(state.release));
}

std::expected<std::shared_ptr<Engine>, EngineError> open_administration(const ServerTables& state,
                                                                        const std::string& directory,
                                                                        const ReleaseSchema& schema) {
  // The modules' hooks first, then the check of a changed backup folder, which also sees
  // what the hooks wrote.
  CommitHook modules = make_commit_hook(state.rules->reference_check, state.modules);
  CommitHook hook = [modules = std::move(modules), server = state.server, server_dir = state.dir,
                     owner_backups = state.owner_backups, directory](WriteTransaction& w) -> std::optional<EngineError> {
    if (auto refused = modules(w)) return refused;
    return check_backup_path_change(w, BackupPathRule{server_dir, *owner_backups}, *server, directory);
  };
  return open_engine(administration_path(state, directory), "administration", schema, std::move(hook));
}

}  // namespace tarnivel
