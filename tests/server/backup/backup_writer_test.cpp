/*
 * Checks how a running engine is copied into a backup directory named after the time, and how
 * backups are listed and measured afterwards. A backup is built under a name ending in \".part\"
 * and renamed once it is complete, so an unfinished copy can be told from a finished one.
 * Attachments that the previous backup already has are hard-linked to it, not copied again. The
 * chain of the copied log is verified before the backup counts. The caller passes the time as a
 * function, which lets the tests fix the stamps.
 */
#include "server/backup/backup_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <boost/json.hpp>

#include "engine/db/attachments.h"
#include "engine/log/log_segments.h"
#include "engine/log/log_verify.h"
#include "server/administrations/open_server.h"
#include "server/startup/startup_test_support.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel::backup_writer_test {
namespace {

using namespace startup_test;

// Dereferences without a check, so the text must be a valid timestamp.
std::int64_t at_of(std::string_view text) { return *parse_timestamp(text); }

TEST(BackupStamp, DropsThePunctuationAndAWholeSecondsFraction) {
  struct Case {
    std::int64_t at;
    std::string stamp;
  };
  // The fraction is written with six digits, so .25 becomes .250000, and is left out when it is
  // zero. The fixed width keeps stamps with a fraction in order of time when sorted as text.
  const Case cases[] = {
      {at_of("2026-03-15T02:15:00.25Z"), "20260315T021500.250000Z"},
      {at_of("2026-03-15T02:15:00Z"), "20260315T021500Z"},
      {at_of("2026-12-31T23:59:59.000001Z"), "20261231T235959.000001Z"},
      {0, "19700101T000000Z"},
      {-5, "19700101T000000Z"},  // a clock before 1970 counts as 0
  };
  for (const Case& c : cases) EXPECT_EQ(backup_stamp(c.at), c.stamp) << c.at;
  // Within one second the whole-second stamp sorts last: "." comes before "Z".
  EXPECT_LT(backup_stamp(at_of("2026-03-15T02:15:00.5Z")), backup_stamp(at_of("2026-03-15T02:15:00Z")));
}

TEST(BackupJson, TwoSpacesPerLevelAndNoLineFeedAtTheEnd) {
  boost::json::object description;
  description["of"] = "administration";
  description["name"] = "Bakker \"&\" zn";
  description["version"] = boost::json::array{1, 0};
  // An empty array stays on its line as [], whereas the version array is spread over a line per
  // element.
  description["empty"] = boost::json::array{};
  description["tx"] = 17;
  EXPECT_EQ(pretty_json(description),
            "{\n"
            "  \"of\": \"administration\",\n"
            "  \"name\": \"Bakker \\\"&\\\" zn\",\n"
            "  \"version\": [\n"
            "    1,\n"
            "    0\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"tx\": 17\n"
            "}");
}

// An installed server with one open administration to back up. The members are destroyed in
// reverse order, so the engine handle goes before the state it came from.
struct Engines {
  Engines() : dir(join_path(make_test_dir("backup-writer"), "srv")) {
    lay_out_installed(dir);
    state = open_installed(dir);
    auto opened = open_administration(*state, "1");
    EXPECT_TRUE(opened);
    engine = *opened;
  }
  // An attachment file committed under its hash by a row that names it.
  std::string attach(std::string_view bytes) {
    // The bytes are written as a pending file first, and the row that names their hash is inserted
    // after that; the row is what commits the file.
    auto digest = write_pending_attachment(*engine, bytes);
    EXPECT_TRUE(digest) << digest.error();
    std::string hash = to_hex(std::span<const std::uint8_t>(*digest));
    insert_row(*engine, "attachment",
               {{"hash", Value::Checked{hash}}, {"name", Value::Text{"a.txt"}}, {"size", Value::Integer{1}},
                {"media_type", Value::Checked{"text/plain"}}});
    return hash;
  }
  std::string dir;
  std::shared_ptr<ServerTables> state;
  std::shared_ptr<Engine> engine;
};

// Two paths with the same inode number on one file system are hard links to one file, which is how
// the tests tell a link from a copy.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(WriteBackup, FirstCopiesEverythingTheNextLinksUnchangedAttachments) {
  Engines e;
  const std::string first_file = e.attach("first file");
  const std::string base = join_path(e.dir, "elsewhere/backups/1");  // missing: made with its parents

  // What backups cut short left under ".part", with a backup.json or without, goes
  // before the next backup into the base; it is never the previous backup.
  ASSERT_TRUE(make_directories(join_path(base, "20990101T000000Z.part/attachments")));
  // The leftover holds wrong bytes under the hash of the real attachment, and its stamp of 2099
  // sorts after the new backup. Were it taken for the previous backup, the new one would link to
  // \"stale\" and the contents check below would fail.
  ASSERT_TRUE(write_file_durably(join_path(base, "20990101T000000Z.part/attachments/" + first_file), "stale"));
  ASSERT_TRUE(make_directories(join_path(base, "20990102T000000Z.part")));
  ASSERT_TRUE(write_file_durably(join_path(base, "20990102T000000Z.part/backup.json"), "{}"));

  boost::json::object description;
  description["of"] = "administration";
  description["directory"] = "1";
  auto first = write_backup(*e.engine, base, description, [] { return at_of("2026-03-15T02:15:00Z"); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->directory, join_path(base, "20260315T021500Z"));
  EXPECT_FALSE(path_exists(first->directory + ".part"));
  EXPECT_EQ(read_file(join_path(first->directory, "attachments/" + first_file)).value_or(""), "first file");
  EXPECT_FALSE(path_exists(join_path(base, "20990101T000000Z.part")));
  EXPECT_FALSE(path_exists(join_path(base, "20990102T000000Z.part")));
  struct stat st {};
  ASSERT_EQ(::stat(first->directory.c_str(), &st), 0);
  // A backup holds the whole administration, so only the owner of the directory may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // backup.json: the caller's members, then tx, at and code.
  auto json = read_file(join_path(first->directory, "backup.json"));
  ASSERT_TRUE(json);
  // Compared as exact text, since the order of the members and the missing line feed at the end
  // are part of the format.
  EXPECT_EQ(*json, "{\n  \"of\": \"administration\",\n  \"directory\": \"1\",\n  \"tx\": " + std::to_string(first->tx) +
                       ",\n  \"at\": \"2026-03-15T02:15:00Z\",\n  \"code\": \"0.1.0\"\n}");
  EXPECT_EQ(list_backups(base).value_or(std::vector<std::string>{}), std::vector<std::string>{"20260315T021500Z"});

  // The copy is an engine of its own whose chain holds.
  EXPECT_EQ(verify_log(join_path(first->directory, "log")).value_or(false), true);
  EXPECT_GT(directory_size(first->directory), 0u);

  const std::string second_file = e.attach("second file");
  // The half second shows up in the directory name as .500000. The transaction number must have
  // grown, because another attachment was committed in between.
  auto second = write_backup(*e.engine, base, description, [] { return at_of("2026-03-16T02:15:00.5Z"); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->directory, join_path(base, "20260316T021500.500000Z"));
  EXPECT_GT(second->tx, first->tx);
  // The same inode in both backups: the unchanged file takes up its space once.
  EXPECT_EQ(inode_of(join_path(second->directory, "attachments/" + first_file)),
            inode_of(join_path(first->directory, "attachments/" + first_file)));
  // A new attachment must be a real copy. A hard link to the engine's own file would share its
  // bytes, so damage to that file would reach the backup too.
  EXPECT_NE(inode_of(join_path(second->directory, "attachments/" + second_file)),
            inode_of(join_path(e.engine->attachments_dir, second_file)));

  // A stamp that is there already is never written over.
  auto again = write_backup(*e.engine, base, description, [] { return at_of("2026-03-15T02:15:00Z"); });
  ASSERT_FALSE(again);
  // Only the path at the start of the error is checked. The first backup's backup.json must read
  // the same as before.
  EXPECT_EQ(again.error().rfind(join_path(base, "20260315T021500Z") + ": ", 0), 0u) << again.error();
  EXPECT_EQ(read_file(join_path(first->directory, "backup.json")), json);
}

// One byte of a record written long ago, changed in place under the running engine: the
// server goes on serving from its pages, and the copy a backup made of the log could
// never be restored.
TEST(WriteBackup, ALogWhoseChainNoLongerHoldsIsNotBackedUp) {
  Engines e;
  for (int i = 0; i < 20; ++i) e.attach("file " + std::to_string(i));
  const std::string base = join_path(e.dir, "backups/1");
  // A backup taken while the chain still holds must succeed, so that the refusal later can only
  // come from the changed byte.
  auto good = write_backup(*e.engine, base, {}, [] { return at_of("2026-03-15T02:15:00Z"); });
  ASSERT_TRUE(good) << good.error();

  auto segments = list_segments(e.engine->log_dir);
  ASSERT_TRUE(segments);
  ASSERT_FALSE(segments->empty());
  const std::string segment = join_path(e.engine->log_dir, segments->front() + ".log");
  auto bytes = read_file(segment);
  ASSERT_TRUE(bytes);
  // Opening for both reading and writing keeps the contents, so just one byte is replaced. XOR
  // with 0x01 flips its lowest bit, which makes it differ for certain while the length stays the
  // same.
  std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(bytes->size() / 2));
  file.put(static_cast<char>((*bytes)[bytes->size() / 2] ^ 0x01));
  file.close();
  // Checked after the close, because buffered bytes may reach the file only then and a failure
  // would show up here.
  ASSERT_TRUE(file);

  const std::string part = join_path(base, "20260316T021500Z.part");
  auto refused = write_backup(*e.engine, base, {}, [] { return at_of("2026-03-16T02:15:00Z"); });
  ASSERT_FALSE(refused);
  // The error names the \".part\" directory: the copy is what gets verified, before it is given
  // its final name.
  EXPECT_EQ(refused.error(), part + ": the chain of its log is broken");
  // The refused attempt must not be listed, and the earlier backup must be unharmed, since it
  // remains the one to restore from.
  EXPECT_EQ(list_backups(base).value_or(std::vector<std::string>{}), std::vector<std::string>{"20260315T021500Z"});
  EXPECT_EQ(verify_log(join_path(good->directory, "log")).value_or(false), true);
}

TEST(WriteBackup, BaseThatCannotBeMadeFailsWithItsPath) {
  Engines e;
  const std::string file = join_path(e.dir, "a-file");
  ASSERT_TRUE(write_file_durably(file, "x"));
  // A directory cannot be made below a regular file, and the system's reason follows the path in
  // the error. The time returned does not matter here.
  auto failed = write_backup(*e.engine, join_path(file, "below"), {}, [] { return 1; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), join_path(file, "below") + ": Not a directory");
}

TEST(ListBackups, OnlyEntriesWithABackupJsonFile) {
  const std::string base = make_test_dir("list-backups");
  ASSERT_TRUE(make_directories(join_path(base, "20260101T000000Z")));
  ASSERT_TRUE(write_file_durably(join_path(base, "20260101T000000Z/backup.json"), "{}"));
  ASSERT_TRUE(make_directories(join_path(base, "20260102T000000Z.part")));  // failed while copying
  ASSERT_TRUE(make_directories(join_path(base, "20260103T000000Z.part")));  // failed at the rename
  ASSERT_TRUE(write_file_durably(join_path(base, "20260103T000000Z.part/backup.json"), "{}"));
  ASSERT_TRUE(make_directories(join_path(base, "directory-json/backup.json")));  // not a file
  // A name that is not valid UTF-8 is left out of the list even though it holds a backup.json
  // file.
  ASSERT_TRUE(make_directories(join_path(base, "\xff\xfe")));
  ASSERT_TRUE(write_file_durably(join_path(base, "\xff\xfe/backup.json"), "{}"));
  auto names = list_backups(base);
  ASSERT_TRUE(names);
  // Sorted first, so the test does not depend on the order in which the directory is read.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"20260101T000000Z", "20260103T000000Z.part"}));
  // A missing base is a failure and not an empty list, so a caller can tell the two apart.
  EXPECT_FALSE(list_backups(join_path(base, "missing")));
}

TEST(DirectorySize, CountsFilesRecursivelyWithoutFollowingLinks) {
  const std::string dir = make_test_dir("size");
  ASSERT_TRUE(make_directories(join_path(dir, "a/b")));
  ASSERT_TRUE(write_file_durably(join_path(dir, "one"), std::string(10, 'x')));
  ASSERT_TRUE(write_file_durably(join_path(dir, "a/b/two"), std::string(32, 'x')));
  ASSERT_EQ(::link(join_path(dir, "one").c_str(), join_path(dir, "a/linked").c_str()), 0);
  ASSERT_EQ(::symlink(join_path(dir, "a").c_str(), join_path(dir, "loop").c_str()), 0);
  // The file one counts 10, a/b/two 32 and the hard link a/linked another 10, so 52 in all.
  // Following the symbolic link loop into a would add 42 more.
  EXPECT_EQ(directory_size(dir), 10u + 32u + 10u);
  // A directory that does not exist measures 0 and raises no error.
  EXPECT_EQ(directory_size(join_path(dir, "missing")), 0u);
}

}  // namespace
}  // namespace tarnivel
