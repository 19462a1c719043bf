// The system account that the service runs as: making it, handing the server directory
// over to it, and a root process stepping down to the owner of a directory.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/service.h"

namespace tarnivel {

struct SystemAccount {
  unsigned uid = 0;
  unsigned gid = 0;
  bool operator==(const SystemAccount&) const = default;
};

// The user `name` and the group `name` as etc/passwd and etc/group under `root` list
// them; none when either is not listed (or the file is not there). Fails with the
// file + ": " + the system's text when a file cannot be read.
std::expected<std::optional<SystemAccount>, std::string> find_system_account(const std::string& root,
                                                                             const std::string& name);

// The user and group `name`, made when absent: the group with groupadd --system, then the
// user with useradd --system in that group, with no login shell and `home` as its home,
// which useradd does not create. Both commands go through the manager's seam and get
// --prefix when its root is not "/". Errors: the commands' texts, or "useradd left no
// user and group " + name.
std::expected<SystemAccount, std::string> ensure_system_account(const ServiceManager& manager, const std::string& name,
                                                                const std::string& home);

// Which of the user `name` and the group `name` etc/passwd and etc/group under `root`
// list. Fails with the file + ": " + the system's text when a file cannot be read.
struct AccountPresence {
  bool user = false;
  bool group = false;
};
std::expected<AccountPresence, std::string> system_account_presence(const std::string& root, const std::string& name);

// Undoes ensure_system_account for what `before` says was not there: userdel for the
// user, then groupdel for the group when it is still listed. Errors: the commands' texts.
std::expected<void, std::string> remove_system_account(const ServiceManager& manager, const std::string& name,
                                                       const AccountPresence& before);

// Makes `dir` and everything under it owned by the account, without following symbolic
// links, and every directory in it (itself included) mode 0700; files keep their modes,
// so key files stay 0600. Fails with the path + ": " + the system's text.
IoResult hand_over_tree(const std::string& dir, const SystemAccount& account);

// When this process runs as root and `path` belongs to another user, switches it for good
// to that user and the path's group, with no supplementary groups and the umask 077 of
// the service, so that what it then writes belongs to the owner alone, as what the
// service writes does. Answers the account switched to, or none when
// nothing changed (not root, the path owned by root, or no path). Fails with the
// system's text.
std::expected<std::optional<SystemAccount>, std::string> become_owner_of(const std::string& path);

}  // namespace tarnivel
