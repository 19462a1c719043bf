// Where an administration's backups may go: the `backup_path` setting read safely, and
// who may choose it. The setting is written by clients, and a backup writes the
// administration's files (an uploaded file's exact bytes among them) wherever it points,
// so the choice of a folder outside the server directory is the operator's or a server
// administrator's; every commit of an administration checks a changed `backup_path`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

struct Engine;
class WriteTransaction;

// The backups directory that a `backup_path` setting names for the administration's
// directory: the text when it is an absolute path without a ".." component and the
// backup base it gives (path + directory) is neither the server directory nor inside it
// (symbolic links followed as far as they exist); none otherwise, and the default is
// used. The setting is written by clients, so it must not steer backups into the
// server's own data.
std::optional<std::string> backups_directory(const std::string& server_dir, std::string_view backup_path,
                                             std::string_view directory);

// Who may choose a backup folder outside the server directory: a server administrator
// anywhere the server may write; the owner of an administration only at or below the
// folder the operator allowed for the run (`owner_root`; none by default, and then
// nowhere). The server's own writes (origin System or Migration) pass.
struct BackupPathRule {
  std::string server_dir;
  std::optional<std::string> owner_root;
};

// Why a `backup_path` that a writer sets is refused (the text of a 400 "invalid" on the
// column), none when it may stand. Null and the empty text choose the default and always
// stand. Otherwise, in this order: a path that backups_directory would not take (a
// relative one among them: the setting would show a folder the server does not use), or (not `administrator`) one not below the owner
// root, is kBackupPathNotAllowed; one whose base (path + directory) cannot be made or
// written by this process is kBackupPathNotWritable. Neither says what the file system
// answered, so that the refusal cannot be used to probe it.
inline constexpr std::string_view kBackupPathNotAllowed = "not a backup folder this server allows";
inline constexpr std::string_view kBackupPathNotWritable = "the server cannot write there";
std::optional<std::string_view> backup_path_refusal(const BackupPathRule& rule, std::string_view backup_path,
                                                    std::string_view directory, bool administrator);

// The commit hook's part for one administration (its directory name): a transaction
// that changes the `backup_path` of the settings row is refused with
// EngineError::Invalid on that column when backup_path_refusal refuses the new value
// for the transaction's account, which is a server administrator when its row in the
// server's table `account` is both `administrator` and `active`.
std::optional<EngineError> check_backup_path_change(WriteTransaction& transaction, const BackupPathRule& rule,
                                                    Engine& server, std::string_view directory);

}  // namespace tarnivel
