// server/backup holds backups (this file and backup_writer.h), restore, retention and
// the erasure of a relation's personal data once its retention has passed. Invariant: a
// backup is complete under its name or left under ".part"; a restore checks the whole
// backup, its log chain included, before it changes anything on disk.
//
// What is backed up, where and when: the action "backup" of an administration, the
// console command `backup`, and the scheduled pass that the hourly task runs. Every
// attempt on an administration, made or failed, becomes a row of its table `backup`
// (origin System); backups of the server's own database are recorded nowhere.
//
// Where (backup_writer.h writes the backups):
//   an administration   backups directory + the `directory` of its server row; the
//                       backups directory is the settings' `backup_path` when that is a
//                       safe absolute path (see backups_directory), else
//                       server directory + "backups"
//   the server's own    server directory + "backups/server"
//
// When (the scheduled pass): an administration whose settings say "daily" or "weekly"
// is due one day or seven days after the `at` of its newest "made" backup row,
// whatever its kind, or at once when it has none; the server's own database once a day
// as counted by the caller (and at the first pass of every process).
#pragma once

#include <boost/json/object.hpp>
#include <chrono>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/backup/backup_writer.h"
#include "server/state/backup_path_rule.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
class ServerTables;
struct TransactionContext;

inline constexpr std::chrono::days kDailyBackup{1};
inline constexpr std::chrono::weeks kWeeklyBackup{1};

struct BackupRow {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
};

// Writes one `backup` row in a write transaction of its own (origin System): "at" the
// clock, "kind" and "state" ("made" or "failed") as choices of their columns, "path",
// and "size" when given. None when the table or a choice is missing or the commit
// refuses.
std::optional<BackupRow> record_backup(Engine& administration, std::string_view kind, const std::string& path,
                                       std::optional<std::uint64_t> size, bool made,
                                       const BackupClock& clock = system_backup_clock());

// Backs up one open administration and records the attempt. Errors: "administration " +
// id + " is not open"; "administration " + id + " is not there" (no server row); the
// writer's text (after a "failed" row was attempted); the backup directory + ": made,
// but not recorded".
// `progress` as write_backup's.
std::expected<BackupRow, std::string> backup_administration(const ServerTables& state, std::uint64_t id,
                                                            std::string_view kind,
                                                            const BackupClock& clock = system_backup_clock(),
                                                            const BackupProgress* progress = nullptr);

// Backs up the server's own database.
std::expected<BackupMade, std::string> backup_server(const ServerTables& state,
                                                     const BackupClock& clock = system_backup_clock(),
                                                     const BackupProgress* progress = nullptr);

// The action "backup": 403 "role" for a caller without "owner"; a `backup_path` whose
// base cannot be made or written is 400 "invalid" on the column `backup_path` with why
// kBackupPathNotWritable (the system's text only on the standard error stream); any
// other failure is printed on the standard error stream ("administration " + id + ":
// the backup failed: " + text) and answered 500 "backup" with params "why"; 404
// "missing" when the administration closed meanwhile. Answers {"rows": [{"table": "backup", "id", "row"}]}, the row as the
// caller may read it (null when it cannot be read).
// REQUIRES: run as blocking work (the route runs on the blocking pool).
std::expected<boost::json::object, ApiError> request_backup(const ServerTables& state, std::uint64_t id,
                                                            const TransactionContext& caller);

// What backups cut short left under ".part" (remove_cut_backups), at a start before
// any backup runs: in every base under the server directory's "backups" (those of
// administrations since renamed or sent elsewhere among them) and in the base that each
// open administration's settings choose. The lines are remove_cut_backups's.
std::vector<std::string> settle_cut_backups(const ServerTables& state);

// The scheduled pass: the due administrations (kind "scheduled"; a failure is printed on
// the standard error stream as "administration " + id + ": the scheduled backup failed: "
// + text and the pass goes on), then the server's own database when the clock is a day
// or more past `last_server_backup`, which is set to the clock after a made backup (a
// failure prints "the server's own backup failed: " + text and leaves it).
void run_scheduled_backups(const ServerTables& state, std::int64_t& last_server_backup,
                           const BackupClock& clock = system_backup_clock());

}  // namespace tarnivel
