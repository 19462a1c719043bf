/*
 * Exercises the verify, recover, rechain, backup and restore commands against freshly laid out
 * server directories. The ConsoleCommandsBinary tests run the server binary through run_binary and
 * compare its exit code, standard output and standard error; the ConsoleCommands tests call the
 * command functions in this process and capture what they print. State is prepared through the
 * engine API in a local state object that is closed before the command under test starts. Where a
 * running server matters, the test holds the DirectoryLock itself instead of starting one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "quiet_regex.h"

#include "platform/dir_lock.h"
#include "logic/core/accessors.h"
#include "server/administrations/administrations.h"
#include "server/backup/backup_writer.h"
#include "server/startup/command_line.h"
#include "server/startup/console_commands.h"
#include "server/startup/install.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::console_commands_test {
namespace {

using namespace startup_test;

// A server directory with the server's engine and one administration's, closed again.
std::string installed_with_administration() {
  const std::string dir = join_path(make_test_dir("console"), "srv");
  lay_out_installed(dir);
  // Both the state and the administration are locals, so returning from here closes them,
  // administration first. Callers get only the path and can run a command on the directory or take
  // its lock.
  auto state = open_installed(dir);
  auto administration = open_administration(*state, "1");
  EXPECT_TRUE(administration);
  return dir;
}

// Damages one bit in the middle of the first listed log segment: a segment of 100 bytes has the
// lowest bit of byte 50 inverted and keeps its length. The ASSERT macros return from this helper
// only, so after a failure here the calling test is marked failed but still carries on.
void flip_a_byte_in_log(const std::string& engine) {
  const std::string log = join_path(engine, "log");
  auto segments = list_directory(log);
  ASSERT_TRUE(segments && !segments->empty());
  const std::string path = join_path(log, segments->front());
  auto bytes = read_file(path);
  ASSERT_TRUE(bytes && bytes->size() > 16);
  (*bytes)[bytes->size() / 2] ^= 0x01;
  ASSERT_TRUE(write_file_durably(path, *bytes));
}

// The same directory is verified before and after the damage, so the second result can only come
// from the flipped byte. The server's engine is still reported intact in the second run, which
// shows that a broken chain neither hides nor taints the other engines' lines.
TEST(ConsoleCommandsBinary, VerifyListsEveryEngineAndFailsOnABrokenChain) {
  const std::string dir = installed_with_administration();
  const std::string server = join_path(dir, "server"), administration = join_path(dir, "administrations/1");

  BinaryRun intact = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(intact.exit_code, 0) << intact.err;
  EXPECT_EQ(intact.out, "directory " + dir + "\nintact " + server + "\nintact " + administration + "\n");
  EXPECT_EQ(intact.err, "");

  flip_a_byte_in_log(administration);
  BinaryRun broken = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "directory " + dir + "\nintact " + server + "\nBROKEN " + administration + "\n");
  EXPECT_EQ(broken.err, "a chain is broken\n");
}

// The server's log registers an administration whose directory is gone: verify names it
// and fails, even while every chain holds.
TEST(ConsoleCommandsBinary, VerifyNamesARegisteredAdministrationWithoutADirectory) {
  const std::string dir = join_path(make_test_dir("console"), "srv");
  lay_out_installed(dir);
  std::uint64_t id = 0;
  {
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    // Only the registration is written; no directory administrations/7 is made. The returned id is
    // separate from the directory name "7", and the MISSING line has to show both.
    id = add_administration(*state->server, "Gone", "7");
  }
  BinaryRun r = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "directory " + dir + "\nintact " + join_path(dir, "server") + "\nMISSING " + join_path(dir, "administrations/7") +
                       " (administration " + std::to_string(id) + ")\n");
  EXPECT_EQ(r.err, "a registered administration has no directory\n");
}

TEST(ConsoleCommandsBinary, VerifyRunsBesideAServerAndWithoutAdministrations) {
  const std::string dir = join_path(make_test_dir("console"), "srv");
  lay_out_installed(dir);
  open_installed(dir);
  // rmdir removes only an empty directory, so this also proves that no administration was there.
  // Verify must then take the absent directory as having no administrations, not as an error.
  ASSERT_EQ(::rmdir(join_path(dir, "administrations").c_str()), 0);
  // Stays held until the test ends. Verify still has to succeed, unlike recover, rechain, backup
  // and restore, which are refused under this lock in the tests below.
  auto lock = DirectoryLock::acquire(dir);  // as a running server holds it
  ASSERT_TRUE(lock);
  BinaryRun r = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "directory " + dir + "\nintact " + join_path(dir, "server") + "\n");

  BinaryRun missing = run_binary({"verify", "--dir", join_path(dir, "nothing")});
  EXPECT_EQ(missing.exit_code, 1);
  // A directory never installed is named as every other command names it.
  EXPECT_EQ(missing.err, join_path(dir, "nothing") + " is not installed here: run install first\n");
  // Verify must not create the directory it was asked about, even though it failed on it.
  EXPECT_FALSE(path_exists(join_path(dir, "nothing")));
}

TEST(ConsoleCommandsBinary, RecoverPrintsANewCodeUnlessAServerRuns) {
  const std::string dir = installed_with_administration();
  BinaryRun recovered = run_binary({"recover", "--dir", dir, "--port", "4731"});
  EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
  // regex_match needs the whole output to fit, so an extra or missing line fails too. The code is
  // two groups of four characters from a set of twenty that leaves out vowels and the digits 0 and
  // 1.
  const std::regex expected(
      "directory " + dir + "\n"
      "Pairing code for the administrator: [23456789CFGHJMPQRVWX]{4}-[23456789CFGHJMPQRVWX]{4}\n"
      "  at https://[^\n]+:4731, good for ten minutes and three attempts\\.\n"
      "start the server again; pairing with this code enrols a new administrator beside the accounts there are\\.\n");
  EXPECT_TRUE(std::regex_match(recovered.out, expected)) << recovered.out;

  // Each recover makes a code of its own, also while an earlier one is open.
  BinaryRun again = run_binary({"recover", "--dir", dir});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out, recovered.out);

  // Held to the end of the test, so the call with a relative path further down is refused as well;
  // that refusal is what reveals how the directory is named.
  auto lock = DirectoryLock::acquire(dir);
  ASSERT_TRUE(lock);
  for (const char* command : {"recover", "rechain"}) {
    BinaryRun refused = run_binary({command, "--dir", dir});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "a server runs on " + dir + " already; stop it first\n");
    EXPECT_EQ(refused.out, "");
  }
  // A directory given by a relative path is named whole.
  const std::string relative = std::filesystem::relative(dir).string() + "/";
  // The argument is relative and ends in a slash, while the expected message holds dir as it was
  // made, so the command must resolve the path and drop the slash before naming it.
  BinaryRun named = run_binary({"recover", "--dir", relative});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, "a server runs on " + dir + " already; stop it first\n") << relative;
}

// Without --port, recover prints the address at the port on which the system service
// serves that directory, as its unit says; --port names another.
TEST(ConsoleCommands, RecoverPrintsThePortTheServiceServesOn) {
  const std::string dir = installed_with_administration();
  ServiceManager services;
  services.root = make_test_dir("unit-root");
  ServerOptions installed;
  installed.dir = dir;
  installed.port = 4811;
  ASSERT_TRUE(make_directories(services.unit_directory()));
  // The unit is written through the same services object that service_port and recover_command
  // receive below, so they read this unit and its port 4811.
  ASSERT_TRUE(write_file_durably(
      join_path(services.unit_directory(), "tarnivel.service"),
      service_unit_text(ServiceUnit{"/usr/bin/tarnivel-server", service_words(installed), dir, join_path(dir, "backups")})));
  EXPECT_EQ(service_port(dir, services), 4811);
  // A path inside the served directory is not the served directory: the match has to be on the
  // whole path, and without one there is no port.
  EXPECT_EQ(service_port(join_path(dir, "administrations"), services), std::nullopt);

  ServerOptions options;
  options.dir = dir;
  options.release = release_file();
  // The pass without a port must come first, because options is shared by both passes and
  // port_given stays true once set. The expected ports are 4811, from the unit, and then 4822,
  // from the option.
  for (std::optional<std::uint16_t> given : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{4822}}) {
    if (given) {
      options.port = *given;
      options.port_given = true;
    }
    testing::internal::CaptureStdout();
    auto done = recover_command(options, services);
    // The capture is ended before the result is checked: a failing ASSERT returns at once, and a
    // capture left open would break the next test that starts one.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(out.find(":" + std::to_string(given.value_or(4811)) + ", good for ten minutes"), std::string::npos)
        << out;
  }
}

TEST(ConsoleCommands, RechainLeavesChainsOfTheNewForm) {
  const std::string dir = installed_with_administration();
  ServerOptions options;
  options.dir = dir;
  testing::internal::CaptureStdout();
  auto done = rechain_command(options);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(out, "directory " + dir + "\nalready in the new chain " + join_path(dir, "server") + "\nalready in the new chain " +
                     join_path(dir, "administrations/1") + "\n");
  // The exact list, in the order of the printed lines, also shows that rechain left no further
  // engine directory behind.
  EXPECT_EQ(engine_directories(dir),
            (std::vector<std::string>{join_path(dir, "server"), join_path(dir, "administrations/1")}));
}

// The relations named in the administration of directory 1.
std::vector<std::string> relation_names(const std::string& dir) {
  // An installation or administration that cannot be opened gives an empty list. A check that a
  // name is absent would pass on that, so callers should pair it with a check that another name is
  // present.
  auto state = open_installed(dir);
  std::vector<std::string> names;
  if (!state) return names;
  std::shared_ptr<Engine> engine = read_administrations(*state, 1);
  if (!engine) return names;
  ReadTransaction reader = begin_read(*engine, TransactionContext{});
  FoundTable relations = *reader.table_by_name("relation");
  for (const Row& row : reader.rows_of_table(relations.number))
    names.emplace_back(cell_text(cell(relations.table, row, "name")));
  return names;
}

// The output without its progress lines ("label: done / total MiB", plain lines when the
// output is no terminal); the progress lines of each label are checked on the way: at
// least one, done never falling, the total never changing, the last one done with it.
std::string without_progress(const std::string& out) {
  static const std::regex progress("(.+): ([0-9]+\\.[0-9]) / ([0-9]+\\.[0-9]) MiB");
  std::string rest;
  std::map<std::string, std::vector<std::pair<double, double>>> shown;
  // The map sorts by label, so the order in which labels first appeared is kept here for the
  // summary line.
  std::vector<std::string> order;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline runs to the end of the output; at then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    std::smatch parts;
    if (std::regex_match(line, parts, progress)) {
      const std::string label = parts[1].str();
      if (!shown.contains(label)) order.push_back(label);
      shown[label].emplace_back(std::stod(parts[2].str()), std::stod(parts[3].str()));
    } else {
      rest += out.substr(at, end + 1 - at);
    }
    at = end + 1;
  }
  std::string labels;
  for (const std::string& label : order) {
    const auto& counts = shown[label];
    for (std::size_t i = 1; i < counts.size(); ++i) {
      EXPECT_LE(counts[i - 1].first, counts[i].first) << label;
      EXPECT_EQ(counts[i - 1].second, counts[i].second) << label;
    }
    // Comparing doubles exactly is sound here, since equal one-decimal texts parse to equal
    // values. counts is never empty, because a label enters order only together with its first
    // pair.
    EXPECT_EQ(counts.back().first, counts.back().second) << label;
    labels += (labels.empty() ? "progress of " : ", ") + label;
  }
  // For example, "x: 0.0 / 1.5 MiB", "x: 1.5 / 1.5 MiB" and "done" come back as "done" followed by
  // "progress of x". Callers can thus compare the remaining text and the labels in one string.
  return rest + (labels.empty() ? "" : labels + "\n");
}

TEST(ConsoleCommandsBinary, BackupAndRestoreOnAStoppedServer) {
  const std::string dir = join_path(make_test_dir("console"), "srv");
  lay_out_installed(dir);
  {
    auto state = open_installed(dir);
    std::uint64_t admin = add_account(*state->server, "admin@example.nl", true, true);
    auto made = create_administration(*state, "Shop", "nl", {admin});
    ASSERT_TRUE(made);
    insert_row(*made->engine, "relation", {{"name", Value::Text{"Before the backup"}}});
    // The assertions below expect the backup under the server directory's own backups/1, so the
    // administration must not name a path of its own.
    change_cells(*made->engine, "settings", 1, {{"backup_path", Value{}}});
  }
  BinaryRun backed_up = run_binary({"backup", "--dir", dir});
  ASSERT_EQ(backed_up.exit_code, 0) << backed_up.err;
  // Progress goes to the standard error, so that the standard output stays what a script reads.
  EXPECT_EQ(without_progress(backed_up.err), "progress of backing up the server's database, backing up administration 1\n");
  const std::regex lines("directory " + dir + "\n" + join_path(dir, "backups/server/") + "[0-9]{8}T[0-9]{6}(\\.[0-9]{6})?Z\n"
                         "administration 1 backed up\n");
  EXPECT_TRUE(std::regex_match(backed_up.out, lines)) << backed_up.out;
  const std::string base = join_path(dir, "backups/1");
  auto names = list_backups(base);
  ASSERT_TRUE(names && names->size() == 1u);
  const std::string backup = join_path(base, names->front());

  {
    auto state = open_installed(dir);
    // Written after the backup was taken, so this row must be gone once the restore is done, while
    // the earlier one must be there.
    insert_row(*read_administrations(*state, 1), "relation", {{"name", Value::Text{"After the backup"}}});
  }
  {
    // The block releases the lock again before the real restore below, which would otherwise be
    // refused too. The backup path given here is a valid one, so the lock is the only reason for
    // refusal.
    auto lock = DirectoryLock::acquire(dir);  // as a running server holds it
    ASSERT_TRUE(lock);
    for (std::vector<std::string> words : {std::vector<std::string>{"backup", "--dir", dir},
                                           std::vector<std::string>{"restore", backup, "--dir", dir}}) {
      BinaryRun refused = run_binary(words);
      EXPECT_EQ(refused.exit_code, 1) << words[0];
      EXPECT_EQ(refused.err, "a server runs on " + dir + " already; stop it first\n") << words[0];
      EXPECT_EQ(refused.out, "") << words[0];
    }
  }

  BinaryRun restored = run_binary({"restore", backup, "--dir", dir});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const std::string target = join_path(dir, "administrations/1");
  // Restore does not delete the administration it replaces: the old directory is kept beside the
  // new one, under its own name with ".before-" and a time added.
  const std::regex restored_lines("directory " + dir + "\nmoved " + target + " aside to " + target +
                                  "\\.before-[0-9]{8}T[0-9]{6}(\\.[0-9]{6})?Z\n"
                                  "restored " + target + " to transaction [0-9]+\n");
  EXPECT_TRUE(std::regex_match(restored.out, restored_lines)) << restored.out;
  EXPECT_EQ(without_progress(restored.err), "progress of copying the backup\n");

  BinaryRun verified = run_binary({"verify", "--dir", dir});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  std::vector<std::string> names_now = relation_names(dir);
  EXPECT_NE(std::find(names_now.begin(), names_now.end(), "Before the backup"), names_now.end());
  EXPECT_EQ(std::find(names_now.begin(), names_now.end(), "After the backup"), names_now.end());

  // The directory does hold an installed server, so the command gets as far as the backup path,
  // and the error names that path with the system's own reason.
  BinaryRun missing = run_binary({"restore", join_path(dir, "no-backup"), "--dir", dir});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, join_path(dir, "no-backup") + ": No such file or directory\n");
  BinaryRun usage = run_binary({"restore", "--dir", dir});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, "restore needs the <backup> to put back\n" + usage_text() + "\n");
}

}  // namespace
}  // namespace tarnivel
