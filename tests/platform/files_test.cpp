#include <gtest/gtest.h>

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
  EXPECT_FALSE(path_exists(p + ".tmp"));
  EXPECT_EQ(list_directory(dir).value(), std::vector<std::string>{"a"});
}

TEST(Files, PositionedReadsAndWrites) {
  std::string dir = temp_dir();
  auto f = File::create_new(join_path(dir, "b"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_at(4, "data"));
  EXPECT_EQ(f->size().value(), 8u);
  std::uint8_t buf[4];
  ASSERT_TRUE(f->read_at(4, buf));
  EXPECT_EQ(std::string(buf, buf + 4), "data");
  EXPECT_FALSE(f->read_at(6, buf));
  EXPECT_FALSE(File::create_new(join_path(dir, "b")));
  EXPECT_EQ(File::open_read(join_path(dir, "none")).error(), "No such file or directory");
}

}  // namespace
}  // namespace tarnivel
