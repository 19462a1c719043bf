#include "engine/log/log_rewrites.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/log/log_test_support.h"
#include "platform/simulated_disk.h"

namespace tarnivel::log_rewrites_test {
namespace {

using namespace log_test;

// A segment of three records, bodies "[1111]", "[2222]", "[3333]"; the rewrite of the
// second to "[0000]".
struct Segment {
  ScratchDir dir;
  std::string path = dir / "2026-03.log";
  std::string before;
  BodyRewrite second;

  Segment() {
    for (std::uint64_t tx = 1; tx <= 3; ++tx) {
      RecordHeader h = make_header(tx, micros_2026(3, 1));
      h.hash = std::string(64, 'a');
      const std::uint64_t at = before.size();
      const std::string header = serialize_header(h);
      append_frame(before, header, "[" + std::string(4, static_cast<char>('0' + tx)) + "]");
      if (tx == 2) second = {{2026, 3, at}, 2, at + 8 + header.size(), "[0000]"};
    }
    spit(path, before);
  }
  std::string after() const {
    std::string out = before;
    out.replace(second.body_offset, 6, "[0000]");
    return out;
  }
};

TEST(LogRewrites, WritesTheBodiesAndLeavesNoFile) {
  Segment s;
  ASSERT_TRUE(rewrite_bodies(s.dir.path, {s.second}));
  EXPECT_EQ(slurp(s.path), s.after());
  EXPECT_FALSE(path_exists(s.dir / "rewrites"));
  EXPECT_TRUE(finish_rewrites(s.dir.path)) << "nothing to finish";
  EXPECT_EQ(slurp(s.path), s.after());
}

// The bodies are durable in the file before a segment is touched: an overwrite that
// fails (or that a crash cuts short) is finished by the next opening.
TEST(LogRewrites, AFileLeftBehindIsFinishedLater) {
  Segment s;
  {
    SimulatedDisk disk(s.dir.path);
    disk.fail_changes([](const FileChange& change, const std::string& path) {
      return change.kind == FileChange::Kind::Write && path.ends_with(".log") ? EIO : 0;
    });
    auto failed = rewrite_bodies(s.dir.path, {s.second});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), s.path + ": " + errno_text(EIO));
    EXPECT_TRUE(disk.cut().has("rewrites")) << "flushed before the segment was touched";
  }
  EXPECT_EQ(slurp(s.path), s.before);
  ASSERT_TRUE(finish_rewrites(s.dir.path));
  EXPECT_EQ(slurp(s.path), s.after());
  EXPECT_FALSE(path_exists(s.dir / "rewrites"));
}

// What a left file must not do: write a body cut short, or one over a record that is
// no longer the one it was made for.
TEST(LogRewrites, AFileCutShortOrOutOfPlaceChangesNoSegment) {
  struct Case {
    std::string name;
    std::function<void(Segment&)> spoil;
  };
  const std::vector<Case> cases = {
      {"cut short", [](Segment& s) { spit(s.dir / "rewrites", slurp(s.dir / "rewrites").substr(0, 40)); }},
      {"one byte changed",
       [](Segment& s) {
         std::string bytes = slurp(s.dir / "rewrites");
         bytes[12] ^= 1;
         spit(s.dir / "rewrites", bytes);
       }},
      {"the log rewritten since", [](Segment& s) { spit(s.path, s.before = std::string(s.before.size(), 'z')); }},
  };
  for (const Case& c : cases) {
    Segment s;
    {
      SimulatedDisk disk(s.dir.path);
      disk.fail_changes([](const FileChange& change, const std::string& path) {
        return change.kind == FileChange::Kind::Write && path.ends_with(".log") ? EIO : 0;
      });
      ASSERT_FALSE(rewrite_bodies(s.dir.path, {s.second}));
    }
    c.spoil(s);
    ASSERT_TRUE(finish_rewrites(s.dir.path)) << c.name;
    EXPECT_EQ(slurp(s.path), s.before) << c.name;
    EXPECT_FALSE(path_exists(s.dir / "rewrites")) << c.name;
  }
}

}  // namespace
}  // namespace tarnivel::log_rewrites_test
