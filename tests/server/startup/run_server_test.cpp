#include <gtest/gtest.h>

#include <filesystem>
#include "quiet_regex.h"

#include "server/administrations/administrations.h"
#include "server/backup/backup_writer.h"
#include "server/accounts/enrol_pairing.h"
#include "server/startup/run_server.h"
#include "server/startup/startup_test_support.h"
#include "types/time.h"

namespace tarnivel::run_server_test {
namespace {

using namespace startup_test;

// install --dev prepares the directory, prints the enrolment code and serves; the
// directory's lock keeps a second server away; SIGTERM ends the server with exit code 0;
// a start within the code's ten minutes keeps the open code and prints no new one.
TEST(RunServerBinary, InstallDevServesLocksAndRestarts) {
  const std::string dir = join_path(make_test_dir("serve"), "srv");
  const std::uint16_t port = free_port();
  const std::string address = host_name(port);
  {
    ServerProcess server({"install", "--dev", "--dir", dir, "--port", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
    const std::regex expected(
        "directory " + dir + "\n"
        "Pairing code for the administrator: [23456789CFGHJMPQRVWX]{4}-[23456789CFGHJMPQRVWX]{4}\n"
        "  at " + address + ", good for ten minutes and three attempts\\.\n"
        "the key files are readable by this user alone\n"
        "release tarnivel [0-9]+\\.[0-9]+, code 0\\.1\\.0\n"
        "certificate [0-9a-f]{64}\n"
        "serving " + address + "\n");
    EXPECT_TRUE(std::regex_match(server.out(), expected)) << server.out();

    auto status = https_get(port, "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, R"({"code":"0.1.0","enrolled":false})");

    BinaryRun second = run_binary({"run", "--dir", dir, "--port", std::to_string(free_port())});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "a server runs on " + dir + " already; stop it first\n");
    EXPECT_EQ(second.out, "");

    BinaryRun again = run_binary({"install", "--dev", "--dir", dir, "--port", std::to_string(free_port())});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, dir + " is installed already; to enrol a new administrator, stop the service and run recover\n");

    // SIGTERM (as systemctl stop sends) and SIGINT (Ctrl-C) each say they stop, and that
    // the server has stopped.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.out().ends_with("\nstopping on SIGTERM\nstopped\n")) << server.out();
  }
  // What the development server wrote holds the books: its user's alone, as the
  // service's files are.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
    EXPECT_EQ(mode, entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
  // The lock went with the process; the enrolment code made by install is still open.
  ServerProcess restarted({"run", "--dir", dir, "--port", std::to_string(port)});
  ASSERT_TRUE(restarted.wait_for_output("serving ")) << restarted.out() << restarted.err();
  EXPECT_EQ(restarted.out(), "directory " + dir + "\nserving " + address + "\n");
  EXPECT_EQ(restarted.stop(SIGINT), 0);
  EXPECT_EQ(restarted.out(), "directory " + dir + "\nserving " + address + "\nstopping on SIGINT\nstopped\n");
}

TEST(RunServerBinary, FailuresBeforeServing) {
  const std::string base = make_test_dir("fail");
  const std::string dir = join_path(base, "srv");
  BinaryRun not_installed = run_binary({"run", "--dir", dir, "--port", std::to_string(free_port())});
  EXPECT_EQ(not_installed.exit_code, 1);
  EXPECT_EQ(not_installed.err, dir + " is not installed here: run install first\n");

  // A port in use ends serve with the port's text, after the start-up lines.
  lay_out_installed(dir);
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);
  BinaryRun busy = run_binary({"run", "--dir", dir, "--port", std::to_string(port)});
  ::close(blocker);
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err.rfind("port " + std::to_string(port) + ": ", 0), 0u) << busy.err;
  EXPECT_NE(busy.out.find("Pairing code for the administrator: "), std::string::npos) << busy.out;
}

// A service run that cannot start (here a console command holds the lock) says why and
// ends with the exit code that the unit's RestartPreventExitStatus= names, so that the
// manager records a failure but does not start it again and again.
TEST(RunServerBinary, AServiceRunThatCannotStartFailsWithoutARestart) {
  const std::string dir = join_path(make_test_dir("service"), "srv");
  lay_out_installed(dir);
  auto lock = DirectoryLock::acquire(dir);
  ASSERT_TRUE(lock);
  const std::string files = make_test_dir("service-run");
  const std::string out = join_path(files, "out"), err = join_path(files, "err");
  // As the service manager starts it: with INVOCATION_ID set.
  pid_t pid = spawn("/usr/bin/env", {"INVOCATION_ID=0123", server_binary(), "run", "--dir", dir, "--port",
                                     std::to_string(free_port()), "--service"},
                    out, err);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kStartFailedExitCode);
  EXPECT_EQ(read_file(err).value_or(""), "a server runs on " + dir + " already; stop it first\n");
  EXPECT_EQ(read_file(out).value_or(""), "");
}

// --seed makes its administration before anything is served; a seed that cannot be read
// ends the run with the seed reader's text.
TEST(RunServerBinary, SeedsBeforeServing) {
  const std::string base = make_test_dir("seed");
  const std::string dir = join_path(base, "srv");
  lay_out_installed(dir);
  const std::string missing = join_path(base, "missing.json");
  BinaryRun unread = run_binary({"run", "--dir", dir, "--port", std::to_string(free_port()), "--seed", missing});
  EXPECT_EQ(unread.exit_code, 1);
  EXPECT_EQ(unread.err, "--seed: " + missing + " is not a file\n" + usage_text() + "\n");

  const std::string seed = join_path(base, "seed.json");
  ASSERT_TRUE(write_file_durably(seed, "{}"));
  const std::uint16_t port = free_port();
  ServerProcess server({"run", "--dir", dir, "--port", std::to_string(port), "--seed", seed});
  ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
  const std::string out = server.out();
  const std::size_t seeded = out.find("seeded administration 1, ");
  ASSERT_NE(seeded, std::string::npos) << out;
  EXPECT_LT(seeded, out.find("serving "));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(path_exists(join_path(dir, "administrations/1/log")));

  // A unit that keeps --seed starts again: the seed's administration is there, and
  // nothing more is made.
  ServerProcess again({"run", "--dir", dir, "--port", std::to_string(port), "--seed", seed});
  ASSERT_TRUE(again.wait_for_output("serving ")) << again.out() << again.err();
  EXPECT_NE(again.out().find("the seed's administration 1, "), std::string::npos) << again.out();
  EXPECT_NE(again.out().find(" is there already; nothing seeded\n"), std::string::npos) << again.out();
  EXPECT_EQ(again.stop(), 0);
  EXPECT_FALSE(path_exists(join_path(dir, "administrations/2")));
}

// install --dev with a seed checks the seed whole against the release (its tables,
// columns and values) before it writes anything or prints a code; a seed that the run
// then refuses (an onboarding answer the release does not know) takes the install away
// again, so that a second try starts over instead of finding the directory installed.
TEST(RunServerBinary, InstallChecksTheSeedWholeFirstAndUndoesOnItsFailure) {
  const std::string base = make_test_dir("install-seed");
  const std::string dir = join_path(base, "srv");
  struct Case {
    std::string text;
    std::string err;  // a piece of the refusal
  };
  const Case cases[] = {
      {"[1]", "a seed is an object"},
      {R"({"relatoin": [{"name": "Jansen"}]})", "relatoin: no such table"},
      {R"({"relation": [{"nmae": "Jansen"}]})", "relation[0]: no column nmae"},
      {R"({"relation": [{"name": "Jansen", "active": "yes"}]})", "relation[0]: invalid active"},
      {R"({"server.account": [{"email": "a@example.nl", "password": "short"}]})",
       "server.account[0]: invalid password"},
      {R"({"server.acount": []})", "server.acount: no such table"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string seed = join_path(base, "seed" + std::to_string(n++) + ".json");
    ASSERT_TRUE(write_file_durably(seed, c.text));
    BinaryRun refused = run_binary({"install", "--dev", "--dir", dir, "--port", std::to_string(free_port()),
                                    "--seed", seed});
    EXPECT_EQ(refused.exit_code, 1) << c.text;
    EXPECT_NE(refused.err.find(c.err), std::string::npos) << c.text << ": " << refused.err;
    EXPECT_EQ(refused.out, "") << c.text;
    EXPECT_FALSE(path_exists(dir)) << c.text;
  }

  const std::string rejected = join_path(base, "rejected.json");
  ASSERT_TRUE(write_file_durably(rejected, R"({"onboarding": {"no such question": "x"}})"));
  BinaryRun failed = run_binary({"install", "--dev", "--dir", dir, "--port", std::to_string(free_port()),
                                 "--seed", rejected});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err, "");
  EXPECT_FALSE(path_exists(dir)) << failed.out << failed.err;

  const std::string good = join_path(base, "good.json");
  ASSERT_TRUE(write_file_durably(good, "{}"));
  ServerProcess server({"install", "--dev", "--dir", dir, "--port", std::to_string(free_port()), "--seed", good});
  ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
  EXPECT_NE(server.out().find("seeded administration 1, "), std::string::npos) << server.out();
  EXPECT_EQ(server.stop(), 0);
}

// The directory remembers the port it was installed on and last served on: recover
// prints the address at that port, and run serves there, unless --port says otherwise.
TEST(RunServerBinary, TheDirectoryRemembersItsPort) {
  const std::string dir = join_path(make_test_dir("port"), "srv");
  const std::uint16_t installed = free_port();
  {
    ServerProcess server({"install", "--dev", "--dir", dir, "--port", std::to_string(installed)});
    ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
    EXPECT_EQ(server.stop(), 0);
  }
  BinaryRun recovered = run_binary({"recover", "--dir", dir});
  EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
  EXPECT_NE(recovered.out.find("  at " + host_name(installed) + ","), std::string::npos) << recovered.out;
  {
    ServerProcess run({"run", "--dir", dir});
    ASSERT_TRUE(run.wait_for_output("serving ")) << run.out() << run.err();
    EXPECT_NE(run.out().find("serving " + host_name(installed) + "\n"), std::string::npos) << run.out();
    EXPECT_EQ(run.stop(), 0);
  }
  const std::uint16_t moved = free_port();
  {
    ServerProcess run({"run", "--dir", dir, "--port", std::to_string(moved)});
    ASSERT_TRUE(run.wait_for_output("serving ")) << run.out() << run.err();
    EXPECT_EQ(run.stop(), 0);
  }
  recovered = run_binary({"recover", "--dir", dir});
  EXPECT_NE(recovered.out.find("  at " + host_name(moved) + ","), std::string::npos) << recovered.out;
}

// Distribution packaging strips executables: a stripped copy of the server keeps the
// release it carries, and installs and serves from it.
TEST(RunServerBinary, AStrippedCopyServesItsRelease) {
  const std::string base = make_test_dir("stripped");
  for (const std::string how : {"--strip-all", "--strip-unneeded"}) {
    const std::string stripped = join_path(base, "tarnivel-server" + how);
    ASSERT_EQ(std::system(("strip " + how + " -o " + stripped + " " + server_binary()).c_str()), 0) << how;
    const std::string dir = join_path(base, "srv" + how);
    const std::uint16_t port = free_port();
    ServerProcess server(stripped, {"install", "--dev", "--dir", dir, "--port", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_output("serving ")) << how << server.out() << server.err();
    EXPECT_NE(server.out().find("release tarnivel "), std::string::npos) << server.out();
    auto status = https_get(port, "/status");
    EXPECT_TRUE(status) << how;
    EXPECT_EQ(server.stop(), 0);
  }
}

// The first hourly cycle runs at start-up: the due scheduled backups, the server's own
// backup and the retention erasure.
TEST(RunServerBinary, FirstHourlyCycleBacksUpAndErasesAtOnce) {
  const std::string dir = join_path(make_test_dir("hourly"), "srv");
  lay_out_installed(dir);
  {
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    std::uint64_t admin = add_account(*state->server, "admin@example.nl", true, true);
    auto made = create_administration(*state, "Shop", "nl", {admin});
    ASSERT_TRUE(made);
    Engine& engine = *made->engine;
    change_cells(engine, "settings", 1, {{"backup_path", Value{}}});
    const std::int64_t long_ago = *parse_timestamp("2015-06-01T12:00:00Z");
    engine.now = [long_ago] { return long_ago; };
    insert_row(engine, "relation", {{"name", Value::Text{"Gone"}}, {"active", Value::Boolean{false}}});
    insert_row(engine, "relation", {{"name", Value::Text{"Still active"}}});
  }
  ServerProcess server({"run", "--dir", dir, "--port", std::to_string(free_port())});
  ASSERT_TRUE(server.wait_for_output("administration 1: 1 relations past their retention erased\n"))
      << server.out() << server.err();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(server.err(), "");
  EXPECT_EQ(list_backups(join_path(dir, "backups/1")).value_or(std::vector<std::string>{}).size(), 1u);
  EXPECT_EQ(list_backups(join_path(dir, "backups/server")).value_or(std::vector<std::string>{}).size(), 1u);
}

// A start removes what operations cut short left: backups under ".part" in every base
// (the default ones, one no administration uses any more, the folder an administration
// chose) and uploads still being written; finished backups and waiting uploads stay.
TEST(RunServerBinary, AStartRemovesWhatCutOperationsLeft) {
  const std::string dir = join_path(make_test_dir("leftovers"), "srv");
  const std::string chosen = join_path(make_test_dir("leftovers-chosen"), "backups");
  lay_out_installed(dir);
  std::string pending;
  {
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    std::uint64_t admin = add_account(*state->server, "admin@example.nl", true, true);
    auto made = create_administration(*state, "Shop", "nl", {admin});
    ASSERT_TRUE(made);
    // Chosen by the server itself: a folder outside the server directory is the operator's choice.
    TransactionContext system;
    system.origin = Origin::System;
    change_cells(*made->engine, "settings", 1, {{"backup_path", Value::Text{chosen}}}, system);
    pending = made->engine->pending_dir;
  }
  const std::vector<std::string> cut{
      join_path(dir, "backups/1/20260101T000000Z.part"), join_path(dir, "backups/server/20260102T000000Z.part"),
      join_path(dir, "backups/renamed/20260103T000000Z.part"), join_path(chosen, "1/20260104T000000Z.part")};
  for (const std::string& part : cut) {
    ASSERT_TRUE(make_directories(join_path(part, "log")));
    ASSERT_TRUE(write_file_durably(join_path(part, "log/2026-01.log"), "half a copy"));
  }
  ASSERT_TRUE(write_file_durably(join_path(cut[0], "backup.json"), "{}"));  // cut at the rename
  const std::string finished = join_path(dir, "backups/1/20251231T000000Z");
  ASSERT_TRUE(make_directories(finished));
  ASSERT_TRUE(write_file_durably(join_path(finished, "backup.json"), "{}"));
  const std::string waiting = join_path(pending, std::string(64, 'a'));
  ASSERT_TRUE(write_file_durably(waiting, "an upload no row names yet"));
  for (const std::string& name : {std::string("upload.4.part"), std::string(64, 'b') + ".0.part"})
    ASSERT_TRUE(write_file_durably(join_path(pending, name), "half an upload"));

  ServerProcess server({"run", "--dir", dir, "--port", std::to_string(free_port())});
  ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
  EXPECT_EQ(server.stop(), 0);
  for (const std::string& part : cut) {
    EXPECT_FALSE(path_exists(part)) << part;
    EXPECT_NE(server.err().find("removed " + part + ", a backup that was cut short\n"), std::string::npos)
        << server.err();
  }
  EXPECT_TRUE(path_exists(join_path(finished, "backup.json")));
  EXPECT_EQ(list_directory(pending).value_or(std::vector<std::string>{}),
            std::vector<std::string>{std::string(64, 'a')});
}

TEST(RunServerLock, HeldLockIsRefusedAndFreedWithItsOwner) {
  const std::string dir = join_path(make_test_dir("lock"), "a/b");
  {
    auto first = take_lock_file(dir);
    ASSERT_TRUE(first) << first.error();
    auto second = take_lock_file(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a server runs on " + dir + " already; stop it first");
  }
  EXPECT_TRUE(take_lock_file(dir));
}

}  // namespace
}  // namespace tarnivel
