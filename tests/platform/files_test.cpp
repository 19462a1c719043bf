/*
 * Exercises the file helpers on real files: whole-file replacement, reads and writes at a
 * position, reading a file that may be absent, and listing directories. Each test works in a
 * directory it asks for itself, so none relies on files of another. Failures are compared with the
 * system's own error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/files.h"
#include "platform/test_dir.h"

namespace tarnivel::files_test {
namespace {

std::string temp_dir() { return make_test_dir("files"); }

TEST(Files, WriteDurablyReplacesWholeFiles) {
  std::string dir = temp_dir();
  std::string p = join_path(dir, "a");
  ASSERT_TRUE(write_file_durably(p, "one"));
  ASSERT_TRUE(write_file_durably(p, "second"));
  EXPECT_EQ(read_file(p).value(), "second");
  // A leftover temporary would also show up in the listing below.
  EXPECT_FALSE(path_exists(p + ".tmp"));
  EXPECT_EQ(list_directory(dir).value(), std::vector<std::string>{"a"});
}

TEST(Files, PositionedReadsAndWrites) {
  std::string dir = temp_dir();
  auto f = File::create_new(join_path(dir, "b"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_at(4, "data"));
  // Four bytes written at offset 4 make 8; the skipped first four count too.
  EXPECT_EQ(f->size().value(), 8u);
  std::uint8_t buf[4];
  ASSERT_TRUE(f->read_at(4, buf));
  EXPECT_EQ(std::string(buf, buf + 4), "data");
  // Offset 6 plus 4 bytes would end at 10, past the 8 there are, so a short read is an error.
  EXPECT_FALSE(f->read_at(6, buf));
  EXPECT_FALSE(File::create_new(join_path(dir, "b")));
  EXPECT_EQ(File::open_read(join_path(dir, "none")).error(), "No such file or directory");
}

// Absent is none; anything else that stops the read is an error, never taken for absent.
TEST(Files, ReadIfPresentTellsAbsentFromUnreadable) {
  std::string dir = temp_dir();
  EXPECT_EQ(read_file_if_present(join_path(dir, "none")).value(), std::nullopt);
  ASSERT_TRUE(write_file_durably(join_path(dir, "a"), "bytes"));
  EXPECT_EQ(read_file_if_present(join_path(dir, "a")).value(), std::optional<std::string>("bytes"));
  auto directory = read_file_if_present(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory");
  // "a" is a regular file, so the path cannot be walked.
  auto through_a_file = read_file_if_present(join_path(dir, "a/b"));
  ASSERT_FALSE(through_a_file);
  EXPECT_EQ(through_a_file.error(), "Not a directory");
}

TEST(Files, ListedEntriesAreTheNames) {
  std::string dir = temp_dir();
  for (const char* name : {"b", "a", "c"}) ASSERT_TRUE(write_file_durably(join_path(dir, name), "x"));
  auto listed = list_directory_entries(dir);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const ListedEntry& entry : *listed) {
    ASSERT_TRUE(entry);
    names.push_back(*entry);
  }
  // Sorted first, because a directory promises no order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list_directory_entries(join_path(dir, "none")).error(), "No such file or directory");
}

}  // namespace
}  // namespace tarnivel
