#include "server/state/backup_path_rule.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "engine/catalogue/per_catalogue.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "server/state/account_rows.h"

namespace tarnivel {

namespace fs = std::filesystem;

namespace {

// The absolute path with every symbolic link resolved, also one whose target does not
// exist yet (a directory made later through it would be made at the target), and "."
// and ".." taken away. Links are followed 40 deep at most.
fs::path resolved(const fs::path& path, int depth = 0) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path out = absolute.root_path();
  for (const fs::path& part : absolute.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    if (depth < 40 && fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      if (!ec) next = resolved(target.is_absolute() ? target : out / target, depth + 1);
    }
    out = next;
  }
  return out;
}

// Whether `inner` is `outer` or lies inside it, both resolved.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = resolved(inner);
  const fs::path b = resolved(outer);
  auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end_b == b.end();
}

// Whether the server's `account` row of that id is both `administrator` and `active`.
bool is_active_administrator(Engine& server, std::uint64_t account) {
  if (account == 0) return false;
  ReadTransaction reader = begin_read(server, upkeep_context());
  std::optional<FoundTable> accounts = reader.table_by_name("account");
  if (!accounts) return false;
  std::optional<Row> row = reader.read_row(accounts->number, account);
  return row && cell(accounts->table, *row, "administrator") == Value(Value::Boolean{true}) &&
         cell(accounts->table, *row, "active") == Value(Value::Boolean{true});
}

}  // namespace

std::optional<std::string> backups_directory(const std::string& server_dir, std::string_view backup_path,
                                             std::string_view directory) {
  if (backup_path.empty() || backup_path.front() != '/' || backup_path.find('\0') != std::string_view::npos)
    return std::nullopt;
  for (const fs::path& part : fs::path(backup_path))
    if (part == "..") return std::nullopt;
  const std::string path(backup_path);
  if (is_within(fs::path(join_path(path, directory)), fs::path(server_dir))) return std::nullopt;
  return path;
}

std::optional<std::string_view> backup_path_refusal(const BackupPathRule& rule, std::string_view backup_path,
                                                    std::string_view directory, bool administrator) {
  if (backup_path.empty()) return std::nullopt;
  std::optional<std::string> taken = backups_directory(rule.server_dir, backup_path, directory);
  if (!taken) return kBackupPathNotAllowed;
  if (!administrator && (!rule.owner_root || !is_within(fs::path(*taken), fs::path(*rule.owner_root))))
    return kBackupPathNotAllowed;
  // The nearest part of the base that exists must be a directory this process may add
  // to: the backup makes the rest.
  std::error_code ec;
  fs::path existing = resolved(fs::path(join_path(*taken, directory)));
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  if (!fs::is_directory(existing, ec) || ::access(existing.c_str(), W_OK | X_OK) != 0) return kBackupPathNotWritable;
  return std::nullopt;
}

namespace {

// Where a catalogue keeps the setting: the settings table's number and the position of
// its `backup_path` column; none when the release has no such column.
struct BackupPathCell {
  std::uint32_t table;
  std::size_t column;
};

std::optional<BackupPathCell> backup_path_cell(const Catalogue& catalogue) {
  std::optional<std::uint32_t> table = table_position(catalogue.tables, "settings");
  if (!table) return std::nullopt;
  std::optional<std::size_t> column = visible_column_position(catalogue.tables[*table], "backup_path");
  if (!column) return std::nullopt;
  return BackupPathCell{*table, *column};
}

}  // namespace

std::optional<EngineError> check_backup_path_change(WriteTransaction& transaction, const BackupPathRule& rule,
                                                    Engine& server, std::string_view directory) {
  const TransactionContext& writer = transaction.context();
  if (writer.origin == Origin::System || writer.origin == Origin::Migration) return std::nullopt;
  // Every commit of a user comes here: the cell is found once per catalogue, and a
  // commit that left the settings alone is done with after one look at what it touched.
  static PerCatalogue<std::optional<BackupPathCell>> kept;
  const std::shared_ptr<const std::optional<BackupPathCell>> at =
      kept.get(transaction.shared_catalogue(), backup_path_cell);
  if (!*at) return std::nullopt;
  const std::vector<std::uint64_t> touched = transaction.touched_ids((*at)->table);
  if (touched.empty()) return std::nullopt;
  const std::uint32_t table = (*at)->table;
  const std::optional<std::size_t> column = (*at)->column;
  // A row shorter than the catalogue's (stored under an older release) holds Null there.
  static const Value kNull;
  auto backup_path_of = [&](const Row& row) -> const Value& {
    const Value* found = cell_at(column, row);
    return found ? *found : kNull;
  };
  for (std::uint64_t id : touched) {
    std::optional<Row> row = transaction.get_row(table, id);
    if (!row) continue;
    const Value& now = backup_path_of(*row);
    std::optional<Row> before = transaction.read_row_at_snapshot(table, id);
    if (before && backup_path_of(*before) == now) continue;
    std::optional<std::string_view> refused =
        backup_path_refusal(rule, cell_text(now), directory, is_active_administrator(server, writer.account));
    if (refused)
      return invalid_cell(FoundTable{transaction.catalogue().tables[table], table}, id, "backup_path",
                          std::string(*refused));
  }
  return std::nullopt;
}

}  // namespace tarnivel
