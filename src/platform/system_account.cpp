/*
 * Looks up, creates and removes the service's user and group, gives them a directory tree, and
 * lets a root process step down to the owner of a path. Lookups parse the account files below a
 * given root directly, so they also answer for a system mounted elsewhere. Changes to accounts run
 * as commands through the service manager, and the files are read again afterwards, because the
 * commands choose the ids. The tree and step-down functions are separate from this: they make
 * system calls on the running process and work with numeric ids.
 */
#include "platform/system_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tarnivel {

namespace {

using IdLookup = std::expected<std::optional<unsigned>, std::string>;

// Reads the entries of an account file with `next` (fgetpwent_r or fgetgrent_r) until
// `match` answers an id; none when the file or the entry is not there.
template <class Entry, class Next, class Match>
IdLookup id_in_account_file(const std::string& file, Next next, Match match) {
  // The "e" opens the file close-on-exec, so a command started meanwhile does not inherit it.
  std::FILE* in = std::fopen(file.c_str(), "re");
  if (in == nullptr) {
    if (errno == ENOENT) return std::optional<unsigned>{};
    return std::unexpected(file + ": " + errno_text(errno));
  }
  Entry entry{};
  Entry* read = nullptr;
  // The strings of an entry point into this buffer and are overwritten by the next read, so
  // `match` has to answer a plain id and keep no pointer. An entry too long for the buffer ends
  // the lookup with an error.
  std::vector<char> buffer(65536);
  std::optional<unsigned> id;
  int err = 0;
  // Testing `id` first stops at the first match, so of two entries with the same name the earlier
  // one counts.
  while (!id && (err = next(in, &entry, buffer.data(), buffer.size(), &read)) == 0 && read != nullptr)
    id = match(*read);
  std::fclose(in);
  // ENOENT from the readers means that the entries ran out, which is an ordinary "not listed" and
  // not a failure.
  if (!id && err != 0 && err != ENOENT) return std::unexpected(file + ": " + errno_text(err));
  return id;
}

IdLookup user_id(const std::string& root, const std::string& name) {
  return id_in_account_file<passwd>(join_path(root, "etc/passwd"), ::fgetpwent_r,
                                    [&](const passwd& p) -> std::optional<unsigned> {
                                      if (name == p.pw_name) return p.pw_uid;
                                      return std::nullopt;
                                    });
}

IdLookup group_id(const std::string& root, const std::string& name) {
  return id_in_account_file<group>(join_path(root, "etc/group"), ::fgetgrent_r,
                                   [&](const group& g) -> std::optional<unsigned> {
                                     if (name == g.gr_name) return g.gr_gid;
                                     return std::nullopt;
                                   });
}

// The default argument is evaluated at the call, so errno is taken before building the text can
// change it.
std::unexpected<std::string> path_failure(const std::string& path, int err = errno) {
  return std::unexpected(path + ": " + errno_text(err));
}

}  // namespace

// Two levels of answer: the outer error means a file could not be read, the inner none means that
// the user, the group or both are not listed. One of the two alone counts as no account.
std::expected<std::optional<SystemAccount>, std::string> find_system_account(const std::string& root,
                                                                             const std::string& name) {
  auto uid = user_id(root, name);
  if (!uid) return std::unexpected(uid.error());
  auto gid = group_id(root, name);
  if (!gid) return std::unexpected(gid.error());
  if (!*uid || !*gid) return std::optional<SystemAccount>{};
  return std::optional<SystemAccount>{SystemAccount{**uid, **gid}};
}

// The words of an account command with --prefix before the last word (the name) when
// the manager's system is not this one.
static std::vector<std::string> with_prefix(const ServiceManager& manager, std::vector<std::string> args) {
  // With the root "/mnt", {"--system", "x"} becomes {"--system", "--prefix", "/mnt", "x"}. `args`
  // must hold at least the name, since the insertion point is one before the end.
  if (manager.root != "/") args.insert(args.end() - 1, {"--prefix", manager.root});
  return args;
}

std::expected<AccountPresence, std::string> system_account_presence(const std::string& root, const std::string& name) {
  auto uid = user_id(root, name);
  if (!uid) return std::unexpected(uid.error());
  auto gid = group_id(root, name);
  if (!gid) return std::unexpected(gid.error());
  return AccountPresence{uid->has_value(), gid->has_value()};
}

// `before` has to be taken before ensure_system_account runs: whatever it marks as present is left
// alone here. What is already gone is skipped, so a call repeated after a failure goes on where
// the last one stopped.
std::expected<void, std::string> remove_system_account(const ServiceManager& manager, const std::string& name,
                                                       const AccountPresence& before) {
  auto now = system_account_presence(manager.root, name);
  if (!now) return std::unexpected(now.error());
  if (!before.user && now->user)
    if (auto removed = manager.run({"userdel", with_prefix(manager, {name})}); !removed) return removed;
  // userdel takes the user's own group along where the system is set up so.
  now = system_account_presence(manager.root, name);
  if (!now) return std::unexpected(now.error());
  if (!before.group && now->group)
    if (auto removed = manager.run({"groupdel", with_prefix(manager, {name})}); !removed) return removed;
  return {};
}

// A user or group that already exists is kept as it is, so its home, shell and primary group may
// differ from those a new one gets. The group comes first because useradd is given it by name.
// When useradd fails, a group made just before stays behind.
std::expected<SystemAccount, std::string> ensure_system_account(const ServiceManager& manager, const std::string& name,
                                                                const std::string& home) {
  auto with_prefix = [&](std::vector<std::string> args) { return tarnivel::with_prefix(manager, std::move(args)); };

  auto gid = group_id(manager.root, name);
  if (!gid) return std::unexpected(gid.error());
  if (!*gid)
    if (auto made = manager.run({"groupadd", with_prefix({"--system", name})}); !made)
      return std::unexpected(made.error());
  auto uid = user_id(manager.root, name);
  if (!uid) return std::unexpected(uid.error());
  if (!*uid)
    if (auto made = manager.run({"useradd", with_prefix({"--system", "--gid", name, "--home-dir", home,
                                                          "--no-create-home", "--shell", "/usr/sbin/nologin",
                                                          "--comment", "Tarnivel server", name})});
        !made)
      return std::unexpected(made.error());

  auto account = find_system_account(manager.root, name);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected("useradd left no user and group " + name);
  return **account;
}

// Each entry is handed over before what it holds, and the first failure ends the walk with the
// earlier entries already changed. As lstat does not follow links, a link to a directory is not
// S_ISDIR: the link itself changes owner and the walk does not enter its target.
IoResult hand_over_tree(const std::string& dir, const SystemAccount& account) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return path_failure(dir);
  if (::lchown(dir.c_str(), account.uid, account.gid) != 0) return path_failure(dir);
  if (!S_ISDIR(st.st_mode)) return {};
  if (::chmod(dir.c_str(), 0700) != 0) return path_failure(dir);
  auto names = list_directory(dir);
  if (!names) return std::unexpected(dir + ": " + names.error());
  for (const std::string& name : *names)
    if (auto handed = hand_over_tree(join_path(dir, name), account); !handed) return handed;
  return {};
}

// Here stat follows links, so for a link the owner of its target decides. setuid called as root
// replaces the real, effective and saved user ids, which is why there is no way back. After an
// error the process may be partly switched, for instance with its supplementary groups already
// dropped.
std::expected<std::optional<SystemAccount>, std::string> become_owner_of(const std::string& path) {
  if (::geteuid() != 0) return std::optional<SystemAccount>{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid == 0) return std::optional<SystemAccount>{};
  // The groups first: once the user is no longer root, they can no longer be changed.
  if (::setgroups(0, nullptr) != 0 || ::setgid(st.st_gid) != 0 || ::setuid(st.st_uid) != 0)
    return std::unexpected(errno_text(errno));
  ::umask(077);
  return std::optional<SystemAccount>{SystemAccount{st.st_uid, st.st_gid}};
}

}  // namespace tarnivel
