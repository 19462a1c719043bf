/*
 * Exercises a SimulatedDisk that watches a scratch directory while files in it are written,
 * flushed, renamed and removed. The disk is built before the changes under test, since what it
 * finds there counts as durable. cut() without a generator gives an image of the flushed state
 * alone; given one, it also keeps a random part of the unflushed changes, so those tests draw many
 * images and judge the set. The later tests make the disk refuse changes, and count them.
 */
#include "platform/simulated_disk.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/test_dir.h"

namespace tarnivel::simulated_disk_test {
namespace {

// The placeholder keeps a missing file apart from one whose name survived without its bytes, which
// reads as an empty string.
std::string text_at(const DiskImage& image, const std::string& path) { return image.file(path).value_or("<none>"); }

// The flush covers the file's bytes alone: the new name stays unflushed until the caller syncs the
// directory, and the tests build on that gap.
IoResult write_new(const std::string& path, std::string_view bytes, bool flush) {
  auto file = File::create_new(path);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write_at(0, bytes); !w) return w;
  if (flush) return file->sync();
  return {};
}

// What a cut keeps, case by case: the bytes of a file once flushed, a name once its
// directory is flushed, both for renames, and the state as it was before the watch.
TEST(SimulatedDisk, ACutKeepsWhatWasFlushed) {
  ScratchDir dir;
  ASSERT_TRUE(write_file_durably(dir / "before", "old"));
  SimulatedDisk disk(dir.path);

  ASSERT_TRUE(write_new(dir / "unflushed", "lost", false));
  ASSERT_TRUE(write_new(dir / "flushed", "kept?", true));
  DiskImage image = disk.cut();
  EXPECT_EQ(text_at(image, "before"), "old");
  EXPECT_FALSE(image.has("unflushed")) << "its name was never flushed";
  EXPECT_FALSE(image.has("flushed")) << "the directory was not flushed";

  // One directory flush makes both names durable. The bytes synced before their name was durable
  // still count afterwards.
  ASSERT_TRUE(sync_directory(dir.path));
  image = disk.cut();
  EXPECT_EQ(text_at(image, "unflushed"), "") << "the name is durable, the bytes are not";
  EXPECT_EQ(text_at(image, "flushed"), "kept?");

  {
    auto file = File::open_write(dir / "flushed", false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_at(0, "KEPT!"));
    EXPECT_EQ(text_at(disk.cut(), "flushed"), "kept?");
    ASSERT_TRUE(file->sync_data());
  }
  EXPECT_EQ(text_at(disk.cut(), "flushed"), "KEPT!");

  ASSERT_TRUE(rename_path(dir / "flushed", dir / "renamed"));
  image = disk.cut();
  EXPECT_TRUE(image.has("flushed"));
  EXPECT_FALSE(image.has("renamed"));
  ASSERT_TRUE(sync_directory(dir.path));
  image = disk.cut();
  EXPECT_FALSE(image.has("flushed"));
  EXPECT_EQ(text_at(image, "renamed"), "KEPT!");

  ASSERT_TRUE(remove_file(dir / "before"));
  EXPECT_TRUE(disk.cut().has("before"));
  ASSERT_TRUE(sync_directory(dir.path));
  EXPECT_FALSE(disk.cut().has("before"));
}

TEST(SimulatedDisk, DirectoriesNeedTheirParentFlushed) {
  ScratchDir dir;
  SimulatedDisk disk(dir.path);
  ASSERT_TRUE(make_directory(dir / "a"));
  ASSERT_TRUE(write_new(dir / "a/f", "x", true));
  ASSERT_TRUE(sync_directory(dir / "a"));
  EXPECT_FALSE(disk.cut().has("a/f")) << "a itself is not durable";
  // Flushing the root for b carries the pending entry of a with it, and a/f then appears because
  // its own flushes were done earlier.
  ASSERT_TRUE(make_directories(dir / "b/c"));
  DiskImage image = disk.cut();
  EXPECT_TRUE(image.has("b/c")) << "make_directories flushes each parent";
  EXPECT_TRUE(image.has("a")) << "the root was flushed with b";
  EXPECT_EQ(text_at(image, "a/f"), "x");
}

TEST(SimulatedDisk, ATornCutKeepsSectorsOfUnflushedWrites) {
  ScratchDir dir;
  ASSERT_TRUE(write_file_durably(dir / "f", std::string(2048, 'a')));
  SimulatedDisk disk(dir.path);
  auto file = File::open_write(dir / "f", false);
  ASSERT_TRUE(file);
  // Four durable sectors of 512 bytes are overwritten and four more added, all unflushed.
  ASSERT_TRUE(file->write_at(0, std::string(4096, 'b')));
  std::mt19937_64 rng(7);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = text_at(disk.cut(&rng), "f");
    ASSERT_TRUE(bytes.size() == 2048 || bytes.size() == 4096) << bytes.size();
    std::string shape;
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      std::string sector = bytes.substr(at, 512);
      ASSERT_TRUE(sector == std::string(512, 'a') || sector == std::string(512, 'b') ||
                  sector == std::string(512, '\0'))
          << "a sector is whole, old, new or unwritten";
      // The first byte speaks for the sector, which the check above found uniform. The old length
      // with only its second sector rewritten gives "abaa".
      shape += sector[0] == 'a' ? 'a' : sector[0] == 'b' ? 'b' : '0';
    }
    seen.insert(shape);
  }
  // Four sectors of a or b make at most 16 short shapes, so passing 20 also takes images of the
  // new length.
  EXPECT_GT(seen.size(), 20u) << "sectors are kept independently";
  EXPECT_TRUE(seen.contains("aaaa")) << "nothing kept";
  ASSERT_TRUE(file->sync_data());
  EXPECT_EQ(text_at(disk.cut(&rng), "f"), std::string(4096, 'b'));
}

// Unflushed changes of directories are kept in the order they were made: a rename into
// another directory is in both or in neither, so a file is never lost by a cut in the
// middle of a move.
TEST(SimulatedDisk, ARenameBetweenDirectoriesIsKeptWhole) {
  ScratchDir dir;
  ASSERT_TRUE(make_directories(dir / "from"));
  ASSERT_TRUE(make_directories(dir / "to"));
  ASSERT_TRUE(write_file_durably(dir / "from/f", "bytes"));
  SimulatedDisk disk(dir.path);
  // Three names change without a directory flush: from/g appears, f moves, to/h appears. Their
  // bytes are flushed, so chance decides on the names alone.
  ASSERT_TRUE(write_new(dir / "from/g", "other", true));
  ASSERT_TRUE(rename_path(dir / "from/f", dir / "to/f"));
  ASSERT_TRUE(write_new(dir / "to/h", "later", true));
  std::mt19937_64 rng(11);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    DiskImage image = disk.cut(&rng);
    const bool from = image.has("from/f"), to = image.has("to/f");
    ASSERT_NE(from, to);
    EXPECT_TRUE(!image.has("to/h") || to) << "kept in order";
    seen.insert(std::string(from ? "from" : "to") + (image.has("from/g") ? "+g" : "") + (image.has("to/h") ? "+h" : ""));
  }
  // Keeping the first 0, 1, 2 or 3 changes gives these four results in turn. A bare "to" would
  // mean the move was kept without the earlier creation of from/g.
  EXPECT_EQ(seen, (std::set<std::string>{"from", "from+g", "to+g", "to+g+h"}));
}

TEST(SimulatedDisk, AFullDiskRefusesWhatNeedsRoomUntilRoomIsFreed) {
  ScratchDir dir;
  SimulatedDisk disk(dir.path);
  ASSERT_TRUE(write_file_durably(dir / "big", std::string(3 * 4096, 'x')));
  // Room counts from here, on top of what big already holds. The first write uses up all 4096
  // bytes.
  disk.set_room(4096);
  auto file = File::create_new(dir / "f");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_at(0, std::string(4096, 'a')));
  auto full = file->write_at(4096, "b");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), errno_text(ENOSPC));
  EXPECT_TRUE(file->write_at(100, "overwrites need no room"));
  EXPECT_EQ(file->allocate(0, 8192).error(), errno_text(ENOSPC));
  EXPECT_EQ(make_directory(dir / "d").error(), errno_text(ENOSPC));
  EXPECT_EQ(file->reserve(4096, 4096).error(), errno_text(ENOSPC));
  // This gives back 12288 bytes: the reserve below takes 8192 of them and "other" the last 4096.
  ASSERT_TRUE(remove_file(dir / "big"));
  // Room set aside past the end leaves the length, and a write there needs no more.
  EXPECT_TRUE(file->reserve(4096, 2 * 4096));
  EXPECT_EQ(file->size().value(), 4096u);
  EXPECT_TRUE(file->allocate(0, 8192));
  ASSERT_TRUE(write_file_durably(dir / "other", std::string(4096, 'y')));
  // The file holds room up to 12288, so a byte past that fails, while the next write stays within
  // the reserve.
  EXPECT_EQ(file->allocate(3 * 4096, 1).error(), errno_text(ENOSPC));
  EXPECT_TRUE(file->write_at(4096, std::string(2 * 4096, 'b')));
  disk.set_room(std::nullopt);
  EXPECT_TRUE(file->write_at(1 << 20, "anything"));
}

TEST(SimulatedDisk, ChosenChangesFail) {
  ScratchDir dir;
  SimulatedDisk disk(dir.path);
  // The callback returns an error number to fail a change, or 0 to let it through. Creating pages
  // passes, as only writes are matched.
  disk.fail_changes([](const FileChange& change, const std::string& path) {
    return change.kind == FileChange::Kind::Write && path.ends_with("/pages") ? EIO : 0;
  });
  auto pages = File::create_new(dir / "pages");
  auto log = File::create_new(dir / "log");
  ASSERT_TRUE(pages && log);
  EXPECT_EQ(pages->write_at(0, "x").error(), errno_text(EIO));
  EXPECT_TRUE(log->write_at(0, "x"));
  disk.fail_changes({});
  EXPECT_TRUE(pages->write_at(0, "x"));
}

TEST(SimulatedDisk, CountsChangesAndWritesImagesOut) {
  ScratchDir dir;
  ScratchDir out;
  SimulatedDisk disk(dir.path);
  std::vector<std::uint64_t> told;
  disk.on_change([&](std::uint64_t n) { told.push_back(n); });
  ASSERT_TRUE(make_directories(dir / "a"));
  ASSERT_TRUE(write_file_durably(dir / "a/f", "bytes"));
  // mkdir, flush; create, write, flush, rename, flush
  EXPECT_EQ(told, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(disk.changes(), 7u);
  // told is captured by reference and, declared after disk, is destroyed before it, so the
  // callback is dropped first.
  disk.on_change({});
  ASSERT_TRUE(disk.cut().write_to(out / "image"));
  EXPECT_EQ(read_file(out / "image/a/f").value(), "bytes");
}

}  // namespace
}  // namespace tarnivel::simulated_disk_test
