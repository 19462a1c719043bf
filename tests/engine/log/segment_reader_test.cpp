/*
 * Walks a log file through windows of several sizes and compares each answer with what read_frame
 * gives for the same bytes held in memory. The next offset comes from read_frame, so a wrong
 * answer from the reader cannot lead the walk astray. At each whole record the reader is asked for
 * the frame, then for the header alone, whose result is what body_pieces needs to deliver the
 * body.
 */
#include "engine/log/segment_reader.h"

#include <gtest/gtest.h>

#include "engine/log/log_test_support.h"

namespace tarnivel::segment_reader_test {
namespace {

using log_test::spit;

// Gives two 32-bit numbers as eight bytes, low byte first: lengths(100, 2) is 64 00 00 00 02 00 00
// 00 in hex.
std::string lengths(std::uint32_t total, std::uint32_t header_length) {
  std::string out;
  for (std::uint32_t v : {total, header_length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Records shorter and longer than the window, then an end: the walk through a small
// window answers at every step what read_frame answers on the whole file.
TEST(SegmentReader, WalksAsReadFrameOnTheWholeFile) {
  std::string records;
  // The 200-byte body is longer than the windows of 8, 16 and 50 bytes, while 4096 is longer than
  // any body here.
  for (std::size_t size : {0u, 3u, 40u, 5u, 200u, 1u, 64u, 63u}) append_frame(records, "{\"h\":1}", std::string(size, 'b'));
  struct Case {
    const char* name;
    std::string tail;
  };
  // The torn record claims 100 bytes and only six follow its lengths; the damaged one claims a
  // header of 9 bytes within a total of 3.
  const std::vector<Case> cases{
      {"records alone", ""},
      {"a torn lengths field", std::string(5, '\x01')},
      {"a torn record", lengths(100, 2) + "{}[1,2"},
      {"a damaged record", lengths(3, 9) + "abc"},
      {"a record up to the file's end", lengths(8, 2) + "{}[]"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string bytes = records + c.tail;
    spit(dir / "2026-03.log", bytes);
    for (std::uint64_t window : {8u, 16u, 50u, 4096u}) {
      auto reader = SegmentReader::open(dir / "2026-03.log", window);
      ASSERT_TRUE(reader) << reader.error();
      EXPECT_EQ(reader->size(), bytes.size());
      std::uint64_t p = 0;
      std::size_t steps = 0;
      while (p < bytes.size()) {
        const Frame expected = read_frame(bytes, p);
        auto got = reader->frame_at(p);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, expected.status) << c.name << " at " << p << " window " << window;
        EXPECT_EQ(got->total, expected.total) << c.name << " at " << p;
        // A record that is not whole ends the walk, and header_at must reach the same verdict as
        // frame_at.
        if (expected.status != FrameStatus::Whole) {
          auto head = reader->header_at(p);
          ASSERT_TRUE(head) << head.error();
          EXPECT_EQ(head->status, expected.status) << c.name << " at " << p << " window " << window;
          break;
        }
        EXPECT_EQ(got->header, expected.header) << c.name << " at " << p;
        EXPECT_EQ(got->body, expected.body) << c.name << " at " << p;
        EXPECT_EQ(got->next, expected.next) << c.name << " at " << p;
        // Asked before any further call on the reader; the span runs from the record's first byte
        // to the start of the next record.
        EXPECT_EQ(reader->frame_bytes(), std::string_view(bytes).substr(p, expected.next - p));
        auto head = reader->header_at(p);
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(head->status, FrameStatus::Whole) << c.name << " at " << p;
        EXPECT_EQ(head->header, expected.header) << c.name << " at " << p;
        EXPECT_EQ(head->body, "") << c.name << " at " << p;
        EXPECT_EQ(head->next, expected.next) << c.name << " at " << p;
        std::string pieces;
        auto read = reader->body_pieces(p, *head, [&](std::string_view piece) {
          EXPECT_LE(piece.size(), std::max<std::uint64_t>(window, 8)) << c.name << " at " << p;
          pieces.append(piece);
        });
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(pieces, expected.body) << c.name << " at " << p << " window " << window;
        p = expected.next;
        ++steps;
      }
      // Eight records precede every tail, so fewer steps would mean that the walk never reached
      // it.
      EXPECT_GE(steps, 8u) << c.name;
      // Back to an earlier record, and past the end.
      auto first = reader->frame_at(0);
      ASSERT_TRUE(first);
      EXPECT_EQ(first->body, "");
      auto past = reader->frame_at(bytes.size() + 1);
      ASSERT_TRUE(past);
      EXPECT_EQ(past->status, FrameStatus::Torn);
    }
  }
}

TEST(SegmentReader, AMissingFileIsNamed) {
  ScratchDir dir;
  auto reader = SegmentReader::open(dir / "2026-03.log");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), dir / "2026-03.log" + ": No such file or directory");
}

}  // namespace
}  // namespace tarnivel::segment_reader_test
