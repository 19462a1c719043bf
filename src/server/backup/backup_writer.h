// Writing one backup of an engine (the server's own database or one administration's)
// into a base directory, and the layout every reader of backups relies on.
//
// A base directory holds one entry per backup, named by its stamp: the backup's start
// time in UTC as format_timestamp writes it with every ":" and "-" dropped
// ("20260315T021500.250000Z", "20260315T021500Z" on a whole second). A backup is built
// under the stamp + ".part" and renamed to the stamp as its last step, so a name without
// ".part" always holds a finished backup. What a failed or cut backup left under ".part"
// is removed by the next backup into the base, and by the next start of the server
// (remove_cut_backups); within one process, backups into one base run one at a time.
//
// One backup directory (mode 0700: it holds personal data):
//   backup.json    the description, below
//   log/           the log's segments up to the backup's last transaction (the last one
//                  cut after that transaction's record)
//   pages          the page file as of that transaction
//   attachments/   the committed attachment files, hard-linked from the previous backup
//                  of the same base when it holds a file of that name
//
// backup.json: a JSON object written with two spaces of indentation per level, one member
// or element per line, ": " between key and value, no line feed after the last brace.
// Members in order: what the caller gives ("of" "administration" or "server"; for an
// administration "directory", "name", "language"; then "product", "version" [major,
// minor]), then "tx" (the last transaction held), "at" (the start time, format_timestamp)
// and "code" (the server software's version).
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "engine/db/engine_backup.h"

namespace tarnivel {

struct Engine;

// Microseconds since 1970-01-01T00:00:00Z; 0 before 1970. Backups read the time through
// one so that tests can set it.
using BackupClock = std::function<std::int64_t()>;
BackupClock system_backup_clock();

struct BackupMade {
  std::string directory;  // the finished backup: base + stamp
  std::uint64_t tx = 0;   // the last transaction it holds
};

// The stamp of a start time (a time before 1970 counts as 0).
std::string backup_stamp(std::int64_t at);

// The names of the base's entries that hold a regular file backup.json and are valid
// UTF-8, in the listing's order; entries that cannot be read are passed over. An error
// when the base cannot be listed.
std::expected<std::vector<std::string>, std::string> list_backups(const std::string& base);

// The bytes of the files under the directory, counted recursively without following
// symbolic links; what cannot be read counts 0.
std::uint64_t directory_size(const std::string& path);

// The description as backup.json holds it.
std::string pretty_json(const boost::json::value& value);

// Removes every entry of the base whose name ends in ".part" (waiting while a backup
// into the base runs in this process). One line per entry: "removed " + path + ", a
// backup that was cut short", or path + ": a backup that was cut short cannot be
// removed: " + the system's text. Nothing when the base cannot be listed.
std::vector<std::string> remove_cut_backups(const std::string& base);

// Writes one backup of the engine into the base (first removing what earlier backups
// left under ".part"), the previous backup being the greatest
// name that list_backups gives. Errors, one line each: base + ": " + the system's text
// (the base cannot be made); the temporary directory + ": " + the copy's text (the
// engine's own refusal: "no position for transaction N"; a copied log that a restore
// would refuse: "the chain of its log is broken" or "its log ends at transaction N,
// before the transaction M it was taken at"); the system's text alone
// (backup.json not written); the final directory + ": " + the system's text (rename).
// `progress`, when given, is told the bytes copied (copy_engine_for_backup).
std::expected<BackupMade, std::string> write_backup(Engine& engine, const std::string& base,
                                                    boost::json::object description,
                                                    const BackupClock& clock = system_backup_clock(),
                                                    const BackupProgress* progress = nullptr);

}  // namespace tarnivel
