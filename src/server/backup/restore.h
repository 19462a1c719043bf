// Putting a backup (backup_writer.h) back into a server directory on which no server
// runs: the server's own database or one administration's, chosen by backup.json.
//
// Targets: "of" "server" -> server directory + "server"; "of" "administration" ->
// server directory + "administrations/" + its "directory" (one plain name).
//
// Steps, the checks first so that a refused backup changes nothing on disk: read
// backup.json, verify the chain of the backup's log, choose the target; then copy the
// backup beside the target under target + ".restoring" (mode 0700), drop its
// backup.json and rename the whole copy to target + ".restored"; move the target that
// is there aside to its last component + ".before-" + the stamp of now; rename the copy
// to the target. The target is thus always either the old database or the whole backup,
// never a partial copy: a failed copy is removed and leaves the target as it was, and a
// restore cut short is settled at the next start (settle_interrupted_restores in
// open_server.h). An administration is then listed again in the server
// table `administration` when no row names its directory, with owner access for every
// administrator account.
#pragma once

#include <boost/json/object.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "release/release_document.h"
#include "server/backup/backup_writer.h"

namespace tarnivel {

struct Engine;

// The console lines of the restore joined by line feeds: "moved " + target + " aside to
// " + aside (when there was a target), "restored " + target + " to transaction " + the
// "tx" member as JSON ("null" when missing), and "listed administration " + directory +
// " again, made over to every administrator" (when it was listed again).
// Errors: backup + ": " + the system's text (backup.json unread); "backup.json: " + the
// reader's text; verify_log's text; backup + ": the chain of its log is broken";
// "backup.json names no directory"; "backup.json says neither server nor
// administration"; target + ": " + the system's text (copy or move); the console text of
// an engine refusal; relist_administration's texts.
// REQUIRES: the caller holds the server directory's lock.
// `progress`, when given, is told the bytes of the copy done out of the backup's size.
std::expected<std::string, std::string> restore_backup(const std::string& server_dir, const std::string& backup,
                                                       const Release& release,
                                                       const BackupClock& clock = system_backup_clock(),
                                                       const BackupProgress* progress = nullptr);

// Not empty and without ".", "/", "\" and control characters (a line feed in the name
// of a restored directory would split the console's lines that name it).
bool is_plain_directory_name(std::string_view text);

// A recursive copy of a directory tree: directories (not symbolic links to them) are
// copied recursively, regular files as files; anything else (a symbolic link, a pipe, a
// device) is refused unread, naming the entry. The first error ends it; what was copied
// stays. `counted`, when given, is
// told the bytes of each piece copied.
std::expected<void, std::string> copy_directory(const std::string& from, const std::string& to,
                                                const CopyCounter* counted = nullptr);

// Lists the administration of that directory in the server table `administration`
// unless a row names it already (true when it made a row): "name" and "language" from
// the description ("name" else the directory, "language" else "nl"), and an access row
// with the role "owner" for every account whose `administrator` is true. Errors: "no
// administration table", "no account table", "no access table", the console text of a
// refused commit.
std::expected<bool, std::string> relist_administration(Engine& server, const std::string& directory,
                                                       const boost::json::object& description);

}  // namespace tarnivel
