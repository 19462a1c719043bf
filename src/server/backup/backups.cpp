/*
 * Turns a request or a due schedule into a finished backup and a record of it.
 * backup_administration is the centre: it reads the directory from the server's database and the
 * chosen path from the administration's own settings, hands base and description to write_backup,
 * then stores the outcome through record_backup. request_backup wraps that result in an API
 * answer, while run_scheduled_backups decides what is due from the rows earlier runs recorded.
 * settle_cut_backups joins bases by the same rule as backup_administration, so a change to that
 * rule belongs in both. The time of the server's last backup is kept by the caller.
 */
#include "server/backup/backups.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/row_json.h"
#include "platform/files.h"
#include "server/state/account_rows.h"
#include "server/state/backup_path_rule.h"
#include "server/state/pace_limits.h"
#include "server/state/server_state.h"
#include "platform/console.h"

namespace tarnivel {

namespace fs = std::filesystem;

namespace {

struct AdministrationDescription {
  std::string directory;
  std::string name;
  std::string language;
};

// Reads the server's database, not the administration's. The texts are copied into strings because
// the row they are viewed in ends with this function.
std::optional<AdministrationDescription> describe_administration(Engine& server, std::uint64_t id) {
  ReadTransaction reader = begin_read(server, upkeep_context());
  std::optional<FoundTable> table = reader.table_by_name("administration");
  if (!table) return std::nullopt;
  std::optional<Row> row = reader.read_row(table->number, id);
  if (!row) return std::nullopt;
  AdministrationDescription out;
  out.directory = std::string(cell_text(cell(table->table, *row, "directory")));
  out.name = std::string(cell_text(cell(table->table, *row, "name")));
  std::optional<std::string_view> language = enum_choice_of(table->table, row->values, "language");
  // A row without a language choice is described as "nl", the same fallback relist_administration
  // uses when a description has no language.
  out.language = language ? std::string(*language) : "nl";
  return out;
}

// The cell of a column of the settings row (id 1); Null when anything is missing.
Value settings_cell(Engine& administration, std::string_view column) {
  ReadTransaction reader = begin_read(administration, upkeep_context());
  std::optional<FoundTable> settings = reader.table_by_name("settings");
  if (!settings) return Value{};
  std::optional<Row> row = reader.read_row(settings->number, 1);
  if (!row) return Value{};
  // The cell belongs to a row that ends with this function, so the caller gets a clone of its own.
  return clone_value(cell(settings->table, *row, column));
}

// The backups directory the administration's settings choose, none for the default.
std::optional<std::string> chosen_backups_directory(const ServerTables& state, Engine& administration,
                                                    std::string_view directory) {
  const Value path = settings_cell(administration, "backup_path");
  return backups_directory(state.dir, cell_text(path), directory);
}

boost::json::array version_json(Version version) { return boost::json::array{version.major, version.minor}; }

// The period of the settings' `backup_schedule`, none when it backs up nothing.
std::optional<std::int64_t> schedule_period(Engine& administration) {
  ReadTransaction reader = begin_read(administration, upkeep_context());
  std::optional<FoundTable> settings = reader.table_by_name("settings");
  if (!settings) return std::nullopt;
  std::optional<Row> row = reader.read_row(settings->number, 1);
  if (!row) return std::nullopt;
  std::optional<std::string_view> schedule = enum_choice_of(settings->table, row->values, "backup_schedule");
  // An empty optional equals neither text, so a missing choice falls through to none just as any
  // other choice does. The period is in microseconds, the clock's unit: 86,400,000,000 for "daily"
  // and seven times that for "weekly".
  if (schedule == "daily") return in_micros(kDailyBackup);
  if (schedule == "weekly") return in_micros(kWeeklyBackup);
  return std::nullopt;
}

// Whether a scheduled backup is due: the table is there and no made backup is younger
// than the period.
bool backup_due(Engine& administration, std::int64_t period, const BackupClock& clock) {
  ReadTransaction reader = begin_read(administration, upkeep_context());
  std::optional<FoundTable> backups = reader.table_by_name("backup");
  if (!backups) return false;
  std::optional<std::int64_t> newest;
  for (const Row& row : reader.rows_of_table(backups->number)) {
    // Failed attempts do not count, so an administration whose backup failed is still due at the
    // next pass instead of waiting out a whole period.
    if (!is_choice(backups->table, row.values, "state", "made")) continue;
    if (const auto* at = cell(backups->table, row, "at").get_if<Value::Timestamp>())
      newest = std::max(newest.value_or(at->micros), at->micros);
  }
  // The difference is taken in 128 bits because a stored time far from the clock could overflow
  // 64. Exactly one period is enough: with "daily" and a newest backup at 02:00:00, 01:59:59 the
  // next day is too early and 02:00:00 is due. A row dated in the future gives a negative
  // difference and holds backups off until a period after that date.
  return !newest || static_cast<__int128>(clock()) - *newest >= period;
}

}  // namespace

std::optional<BackupRow> record_backup(Engine& administration, std::string_view kind, const std::string& path,
                                       std::optional<std::uint64_t> size, bool made, const BackupClock& clock) {
  // The early returns below leave this transaction uncommitted, so they write no row.
  WriteTransaction write = begin_write(administration, upkeep_context());
  std::optional<FoundTable> backups = write.table_by_name("backup");
  if (!backups) return std::nullopt;
  const Table& table = backups->table;
  Value kind_cell = enum_value(table, "kind", kind);
  Value state_cell = enum_value(table, "state", made ? "made" : "failed");
  // A row without a state would not be counted by backup_due, so nothing is written when the
  // column lacks the choice.
  if (kind_cell.is_null() || state_cell.is_null()) return std::nullopt;
  // The clock is read here, after the copy has ended, so "at" is later than the start time in the
  // backup's directory name, and a schedule counts its period from "at".
  std::vector<std::pair<std::string_view, Value>> cells{
      {"at", Value::Timestamp{clock()}}, {"kind", std::move(kind_cell)}, {"path", Value::Text{path}},
      {"state", std::move(state_cell)}};
  // The column is signed: the size is capped at INT64_MAX before the cast, since 2^63 bytes would
  // otherwise turn negative. A failed attempt passes no size and leaves the cell out.
  if (size) cells.emplace_back("size", Value::Integer{static_cast<std::int64_t>(std::min<std::uint64_t>(*size, INT64_MAX))});
  // Columns the release lacks are left out; a required one missing refuses the commit.
  std::uint64_t id = add_row(write, backups->number, make_row(table, cells));
  // The id was handed out inside the transaction and names a stored row only once the commit has
  // succeeded.
  if (!commit(std::move(write))) return std::nullopt;
  return BackupRow{backups->number, id};
}

std::expected<BackupRow, std::string> backup_administration(const ServerTables& state, std::uint64_t id,
                                                            std::string_view kind, const BackupClock& clock,
                                                            const BackupProgress* progress) {
  // This shared pointer keeps the engine alive for the whole copy and the recording after it, even
  // if the administration is closed meanwhile.
  std::shared_ptr<Engine> engine = read_administrations(state, id);
  if (!engine) return std::unexpected("administration " + std::to_string(id) + " is not open");
  std::optional<AdministrationDescription> described = describe_administration(*state.server, id);
  if (!described) return std::unexpected("administration " + std::to_string(id) + " is not there");
  // The name becomes a path component below, so one that is not a single name could put the base
  // outside the backups directory.
  if (!is_single_name(described->directory))
    return std::unexpected("administration " + std::to_string(id) + " has no plain directory name");

  std::optional<std::string> chosen = chosen_backups_directory(state, *engine, described->directory);
  const std::string backups = chosen ? *chosen : join_path(state.dir, "backups");
  // With server directory "/srv/t" and directory "acme" the base is "/srv/t/backups/acme"; with
  // "/mnt/b" chosen it is "/mnt/b/acme".
  const std::string base = join_path(backups, described->directory);

  boost::json::object description;
  // The object keeps insertion order, so these assignments fix the member order of backup.json.
  // restore_backup finds its target from "of" and "directory", and uses "name" and "language" when
  // it has to list the administration again.
  description["of"] = "administration";
  description["directory"] = described->directory;
  description["name"] = described->name;
  description["language"] = described->language;
  description["product"] = state.release.product;
  description["version"] = version_json(state.release.version);

  auto made = write_backup(*engine, base, std::move(description), clock, progress);
  // No finished directory exists here, so the row names the base. Its own result is ignored: the
  // caller needs the writer's error, whether or not the row could be stored.
  if (!made) {
    (void)record_backup(*engine, kind, base, std::nullopt, false, clock);
    return std::unexpected(made.error());
  }
  // Recorded only after the backup is finished, so a backup does not contain its own row. The size
  // counts hard-linked attachments in full, so the sizes of several backups can add up to more
  // than the disk space they take.
  std::optional<BackupRow> row =
      record_backup(*engine, kind, made->directory, directory_size(made->directory), true, clock);
  // The finished directory stays on disk, but backup_due looks at rows alone and will not count
  // it.
  if (!row) return std::unexpected(made->directory + ": made, but not recorded");
  return *row;
}

std::expected<BackupMade, std::string> backup_server(const ServerTables& state, const BackupClock& clock,
                                                     const BackupProgress* progress) {
  // No directory or name is needed: "of" "server" alone tells restore_backup which target to
  // replace.
  boost::json::object description;
  description["of"] = "server";
  description["product"] = state.release.product;
  description["version"] = version_json(state.release.version);
  return write_backup(*state.server, join_path(join_path(state.dir, "backups"), "server"), std::move(description),
                      clock, progress);
}

std::expected<boost::json::object, ApiError> request_backup(const ServerTables& state, std::uint64_t id,
                                                            const TransactionContext& caller) {
  if (!caller.has_role("owner")) return std::unexpected(make_error(403, "role"));
  auto made = backup_administration(state, id, "manual");
  if (!made) {
    error_line("administration " + std::to_string(id) + ": the backup failed: " + made.error());
    // A folder the caller's side chose: what the file system said stays in the server's
    // own output, so that the answer cannot be used to probe it.
    std::shared_ptr<Engine> engine = read_administrations(state, id);
    // The directory is looked up again because backup_administration returns only a text. While
    // one is chosen, the answer is the same whatever the failure was.
    std::optional<AdministrationDescription> described = describe_administration(*state.server, id);
    if (engine && described && chosen_backups_directory(state, *engine, described->directory))
      return std::unexpected(set_error_column(make_invalid_error(kBackupPathNotWritable), "backup_path"));
    // Reached with the default directory, or when the administration can no longer be looked up;
    // here the caller does get the text.
    boost::json::object params;
    params["why"] = made.error();
    return std::unexpected(set_error_params(make_error(500, "backup"), std::move(params)));
  }
  std::shared_ptr<Engine> engine = read_administrations(state, id);
  if (!engine) return std::unexpected(make_error(404, "missing"));
  // Begun after the backup so that the snapshot holds the new row, and under the caller's context
  // rather than the upkeep one so that the caller's own rights decide what is shown.
  ReadTransaction reader = begin_read(*engine, caller);
  boost::json::object entry;
  entry["table"] = "backup";
  entry["id"] = made->id;
  const std::vector<Table>& tables = reader.catalogue().tables;
  // The table number comes from an earlier transaction, so it is checked against this catalogue
  // before it is used as an index.
  if (std::optional<Row> row = reader.read_row(made->table, made->id); row && made->table < tables.size())
    entry["row"] = row_to_json(tables, made->table, *row);
  else
    entry["row"] = nullptr;
  boost::json::object answer;
  answer["rows"] = boost::json::array{std::move(entry)};
  return answer;
}

std::vector<std::string> settle_cut_backups(const ServerTables& state) {
  std::vector<std::string> bases;
  const std::string backups = join_path(state.dir, "backups");
  // Goes by the directories on disk rather than by rows, which also takes in the base of the
  // server's own database. A listing that fails adds nothing.
  if (auto names = list_directory(backups))
    for (const std::string& name : *names)
      if (is_directory(join_path(backups, name))) bases.push_back(join_path(backups, name));
  for (const auto& [id, engine] : state.administrations.snapshot()) {
    std::optional<AdministrationDescription> described = describe_administration(*state.server, id);
    if (!described || !is_single_name(described->directory)) continue;
    // Only a chosen directory is added here, since a default base was already found by the listing
    // above.
    if (std::optional<std::string> chosen = chosen_backups_directory(state, *engine, described->directory))
      bases.push_back(join_path(*chosen, described->directory));
  }
  // A chosen path can equal the default one, giving the same base twice, and a leftover that
  // cannot be removed would then be reported twice. Sorting comes first because unique drops only
  // neighbouring equals.
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  std::vector<std::string> lines;
  for (const std::string& base : bases) {
    std::vector<std::string> removed = remove_cut_backups(base);
    lines.insert(lines.end(), std::make_move_iterator(removed.begin()), std::make_move_iterator(removed.end()));
  }
  return lines;
}

void run_scheduled_backups(const ServerTables& state, std::int64_t& last_server_backup, const BackupClock& clock) {
  // Only the ids are kept from the snapshot. Each engine is fetched again at its turn, so an
  // administration closed during an earlier backup is skipped and none is held open while others
  // are copied.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, engine] : state.administrations.snapshot()) ids.push_back(id);
  for (std::uint64_t id : ids) {
    std::shared_ptr<Engine> engine = read_administrations(state, id);
    if (!engine) continue;
    std::optional<std::int64_t> period = schedule_period(*engine);
    if (!period || !backup_due(*engine, *period, clock)) continue;
    auto made = backup_administration(state, id, "scheduled", clock);
    if (!made) error_line("administration " + std::to_string(id) + ": the scheduled backup failed: " + made.error());
  }
  // The server comes last, so returning here skips nothing else. A last time of 0 lies more than a
  // day before any present date and makes the backup due at once.
  if (static_cast<__int128>(clock()) - last_server_backup < in_micros(kDailyBackup)) return;
  auto made = backup_server(state, clock);
  if (!made) {
    error_line("the server's own backup failed: " + made.error());
    return;
  }
  // Read again after the copy, so the day is counted from the end of the backup. The failure path
  // returns earlier and leaves the old time, which makes the next pass try again.
  last_server_backup = clock();
}

}  // namespace tarnivel
