#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include "quiet_regex.h"

#include "platform/environment.h"
#include "platform/system_account.h"
#include "server/startup/install.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::install_test {
namespace {

using namespace startup_test;

// install makes a system account and gives files away, so these tests need root (the
// suite runs as root). The account is made in a scratch root, never in this system's.
void require_root() { ASSERT_EQ(::geteuid(), 0u) << "install makes a system account: run the tests as root"; }

// A scratch system for one install: its etc/ receives the account and the unit. The
// service manager's commands are recorded; groupadd and useradd run for real there.
struct ScratchSystem {
  std::string base;  // reachable by the account, so that commands that step down can work
  std::string root;
  std::vector<std::string> commands;
  ServiceManager manager;

  ScratchSystem() {
    base = make_test_dir("install");
    EXPECT_EQ(::chmod(base.c_str(), 0755), 0);
    root = join_path(base, "root");
    EXPECT_TRUE(make_directories(join_path(root, "etc")));
    // The scratch system runs systemd, as far as install can tell.
    EXPECT_TRUE(make_directories(join_path(root, "run/systemd/system")));
    manager.root = root;
    manager.run = [this](const Command& command) -> std::expected<void, std::string> {
      commands.push_back(render_command(command));
      if (command.program == "systemctl") return {};
      return run_command(command);
    };
  }

  // install on `srv` in the scratch directory with the built release, its lines dropped.
  std::expected<void, std::string> install_plainly() {
    ServerOptions options;
    options.dir = join_path(base, "srv");
    options.port = free_port();
    options.release = release_file();
    testing::internal::CaptureStdout();
    auto done = install(options, manager);
    testing::internal::GetCapturedStdout();
    return done;
  }

  SystemAccount account() const {
    auto found = find_system_account(root, "tarnivel");
    EXPECT_TRUE(found && *found) << (found ? "no account" : found.error());
    return found && *found ? **found : SystemAccount{};
  }
};

struct Entry {
  std::string path;
  struct stat st;
};

// The directory and everything under it, without following links.
std::vector<Entry> tree(const std::string& dir) {
  std::vector<Entry> out;
  struct stat st {};
  EXPECT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  out.push_back({dir, st});
  if (S_ISDIR(st.st_mode))
    for (const std::string& name : list_directory(dir).value_or(std::vector<std::string>{}))
      for (Entry& e : tree(join_path(dir, name))) out.push_back(std::move(e));
  return out;
}

// Every entry belongs to the account; directories are 0700 and the key files 0600.
void expect_owned_by(const std::string& dir, const SystemAccount& account) {
  for (const Entry& e : tree(dir)) {
    EXPECT_EQ(e.st.st_uid, account.uid) << e.path;
    EXPECT_EQ(e.st.st_gid, account.gid) << e.path;
    if (S_ISDIR(e.st.st_mode)) {
      EXPECT_EQ(e.st.st_mode & 07777, 0700u) << e.path;
    }
    if (e.path.ends_with(".key") || e.path.ends_with("key.pem")) {
      EXPECT_EQ(e.st.st_mode & 07777, 0600u) << e.path;
    }
  }
}

// install without --dev into a scratch system: the account tarnivel is made with no login
// shell and the server directory as its home, the directory is handed over to it, the
// unit names the run with the service's options as that account, and the manager is
// asked to reload and to enable and start the service.
TEST(Install, MakesTheAccountHandsTheDirectoryOverAndStartsTheService) {
  require_root();
  ScratchSystem system;
  ServerOptions options;
  options.dir = join_path(system.base, "my data/./srv/../srv");  // a blank, and not yet canonical
  options.port = free_port();
  const std::string port = std::to_string(options.port);
  options.release = release_file();
  options.seed = "never-written.json";
  options.mcp = McpExposure::Local;
  options.mcp_origins = {"https://assistant.example"};
  options.domain = "books.example.nl";

  testing::internal::CaptureStdout();
  auto done = install(options, system.manager);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();

  const std::string dir = join_path(system.base, "my data/srv");
  const std::regex printed(
      "directory " + dir + "\n"
      "Pairing code for the administrator: [23456789CFGHJMPQRVWX]{4}-[23456789CFGHJMPQRVWX]{4}\n"
      "  at https://[^\n]+:" + port + ", good for ten minutes and three attempts\\.\n"
      "the key files are readable by tarnivel, the service's account alone\n"
      "registered and started the system service tarnivel, which runs as the user tarnivel\n");
  EXPECT_TRUE(std::regex_match(out, printed)) << out;

  const SystemAccount account = system.account();
  EXPECT_NE(account.uid, 0u);
  const std::string passwd = read_file(join_path(system.root, "etc/passwd")).value_or("");
  EXPECT_NE(passwd.find("tarnivel:"), std::string::npos) << passwd;
  EXPECT_NE(passwd.find(":Tarnivel server:" + dir + ":/usr/sbin/nologin\n"), std::string::npos) << passwd;
  expect_owned_by(dir, account);
  EXPECT_EQ(read_file(join_path(dir, "secret.key"))->size(), 32u);
  EXPECT_TRUE(path_exists(join_path(dir, "tls/key.pem")));
  EXPECT_TRUE(path_exists(join_path(dir, "administrations")));

  const std::vector<std::string> words{"run", "--dir", dir, "--port", port, "--release", plain_path(release_file()),
                                       "--mcp", "local", "--mcp-origin", "https://assistant.example",
                                       "--domain", "books.example.nl"};
  EXPECT_EQ(service_words(options), words);
  const std::string unit_file = join_path(system.root, "etc/systemd/system/tarnivel.service");
  auto unit = read_file(unit_file);
  ASSERT_TRUE(unit) << unit.error();
  EXPECT_EQ(*unit, service_unit_text(ServiceUnit{*executable_path(), words, dir, dir + "/backups"}));
  EXPECT_NE(unit->find("--dir \"" + dir + "\" --port " + port), std::string::npos) << *unit;
  EXPECT_NE(unit->find("\nUser=tarnivel\n"), std::string::npos) << *unit;
  EXPECT_NE(unit->find("\nReadWritePaths=\"" + dir + "\" \"-" + dir + "/backups\"\n"), std::string::npos) << *unit;
  EXPECT_EQ(unit->find("--seed"), std::string::npos);
  EXPECT_EQ(unit->find("--dev"), std::string::npos);
  const std::string groupadd = render_command({"groupadd", {"--system", "--prefix", system.root, "tarnivel"}});
  EXPECT_EQ(system.commands,
            (std::vector<std::string>{groupadd,
                                      render_command({"useradd",
                                                      {"--system", "--gid", "tarnivel", "--home-dir", dir,
                                                       "--no-create-home", "--shell", "/usr/sbin/nologin", "--comment",
                                                       "Tarnivel server", "--prefix", system.root, "tarnivel"}}),
                                      R"("systemctl" "daemon-reload")", R"("systemctl" "enable" "--now" "tarnivel")"}));

  // The service manager's own verdict on the confinement: "OK" or better.
  const std::string command = "systemd-analyze security --offline=true '" + unit_file + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  const std::string verdict = read_all(::fileno(pipe));
  ::pclose(pipe);
  const std::regex overall("Overall exposure level for tarnivel\\.service: ([0-9.]+) (PERFECT|SAFE|OK)\\b");
  EXPECT_TRUE(std::regex_search(verdict, overall)) << verdict;

  // A second install changes nothing and points to recover.
  testing::internal::CaptureStdout();
  auto second = install(options, system.manager);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), options.dir +
                                " is installed already; to enrol a new administrator, stop the service and run recover");
  EXPECT_EQ(system.commands.size(), 4u);
}

// Root's console commands on the service's directory work as its account, so that all
// they write stays the service's.
TEST(Install, ConsoleCommandsRunByRootWorkOnTheServicesDirectory) {
  require_root();
  ScratchSystem system;
  auto done = system.install_plainly();
  ASSERT_TRUE(done) << done.error();
  const SystemAccount account = system.account();
  const std::string dir = join_path(system.base, "srv");

  BinaryRun verified = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out, "directory " + dir + "\nintact " + join_path(dir, "server") + "\n");

  BinaryRun backed_up = run_binary({"backup", "--dir", dir, "--release", release_file()});
  ASSERT_EQ(backed_up.exit_code, 0) << backed_up.err;
  const std::string after_directory = backed_up.out.substr(backed_up.out.find('\n') + 1);
  const std::string backup = after_directory.substr(0, after_directory.find('\n'));
  EXPECT_TRUE(path_exists(join_path(backup, "backup.json"))) << backed_up.out;

  BinaryRun rechained = run_binary({"rechain", "--dir", dir});
  EXPECT_EQ(rechained.exit_code, 0) << rechained.err;

  BinaryRun restored = run_binary({"restore", backup, "--dir", dir, "--release", release_file()});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_NE(restored.out.find("restored " + join_path(dir, "server")), std::string::npos) << restored.out;

  BinaryRun recovered = run_binary({"recover", "--dir", dir, "--release", release_file()});
  EXPECT_EQ(recovered.exit_code, 0) << recovered.err;

  expect_owned_by(dir, account);
}

// The directory is given to the service's account whole, so one that holds files of its
// own (a directory chosen by mistake) is refused before anything changes.
TEST(Install, ADirectoryWithFilesOfItsOwnIsNotGivenAway) {
  require_root();
  ScratchSystem system;
  const std::string dir = join_path(system.base, "srv");
  ASSERT_TRUE(make_directories(dir));
  ASSERT_TRUE(write_file_durably(join_path(dir, "notes.txt"), "mine"));
  auto done = system.install_plainly();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), dir + " holds notes.txt, which is not the server's; install into a new or empty directory, "
                                "which the service's account will own");
  EXPECT_TRUE(system.commands.empty());
  EXPECT_EQ(list_directory(dir).value(), std::vector<std::string>{"notes.txt"});
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A step that fails after install has begun to write takes away what it made: the
// directory, the account and the unit, so that the next install starts over.
TEST(Install, AFailingStepTakesAwayWhatInstallMade) {
  require_root();
  struct Case {
    std::string name;
    std::string failing;  // the command that fails
    bool directory_there_before;
  };
  const Case cases[] = {
      {"the manager does not reload", R"("systemctl" "daemon-reload")", false},
      {"the service does not start", R"("systemctl" "enable" "--now" "tarnivel")", false},
      {"the manager does not reload, into an empty directory", R"("systemctl" "daemon-reload")", true},
      {"useradd fails", "useradd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchSystem system;
    const std::string dir = join_path(system.base, "srv");
    if (c.directory_there_before) { ASSERT_TRUE(make_directories(dir)); }
    const std::string failing = c.failing;
    system.manager.run = [&system, failing](const Command& command) -> std::expected<void, std::string> {
      const std::string rendered = render_command(command);
      system.commands.push_back(rendered);
      if (rendered.starts_with(failing) || command.program == failing)
        return std::unexpected(rendered + ": Failed to connect to bus");
      if (command.program == "systemctl") return {};
      return run_command(command);
    };
    auto done = system.install_plainly();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().ends_with(": Failed to connect to bus")) << done.error();

    if (c.directory_there_before) {
      EXPECT_EQ(list_directory(dir).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(path_exists(dir));
    }
    EXPECT_FALSE(path_exists(join_path(system.root, "etc/systemd/system/tarnivel.service")));
    auto presence = system_account_presence(system.root, "tarnivel");
    ASSERT_TRUE(presence) << presence.error();
    EXPECT_FALSE(presence->user);
    EXPECT_FALSE(presence->group);

    // Once the cause is gone, install succeeds on the same directory.
    system.manager.run = [&system](const Command& command) -> std::expected<void, std::string> {
      system.commands.push_back(render_command(command));
      if (command.program == "systemctl") return {};
      return run_command(command);
    };
    auto again = system.install_plainly();
    EXPECT_TRUE(again) << again.error();
  }
}

// What can be known to fail is asked before anything is written or a code is printed.
TEST(Install, WhatWouldFailIsRefusedBeforeAnythingIsWritten) {
  require_root();
  struct Case {
    std::string name;
    bool systemd;
    bool port_taken;
    bool dev;
    std::string error;  // {port} stands for the port
  };
  const Case cases[] = {
      {"no systemd", false, false, false,
       "systemd does not run on this system, so the service cannot be installed; use --dev to run the server in the "
       "console"},
      {"the port is taken", true, true, false, "port {port}: Address already in use"},
      {"the port is taken, --dev", true, true, true, "port {port}: Address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchSystem system;
    if (!c.systemd) { ASSERT_EQ(::rmdir(join_path(system.root, "run/systemd/system").c_str()), 0); }
    ServerOptions options;
    options.dir = join_path(system.base, "srv");
    options.port = free_port();
    options.release = release_file();
    options.dev = c.dev;
    std::optional<TakenPort> taken;
    if (c.port_taken) taken.emplace(options.port);
    testing::internal::CaptureStdout();
    auto done = install(options, system.manager);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(done);
    std::string error = c.error;
    if (auto at = error.find("{port}"); at != std::string::npos) error.replace(at, 6, std::to_string(options.port));
    EXPECT_EQ(done.error(), error);
    EXPECT_FALSE(path_exists(options.dir));
    EXPECT_TRUE(system.commands.empty());
  }
}

}  // namespace
}  // namespace tarnivel
