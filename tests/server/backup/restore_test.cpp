#include "server/backup/restore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>

#include "logic/core/accessors.h"
#include "server/administrations/administrations.h"
#include "server/backup/backups.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::restore_test {
namespace {

using namespace startup_test;

// A server directory with administration 1 ("Shop", directory "1", a relation
// "Restorable") owned by an administrator, and one backup of it and of the server.
struct Backed {
  Backed() : dir(join_path(make_test_dir("restore"), "srv")) {
    lay_out_installed(dir);
    auto state = open_installed(dir);
    admin = add_account(*state->server, "admin@example.nl", true, true);
    auto made = create_administration(*state, "Shop", "en", {admin});
    EXPECT_TRUE(made);
    insert_row(*made->engine, "relation", {{"name", Value::Text{"Restorable"}}});
    auto backed_up = backup_administration(*state, 1, "manual");
    EXPECT_TRUE(backed_up) << backed_up.error();
    auto server_backup = backup_server(*state);
    EXPECT_TRUE(server_backup) << server_backup.error();
    server = server_backup->directory;
    const std::string base = join_path(dir, "backups/1");
    administration = join_path(base, list_backups(base)->front());
  }
  // A copy of the administration's backup to spoil.
  std::string variant() {
    const std::string copy = join_path(make_test_dir("variant"), "b");
    EXPECT_TRUE(copy_directory(administration, copy));
    return copy;
  }
  std::string dir, server, administration;
  std::uint64_t admin = 0;
};

// Whether the first open administration holds the backup's relation "Restorable".
bool holds_the_restorable_relation(const ServerTables& state) {
  std::shared_ptr<Engine> engine = state.administrations.snapshot().at(0).second;
  ReadTransaction reader = begin_read(*engine, TransactionContext{});
  FoundTable relations = *reader.table_by_name("relation");
  bool found = false;
  for (const Row& row : reader.rows_of_table(relations.number))
    found = found || cell_text(cell(relations.table, row, "name")) == "Restorable";
  return found;
}

std::vector<std::string> names_in(const std::string& dir) {
  return list_directory(dir).value_or(std::vector<std::string>{});
}

TEST(Restore, RefusalsChangeNothing) {
  Backed b;
  const std::string json_path = "backup.json";
  struct Case {
    std::string json;  // empty: no backup.json
    std::string error;
  };
  const Case cases[] = {
      {"", "<b>: No such file or directory"},
      {"[1]", "backup.json: not a JSON object"},
      {R"({"of": "administration", "directory": "../1"})", "backup.json names no directory"},
      {R"({"of": "administration", "directory": "a.b"})", "backup.json names no directory"},
      {R"({"of": "administration", "directory": "a\\b"})", "backup.json names no directory"},
      {R"({"of": "administration", "directory": ""})", "backup.json names no directory"},
      {R"({"of": "administration", "directory": 1})", "backup.json names no directory"},
      {R"({"of": "administration"})", "backup.json names no directory"},
      {R"({"of": "nothing", "directory": "1"})", "backup.json says neither server nor administration"},
      {R"({"directory": "1"})", "backup.json says neither server nor administration"},
  };
  const std::vector<std::string> before = names_in(join_path(b.dir, "administrations"));
  for (const Case& c : cases) {
    const std::string backup = b.variant();
    if (c.json.empty()) ASSERT_TRUE(remove_file(join_path(backup, json_path)));
    else ASSERT_TRUE(write_file_durably(join_path(backup, json_path), c.json));
    std::string expected = c.error;
    if (expected.rfind("<b>", 0) == 0) expected = backup + expected.substr(3);
    auto restored = restore_backup(b.dir, backup, test_release());
    ASSERT_FALSE(restored) << c.json;
    EXPECT_EQ(restored.error(), expected) << c.json;
  }
  const std::string backup = b.variant();
  ASSERT_TRUE(write_file_durably(join_path(backup, json_path), "{\"of\":"));
  auto unparsed = restore_backup(b.dir, backup, test_release());
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().rfind("backup.json: ", 0), 0u) << unparsed.error();

  // A broken chain.
  const std::string spoiled = b.variant();
  const std::string segment = join_path(join_path(spoiled, "log"), names_in(join_path(spoiled, "log")).front());
  std::string bytes = *read_file(segment);
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(write_file_durably(segment, bytes));
  auto refused = restore_backup(b.dir, spoiled, test_release());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), spoiled + ": the chain of its log is broken");

  // A log that holds its chain but ends before the transaction the backup was taken at:
  // cut at a record's end, or gone. The next start would rebuild the pages from it.
  const std::string described = *read_file(join_path(b.administration, json_path));
  const std::uint64_t taken_at = boost::json::parse(described).at("tx").to_number<std::uint64_t>();
  auto with_tx = [&](std::uint64_t tx) {
    boost::json::object object = boost::json::parse(described).as_object();
    object["tx"] = tx;
    return boost::json::serialize(object);
  };
  struct Short {
    std::string json;
    bool empty_log;
    std::uint64_t ends_at;
  };
  for (const Short& c : {Short{with_tx(taken_at + 1), false, taken_at}, Short{described, true, 0},
                         Short{R"({"of": "server", "tx": 23})", true, 0}}) {
    const std::string backup = b.variant();
    ASSERT_TRUE(write_file_durably(join_path(backup, json_path), c.json));
    if (c.empty_log) {
      for (const std::string& name : names_in(join_path(backup, "log")))
        ASSERT_TRUE(remove_file(join_path(join_path(backup, "log"), name)));
    }
    auto cut = restore_backup(b.dir, backup, test_release());
    ASSERT_FALSE(cut) << c.json;
    const std::uint64_t reached = boost::json::parse(c.json).at("tx").to_number<std::uint64_t>();
    EXPECT_EQ(cut.error(), backup + ": its log ends at transaction " + std::to_string(c.ends_at) +
                               ", before the transaction " + std::to_string(reached) + " it was taken at");
  }
  EXPECT_TRUE(path_exists(join_path(b.dir, "server")));
  EXPECT_EQ(names_in(join_path(b.dir, "administrations")), before);
}

// A backup holds directories and regular files alone: a symbolic link (out of the backup
// to the server's own key, or to nothing) or a pipe is refused, without reading it, and
// the target is left as it was.
TEST(Restore, AnythingButFilesAndDirectoriesIsRefused) {
  Backed b;
  const std::string target = join_path(b.dir, "administrations/1");
  const std::vector<std::string> before = names_in(target);
  const std::string key = join_path(b.dir, "secret.key");
  ASSERT_TRUE(write_file_durably(key, "the server's key"));
  const std::string hash(64, 'a');
  for (const std::string kind : {"a link to the key", "a dangling link", "a pipe"}) {
    SCOPED_TRACE(kind);
    const std::string backup = b.variant();
    const std::string entry = join_path(join_path(backup, "attachments"), hash);
    if (kind == "a pipe") ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    else ASSERT_EQ(::symlink(kind == "a dangling link" ? "/nonexistent/file" : key.c_str(), entry.c_str()), 0);
    auto refused = restore_backup(b.dir, backup, test_release());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), target + ": " + entry + ": neither a regular file nor a directory");
    EXPECT_EQ(names_in(target), before);
    EXPECT_EQ(names_in(join_path(b.dir, "administrations")), std::vector<std::string>{"1"});
  }
}

TEST(Restore, MovesTheTargetAsideAndListsTheAdministrationAgain) {
  Backed b;
  const std::string target = join_path(b.dir, "administrations/1");
  auto description = boost::json::parse(*read_file(join_path(b.administration, "backup.json")));
  const std::string tx = boost::json::serialize(description.at("tx"));

  // Still listed: no new row, no listed line.
  auto restored = restore_backup(b.dir, b.administration, test_release(), [] { return 1'000'000; });
  ASSERT_TRUE(restored) << restored.error();
  const std::string aside = join_path(b.dir, "administrations/1.before-19700101T000001Z");
  EXPECT_EQ(*restored, "moved " + target + " aside to " + aside + "\nrestored " + target + " to transaction " + tx);
  EXPECT_FALSE(path_exists(join_path(target, "backup.json")));
  EXPECT_TRUE(path_exists(join_path(aside, "log")));

  // Twice: the first restored copy goes aside under a new name.
  auto twice = restore_backup(b.dir, b.administration, test_release(), [] { return 2'000'000; });
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->rfind("moved " + target + " aside to " + target + ".before-19700101T000002Z\n", 0), 0u) << *twice;

  // Into a server directory whose table lists no such administration, with two
  // administrators: the row is made and handed to both as owner.
  const std::string other = join_path(make_test_dir("restore-other"), "srv");
  lay_out_installed(other);
  {
    auto state = open_installed(other);
    add_account(*state->server, "first@example.nl", true, true);
    add_account(*state->server, "plain@example.nl", false, true);
    add_account(*state->server, "second@example.nl", true, true);
  }
  auto listed = restore_backup(other, b.administration, test_release());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, "restored " + join_path(other, "administrations/1") + " to transaction " + tx +
                         "\nlisted administration 1 again, made over to every administrator");

  // The restored administration opens with its rows, for its owners.
  auto state = open_installed(other);
  ASSERT_TRUE(state);
  EXPECT_TRUE(holds_the_restorable_relation(*state));
  ReadTransaction server = begin_read(*state->server, TransactionContext{});
  FoundTable administrations = *server.table_by_name("administration");
  std::vector<Row> rows = server.rows_of_table(administrations.number);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(cell(administrations.table, rows[0], "name"), Value(Value::Text{"Shop"}));
  EXPECT_EQ(enum_choice_of(administrations.table, rows[0].values, "language"), "en");
  FoundTable access = *server.table_by_name("access");
  std::vector<std::uint64_t> owners;
  for (const Row& row : server.rows_of_table(access.number)) {
    EXPECT_EQ(enum_choice_of(access.table, row.values, "role"), "owner");
    owners.push_back(cell(access.table, row, "account").get<Value::Reference>().id);
  }
  EXPECT_EQ(owners, (std::vector<std::uint64_t>{1, 3}));
}

TEST(Restore, TheServersOwnDatabaseAndABackupWithoutTx) {
  Backed b;
  const std::string target = join_path(b.dir, "server");
  boost::json::object description = boost::json::parse(*read_file(join_path(b.server, "backup.json"))).as_object();
  description.erase("tx");
  const std::string backup = join_path(make_test_dir("server-backup"), "b");
  ASSERT_TRUE(copy_directory(b.server, backup));
  ASSERT_TRUE(write_file_durably(join_path(backup, "backup.json"), boost::json::serialize(description)));
  auto restored = restore_backup(b.dir, backup, test_release(), [] { return 0; });
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "moved " + target + " aside to " + target + ".before-19700101T000000Z\nrestored " + target +
                           " to transaction null");
  auto state = open_installed(b.dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->administrations.snapshot().size(), 1u);
}

// A restore cut short by a crash, at each point where it leaves something behind: the
// next opening of the server settles it before anything is opened, so no partial copy
// lingers and no target that was moved aside is laid out anew as an empty engine.
TEST(Restore, AnInterruptedRestoreIsSettledAtTheNextStart) {
  Backed b;
  const std::string administrations = join_path(b.dir, "administrations");
  const std::string target = join_path(administrations, "1");
  const std::string server = join_path(b.dir, "server");

  // Cut during the copy: a partial copy beside each target, the targets untouched.
  ASSERT_TRUE(copy_directory(join_path(b.administration, "log"), join_path(target + ".restoring", "log")));
  ASSERT_TRUE(copy_directory(join_path(b.server, "log"), join_path(server + ".restoring", "log")));
  // Cut after the copy was whole, before the target was moved aside: nothing was changed.
  ASSERT_TRUE(make_directories(join_path(target + ".restored", "log")));
  std::vector<std::string> lines = settle_interrupted_restores(b.dir);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "removed " + target + ".restored, the copy of a restore that was cut short before it changed " +
                           target + "; restore the backup again",
                       "removed " + target + ".restoring, the copy of a restore that was cut short before it changed " +
                           target + "; restore the backup again",
                       "removed " + server + ".restoring, the copy of a restore that was cut short before it changed " +
                           server + "; restore the backup again"}));
  EXPECT_EQ(names_in(administrations), std::vector<std::string>{"1"});
  EXPECT_FALSE(path_exists(server + ".restoring"));

  // Cut between the two renames: each target is aside, its whole copy beside it. Opening
  // the server finishes both restores; the server keeps its accounts and the
  // administration its rows.
  ASSERT_TRUE(rename_durably(target, target + ".before-19700101T000000Z"));
  ASSERT_TRUE(copy_directory(b.administration, target + ".restored"));
  ASSERT_TRUE(remove_file(join_path(target + ".restored", "backup.json")));
  ASSERT_TRUE(rename_durably(server, server + ".before-19700101T000000Z"));
  ASSERT_TRUE(copy_directory(b.server, server + ".restored"));
  ASSERT_TRUE(remove_file(join_path(server + ".restored", "backup.json")));
  testing::internal::CaptureStderr();
  auto state = open_installed(b.dir);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  EXPECT_NE(err.find("finished the restore that was cut short: " + server + ".restored is now " + server),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("finished the restore that was cut short: " + target + ".restored is now " + target),
            std::string::npos)
      << err;
  EXPECT_FALSE(path_exists(server + ".restored"));
  ASSERT_EQ(state->administrations.snapshot().size(), 1u);
  ReadTransaction accounts = begin_read(*state->server, TransactionContext{});
  EXPECT_EQ(accounts.rows_of_table(accounts.table_by_name("account")->number).size(), 1u);
  EXPECT_TRUE(holds_the_restorable_relation(*state));
}

TEST(PlainDirectoryName, RefusesDotsAndSlashes) {
  for (std::string_view name : {"1", "shop", "Shop_2"}) EXPECT_TRUE(is_plain_directory_name(name)) << name;
  for (std::string_view name : {"", ".", "..", "a.b", "a/b", "a\\b", "/x", "a\nrestored b", "\t", "a\x7f"})
    EXPECT_FALSE(is_plain_directory_name(name)) << name;
  EXPECT_FALSE(is_plain_directory_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tarnivel
