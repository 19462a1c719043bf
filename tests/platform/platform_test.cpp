/*
 * Runs the platform layer against the real system: directory locks, owner-only files, child
 * processes, the systemd unit, and the account the server runs as. Commands for the service and
 * account tests go through ServiceManager's run function, which the tests replace to record,
 * execute or refuse them, while its root directs the files into a scratch directory. The account
 * tests need root, and the one that gives up root does so in a forked child, so the test process
 * keeps its rights for the tests that follow.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/child_process.h"
#include "platform/dir_lock.h"
#include "platform/environment.h"
#include "platform/private_file.h"
#include "platform/service.h"
#include "platform/system_account.h"
#include "platform/test_dir.h"

namespace tarnivel::platform_test {
namespace {

TEST(DirectoryLock, SecondHolderIsRefusedUntilTheFirstGoes) {
  std::string dir = make_test_dir("lock");
  auto first = DirectoryLock::acquire(dir);
  ASSERT_TRUE(first);
  auto second = DirectoryLock::acquire(dir);
  ASSERT_FALSE(second);
  // The reason is checked as well as the refusal, since a held lock and a directory that cannot be
  // opened are told apart.
  EXPECT_EQ(second.error().first, LockFailure::Held);
  *first = DirectoryLock();
  // The assignment above drops the first lock while its variable lives on. The lock taken here is
  // a temporary and goes again at the end of the statement.
  EXPECT_TRUE(DirectoryLock::acquire(dir));
  auto missing = DirectoryLock::acquire(dir + "/no/such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().first, LockFailure::Io);
}

TEST(PrivateFile, IsOwnerOnlyAndReplacesTheOld) {
  std::string dir = make_test_dir("key");
  std::string p = join_path(dir, "secret.key");
  // The file exists beforehand with ordinary content, so the mode checked below must hold after a
  // replacement too, not only for a new file.
  ASSERT_TRUE(write_file_durably(p, "old"));
  ASSERT_TRUE(write_private_file(p, std::string(32, 'k')));
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask removes the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(p).value(), std::string(32, 'k'));
  EXPECT_FALSE(write_private_file(dir + "/no/such/key", "x"));
}

TEST(Environment, DefaultDirectoryFollowsProgramData) {
  const char* old = std::getenv("ProgramData");
  // Copied, because the pointer from getenv may no longer be valid once setenv or unsetenv has
  // run.
  std::string saved = old ? old : "";
  ::setenv("ProgramData", "/srv/data", 1);
  // ProgramData decides by being set, not by the platform; without it the fixed path below
  // applies.
  EXPECT_EQ(default_server_directory(), "/srv/data/Tarnivel");
  ::unsetenv("ProgramData");
  EXPECT_EQ(default_server_directory(), "/var/lib/tarnivel");
  if (old) ::setenv("ProgramData", saved.c_str(), 1);
}

TEST(ChildProcess, RendersRunsAndReportsFailures) {
  // Each word is quoted, needed or not, and quotes and backslashes inside get a backslash, so the
  // borders between words stay visible in messages.
  EXPECT_EQ(render_command({"sc", {"create", "a \"b\"", "c\\d"}}), R"("sc" "create" "a \"b\"" "c\\d")");
  EXPECT_TRUE(run_command({"true", {}}));
  auto failed = run_command({"sh", {"-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_FALSE(failed);
  // Both output streams end up in the message after the command; the exit code 3 does not.
  EXPECT_EQ(failed.error(), "\"sh\" \"-c\" \"echo out; echo err >&2; exit 3\": out\nerr\n");
  auto missing = run_command({"/no/such/program", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "\"/no/such/program\": No such file or directory");
  // What a program writes reaches the message as UTF-8: a stray byte and a sequence cut
  // short each become one replacement character.
  const Command garbling{"sh", {"-c", R"(printf 'a\377b\303\251c\342\202'; exit 1)"}};
  auto garbled = run_command(garbling);
  ASSERT_FALSE(garbled);
  // The literal is split because "b" and "c" are hexadecimal digits and would otherwise be read as
  // part of the escape before them. Byte 377 becomes one replacement character, 303 251 is a whole
  // character and stays, and 342 202, the start of a three-byte sequence, becomes one more.
  EXPECT_EQ(garbled.error(), render_command(garbling) + ": a\xef\xbf\xbd" "b\xc3\xa9" "c\xef\xbf\xbd");
}

TEST(Service, InstallWritesTheUnitAndRunsTheManager) {
  std::string root = make_test_dir("svc");
  std::vector<std::string> ran;
  ServiceManager manager;
  manager.root = root;
  // Records the command and reports success without running it, so this system's service manager
  // is not touched.
  manager.run = [&](const Command& c) -> std::expected<void, std::string> {
    ran.push_back(render_command(c));
    return {};
  };
  const ServiceUnit unit{"/opt/tarnivel server/tarnivel-server",
                         {"run", "--dir", "/var/lib/tarnivel", "--port", "4730"},
                         "/var/lib/tarnivel",
                         "/var/lib/tarnivel/backups"};
  auto msg = install_service(manager, unit);
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_EQ(*msg, "registered and started the system service tarnivel, which runs as the user tarnivel");
  // The reload has to come first: systemd must have read the new unit before it can enable and
  // start it.
  EXPECT_EQ(ran, (std::vector<std::string>{R"("systemctl" "daemon-reload")",
                                          R"("systemctl" "enable" "--now" "tarnivel")"}));
  EXPECT_EQ(read_file(join_path(root, "etc/systemd/system/tarnivel.service")).value(), service_unit_text(unit));

  manager.run = [](const Command& c) -> std::expected<void, std::string> {
    return std::unexpected(render_command(c) + ": failed");
  };
  auto refused = install_service(manager, unit);
  ASSERT_FALSE(refused);
  // The message is that of the first command alone: a failed reload ends the installation.
  EXPECT_EQ(refused.error(), "\"systemctl\" \"daemon-reload\": failed");

  // A line feed in a path would end the unit's line and start another.
  ServiceUnit broken = unit;
  broken.data_directory = "/srv/a\nExecStartPre=/bin/sh";
  auto control = install_service(manager, broken);
  ASSERT_FALSE(control);
  // The path is shown with its line feed escaped, so the message itself stays on one line.
  EXPECT_EQ(control.error(), R"(a control character cannot be written into the unit: "/srv/a\nExecStartPre=/bin/sh")");
}

// The unit runs the server as its own account, confined to what it needs: its data and
// backups writable, nothing else of the system; no home directories, /tmp of its own, no
// devices; the one capability to bind port 443 and no way to gain more; Internet and
// local sockets only; the system calls of an ordinary service. Words are quoted as the
// manager reads them: "$$" in ExecStart alone, "%%" everywhere.
TEST(Service, TheUnitRunsTheServerAsItsOwnAccountConfined) {
  const ServiceUnit unit{"/opt/tarnivel server/tarnivel-server",
                         {"run", "--dir", "/srv/my data", "--port", "443", "--mcp-origin", "https://a.example/$x%y"},
                         "/srv/my data%",
                         "/srv/my data%/backups"};
  const std::string text = service_unit_text(unit);
  std::vector<std::string> lines;
  // Collects only lines that end in a line feed, so the unit's last line must have one too or its
  // check below fails.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Whole lines are compared and each must occur exactly once, so a setting written twice fails as
  // well. Words with a space are quoted and plain ones like run stay bare; "$x%y" becomes
  // "$$x%%y". The "-" before the backups path tells systemd to accept that the directory may not
  // exist.
  for (const char* line : {
           "[Service]",
           "ExecStart=\"/opt/tarnivel server/tarnivel-server\" run --dir \"/srv/my data\" --port 443 --mcp-origin "
           "\"https://a.example/$$x%%y\" --service",
           "Restart=on-failure",
           "RestartPreventExitStatus=78",
           "LimitNOFILE=16384",
           "User=tarnivel",
           "Group=tarnivel",
           "NoNewPrivileges=yes",
           "ProtectSystem=strict",
           "ReadWritePaths=\"/srv/my data%%\" \"-/srv/my data%%/backups\"",
           "ProtectHome=yes",
           "PrivateTmp=yes",
           "PrivateDevices=yes",
           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
           "AmbientCapabilities=CAP_NET_BIND_SERVICE",
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
           "SystemCallFilter=@system-service",
           "[Install]",
           "WantedBy=multi-user.target",
       })
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << text;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.starts_with("User=root")) << text;
    EXPECT_FALSE(line.starts_with("ReadWritePaths=/")) << text;  // never the whole system
  }
  EXPECT_EQ(quote_exec_word("plain"), "plain");
  // A semicolon calls for quotes even without a space, as systemd gives it a meaning of its own
  // between commands.
  EXPECT_EQ(quote_exec_word("a;b"), "\"a;b\"");
  EXPECT_EQ(quote_exec_word(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
}

// Making the account, handing files over and stepping down change the system, so they
// need root (the suite runs as root); they work on a scratch root, never on this
// system's accounts.
void require_root() { ASSERT_EQ(::geteuid(), 0u) << "this test makes system accounts and gives files away: run it as root"; }

TEST(SystemAccount, MadeOnceInTheScratchRootWithNoLoginShell) {
  require_root();
  const std::string root = make_test_dir("accounts");
  // The group and user tools write their files under the scratch root's etc, so it has to exist
  // first.
  ASSERT_TRUE(make_directories(join_path(root, "etc")));
  std::vector<std::string> ran;
  ServiceManager manager;
  manager.root = root;
  // Unlike in the service test, the commands are recorded and also really run.
  manager.run = [&](const Command& c) {
    ran.push_back(c.program);
    return run_command(c);
  };
  // With etc still empty the answer is "no such account", not an error.
  EXPECT_EQ(find_system_account(root, "tarnivel").value(), std::nullopt);
  auto made = ensure_system_account(manager, "tarnivel", "/srv/tarnivel data");
  ASSERT_TRUE(made) << made.error();
  // The group comes first, because the user's entry refers to its id.
  EXPECT_EQ(ran, (std::vector<std::string>{"groupadd", "useradd"}));
  EXPECT_EQ(find_system_account(root, "tarnivel").value(), std::optional<SystemAccount>(*made));
  EXPECT_NE(made->uid, 0u);
  EXPECT_NE(made->gid, 0u);
  const std::string passwd = read_file(join_path(root, "etc/passwd")).value();
  // The search starts at the colon before the user id, so the password field does not matter, and
  // runs to the line's end, so the shell is checked in full.
  EXPECT_NE(passwd.find(":" + std::to_string(made->uid) + ":" + std::to_string(made->gid) +
                        ":Tarnivel server:/srv/tarnivel data:/usr/sbin/nologin\n"),
            std::string::npos)
      << passwd;
  EXPECT_EQ(passwd.rfind("tarnivel:", 0), 0u) << passwd;
  // The home directory is only written into the account's entry; it is not created.
  EXPECT_FALSE(path_exists("/srv/tarnivel data"));

  // Present: nothing is run, and the same ids come back.
  auto again = ensure_system_account(manager, "tarnivel", "/elsewhere");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *made);
  // Still the two commands from before, even though another home was asked for.
  EXPECT_EQ(ran.size(), 2u);

  // A group that is there already is joined, not made again.
  ASSERT_TRUE(manager.run({"groupadd", {"--system", "--prefix", root, "books"}}));
  // Making the group above went through the recorder as well, so its entry is cleared before
  // counting.
  ran.clear();
  auto joined = ensure_system_account(manager, "books", "/srv/books");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(ran, std::vector<std::string>{"useradd"});

  manager.run = [](const Command& c) -> std::expected<void, std::string> {
    return std::unexpected(render_command(c) + ": refused");
  };
  auto refused = ensure_system_account(manager, "other", "/srv/other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"groupadd\" \"--system\" \"--prefix\" \"" + root + "\" \"other\": refused");
}

// Looks at the entry itself, not at what a link points to, and keeps the setuid, setgid and sticky
// bits, so an unexpected one fails the comparison.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SystemAccount, HandingOverGivesEveryEntryAwayAndClosesDirectories) {
  require_root();
  const std::string dir = make_test_dir("handover");
  ASSERT_TRUE(make_directories(join_path(dir, "tls/acme")));
  ASSERT_TRUE(write_private_file(join_path(dir, "secret.key"), std::string(32, 'k')));
  ASSERT_TRUE(write_file_durably(join_path(dir, "tls/cert.pem"), "cert"));
  // Lies outside the tree and is reachable only through the link, to show that handing over does
  // not follow it.
  const std::string outside = make_test_dir("outside");
  ASSERT_EQ(::symlink(outside.c_str(), join_path(dir, "tls/link").c_str()), 0);

  // Bare numbers will do: ownership is stored as ids, and no account with them is needed.
  const SystemAccount account{4242, 4343};
  ASSERT_TRUE(hand_over_tree(dir, account));
  // The empty name stands for the top of the tree, which must change owner too.
  for (const char* entry : {"", "tls", "tls/acme", "secret.key", "tls/cert.pem", "tls/link"}) {
    SCOPED_TRACE(entry);
    struct stat st {};
    ASSERT_EQ(::lstat(join_path(dir, entry).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
  for (const char* directory : {"", "tls", "tls/acme"}) EXPECT_EQ(mode_of(join_path(dir, directory)), 0700u);
  // Files are not closed the way directories are: the key stays at 0600 and the certificate at
  // 0644.
  EXPECT_EQ(mode_of(join_path(dir, "secret.key")), 0600u);
  EXPECT_EQ(mode_of(join_path(dir, "tls/cert.pem")), 0644u);
  // The link was given away, not what it points at.
  struct stat target {};
  ASSERT_EQ(::stat(outside.c_str(), &target), 0);
  EXPECT_EQ(target.st_uid, 0u);

  auto missing = hand_over_tree(join_path(dir, "none"), account);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), join_path(dir, "none") + ": No such file or directory");
}

// Stepping down cannot be undone, so it is tried in a child process, which answers
// through its exit code and a file it writes.
TEST(SystemAccount, RootStepsDownToTheOwnerOfADirectory) {
  require_root();
  const std::string base = make_test_dir("stepdown");
  // Once stepped down, the child must still be able to pass through this directory to reach the
  // one it owns.
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  const std::string owned = join_path(base, "owned"), roots = join_path(base, "roots");
  ASSERT_TRUE(make_directories(owned));
  ASSERT_TRUE(make_directories(roots));
  ASSERT_EQ(::chown(owned.c_str(), 4242, 4343), 0);

  auto in_child = [](const std::function<int()>& body) {
    pid_t pid = ::fork();
    // Ends the child at once, so it neither returns into the test run nor runs the exit handlers
    // copied from the parent.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1 and so cannot pass for a success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Root's own directory and a missing one change nothing.
  EXPECT_EQ(in_child([&] {
              auto r = become_owner_of(roots);
              auto n = become_owner_of(join_path(base, "none"));
              // In both cases the call succeeds but names no account, and the process is still
              // root.
              return r && !*r && n && !*n && ::geteuid() == 0 ? 0 : 1;
            }),
            0);
  // Each check has its own exit code, because the code is what tells the parent which step failed.
  EXPECT_EQ(in_child([&] {
              auto became = become_owner_of(owned);
              if (!became || *became != std::optional<SystemAccount>(SystemAccount{4242, 4343})) return 1;
              gid_t groups[4];
              // No supplementary groups may be left: those of root would survive a change of user
              // id alone and keep their access.
              if (::getuid() != 4242 || ::geteuid() != 4242 || ::getgid() != 4343 || ::getegid() != 4343 ||
                  ::getgroups(4, groups) != 0)
                return 2;
              // Succeeding here would mean that a saved root id was left behind.
              if (::setuid(0) == 0) return 3;  // for good
              if (!make_directories(join_path(owned, "made"))) return 4;
              return 0;
            }),
            0);
  // Read by the parent after the child has gone, so it shows what the stepped-down process left on
  // disk.
  struct stat st {};
  ASSERT_EQ(::stat(join_path(owned, "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace tarnivel
