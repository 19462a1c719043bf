/*
 * Exercises the monthly segment files: how a time maps to a segment name and back, how a directory
 * is listed, how records are appended and read by position, and how the digests of zeroed bodies
 * are gathered. The append tests build a LogState with fresh_state, call append_transaction and
 * check the result against the state's fields and the files. A small record is only handed to
 * state.flusher, so write_handed_over (or the helper written) has to run before its bytes are
 * looked for in the file; a body of several pieces reaches the file during the append itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "crypto/sha256.h"
#include "engine/log/log_segments.h"
#include "engine/log/log_test_support.h"
#include "types/json_writer.h"

namespace tarnivel::log_segments_test {
namespace {

using log_test::make_header;
using log_test::micros_2026;

// segment_name pads the year to four digits and the month to two, but never cuts a longer year.
// parse_segment_name is looser: it takes unpadded numbers too, so a name it accepts need not be
// one that segment_name would produce.
TEST(LogSegmentsNames, MonthsNamesAndTheirReading) {
  EXPECT_EQ(segment_name(2026, 3), "2026-03");
  EXPECT_EQ(segment_name(7, 12), "0007-12");
  EXPECT_EQ(segment_name(12345, 1), "12345-01");

  struct Case {
    std::int64_t at;
    std::int64_t year;
    unsigned month;
  };
  const std::int64_t day = 86'400'000'000;
  // Times before 1970 must round down to the day: -1 is the last microsecond of December 1969,
  // while a division that truncates toward zero would put it in January 1970. The other rows sit
  // on both sides of a month's or year's edge, such as the last microsecond of February 2026 and
  // the first of March.
  for (Case c : std::vector<Case>{{0, 1970, 1},
                                  {-1, 1969, 12},
                                  {-day, 1969, 12},
                                  {micros_2026(3, 1) - 1, 2026, 2},
                                  {micros_2026(3, 1), 2026, 3},
                                  {micros_2026(12, 31) + day - 1, 2026, 12},
                                  {micros_2026(12, 31) + day, 2027, 1},
                                  {11'017 * day, 2000, 3},  // 2000-03-01, after a leap day
                                  {11'016 * day, 2000, 2},
                                  {-719'468 * day, 0, 3}}) {
    auto [y, m] = month_of_micros(c.at);
    EXPECT_EQ(y, c.year) << c.at;
    EXPECT_EQ(m, c.month) << c.at;
  }

  using YM = std::pair<std::uint16_t, std::uint8_t>;
  // The bounds come from the result types, a 16-bit year and an 8-bit month: "65535-255" is the
  // largest pair that fits, and "65536-01" and "2026-256" below are refused rather than wrapped.
  EXPECT_EQ(parse_segment_name("2026-03"), YM(2026, 3));
  EXPECT_EQ(parse_segment_name("2026-3"), YM(2026, 3));
  EXPECT_EQ(parse_segment_name("0-0"), YM(0, 0));
  EXPECT_EQ(parse_segment_name("65535-255"), YM(65535, 255));
  EXPECT_EQ(parse_segment_name("2026-99"), YM(2026, 99));  // the month's range is not checked
  // What is left must be digits, one dash, digits. A sign, a space, a hex prefix, a second dash or
  // an empty half makes the whole name unreadable.
  for (std::string bad : {"65536-01", "2026-256", "notes", "2026", "-03", "2026-", "2026-03-01", "+2026-03",
                          "2026--3", " 2026-03", "2026-0x3"})
    EXPECT_FALSE(parse_segment_name(bad).has_value()) << bad;
}

// An entry counts by its ending alone: ".log" yields the empty name, "log" has no dot and is left
// out, and "notes" is listed although it names no month.
TEST(LogSegmentsList, ListsEveryDotLogEntrySorted) {
  ScratchDir dir;
  for (std::string name : {"2026-04.log", "2026-03.log", "notes.log", "readme.txt", "log", ".log"})
    log_test::spit(dir / name, "");
  // A directory that ends in ".log" is listed like a file, so a name in the list is no proof that
  // it can be read as a segment.
  ASSERT_EQ(::mkdir((dir / "x.log").c_str(), 0755), 0);
  auto names = list_segments(dir.path);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"", "2026-03", "2026-04", "notes", "x"}));
  // A missing directory is an error and not an empty list. fresh_state drops that error and starts
  // with no segments.
  auto missing = list_segments(dir / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(LogSegmentsAppend, WritesChainedRecordsIntoMonthlySegments) {
  ScratchDir dir;
  LogState state = log_test::fresh_state(dir.path);
  RecordHeader h1 = make_header(1, micros_2026(3, 15), 7);
  auto e1 = append_transaction(state, h1, {Op::Delete{0, 1, 0}});
  ASSERT_TRUE(e1.has_value()) << e1.error();
  std::string body1 = R"([{"Delete":{"table":0,"id":1,"prev":0}}])";
  // The first record chains from a value-initialised ChainValue, and a header without an employee
  // enters the hash as employee 0.
  ChainValue c1 = chain_hash(ChainValue{}, 7, 0, body1);
  EXPECT_EQ(*e1, (UnappliedEntry{c1, 0, 2026, 3, 1}));
  // append_transaction takes the header by reference and fills in its hash, which is why h1 can be
  // compared with the stored header further down.
  EXPECT_EQ(h1.hash, to_hex(c1));

  std::string seg = log_test::written(state, dir / "2026-03.log");
  Frame f = read_frame(seg, 0);
  ASSERT_EQ(f.status, FrameStatus::Whole);
  EXPECT_EQ(f.body, body1);
  EXPECT_EQ(f.header, serialize_header(h1));
  EXPECT_EQ(f.next, seg.size());

  // A later month starts a new segment, so the offset goes back to 0, but the chain does not
  // restart: c1 from March is the previous value of April's first record.
  RecordHeader h2 = make_header(2, micros_2026(4, 1), 8, 3);
  h2.reason = "tidy";
  auto e2 = append_transaction(state, h2, {});
  ASSERT_TRUE(e2.has_value());
  EXPECT_EQ(*e2, (UnappliedEntry{chain_hash(c1, 8, 3, "[]"), 0, 2026, 4, 2}));
  // Dated in March after April began: the newest segment takes it.
  RecordHeader h3 = make_header(3, micros_2026(3, 31), 7);
  auto e3 = append_transaction(state, h3, {Op::Put{1, 2, std::nullopt, {Value(Value::Integer{5})}}});
  ASSERT_TRUE(e3.has_value());
  EXPECT_EQ(e3->year, 2026);
  EXPECT_EQ(e3->month, 4);
  EXPECT_EQ(log_test::slurp(dir / "2026-03.log"), seg);

  EXPECT_EQ(state.segments, (std::vector<std::string>{"2026-03", "2026-04"}));
  EXPECT_EQ(state.last_tx, 3u);
  EXPECT_EQ(state.last_chain, e3->chain);
  EXPECT_EQ(state.unapplied, (std::vector<UnappliedEntry>{*e1, *e2, *e3}));
  // Records 2 and 3 are still with the flusher here; read_transaction_at goes to the files and
  // would not find them without this call.
  ASSERT_TRUE(state.flusher->write_handed_over().has_value());

  for (auto [entry, header] : {std::pair{*e1, h1}, {*e2, h2}, {*e3, h3}}) {
    auto t = read_transaction_at(dir.path, entry.position());
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->header, header);
  }
  auto t3 = read_transaction_at(dir.path, e3->position());
  ASSERT_TRUE(t3.has_value());
  EXPECT_EQ(t3->ops, (std::vector<Op>{Op::Put{1, 2, std::nullopt, {Value(Value::Integer{5})}}}));
  // The length covers the whole frame, length fields included. Record 2 starts at offset 0 of
  // April, so its length is exactly the offset of record 3.
  EXPECT_EQ(record_length_at(dir.path, e2->position()), e3->offset);

  // A state that lists an older segment keeps appending to the newest one.
  LogState reopened = log_test::fresh_state(dir.path);
  // fresh_state fills in only the directory and the segment names. The last transaction and chain
  // value have to be set by hand, or record 4 would chain from the initial value.
  reopened.last_tx = 3;
  reopened.last_chain = e3->chain;
  RecordHeader h4 = make_header(4, micros_2026(2, 1));
  auto e4 = append_transaction(reopened, h4, {});
  ASSERT_TRUE(e4.has_value());
  EXPECT_EQ(e4->month, 4);
  EXPECT_EQ(e4->offset, record_length_at(dir.path, e3->position()).value() + e3->offset);
}

// Year 0 begins at -62'167'219'200 seconds, so the first time falls about a year before it; the
// second is the first microsecond past year 9999.
TEST(LogSegmentsAppend, RefusesTimesOutsideFourDigitYears) {
  ScratchDir dir;
  LogState state = log_test::fresh_state(dir.path);
  RecordHeader h = make_header(1, -62'200'000'000'000'000);  // before year 0
  auto e = append_transaction(state, h, {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "the time of transaction 1 lies outside the years 0 to 9999");
  h.at = 253'402'300'800'000'000;  // 10000-01-01
  EXPECT_FALSE(append_transaction(state, h, {}).has_value());
  // The refusal comes before any change: the transaction number is not used up and no segment file
  // has been created.
  EXPECT_EQ(state.last_tx, 0u);
  EXPECT_TRUE(list_segments(dir.path)->empty());
}

TEST(LogSegmentsRead, RefusesDamagedFramesAndUnreadableRecords) {
  ScratchDir dir;
  std::string good;
  append_frame(good, serialize_header(make_header(1, 0)), "[]");
  // A frame is a 4-byte total, a 4-byte header length, then header and body, the lengths
  // little-endian. The total counts the header length field, so 3 is too small for any frame. The
  // size 11 is passed because the literal holds zero bytes, at the first of which a plain
  // conversion would stop.
  std::string total3("\x03\0\0\0\0\0\0\0xyz", 11);
  // The total of 5 leaves one byte after the header length field, yet the header claims 9.
  std::string hl_too_long("\x05\0\0\0\x09\0\0\0x", 9);
  std::string bad_body;
  append_frame(bad_body, serialize_header(make_header(2, 0)), "[1]");
  std::string bad_header;
  append_frame(bad_header, "{", "[]");
  std::string seg = good + total3 + hl_too_long + bad_body + bad_header;
  log_test::spit(dir / "1970-01.log", seg);

  // Each read starts at the given offset and does not walk the frames before it, so the damaged
  // ones do not hide those that follow.
  auto at = [&](std::uint64_t offset) { return read_transaction_at(dir.path, {1970, 1, offset}); };
  ASSERT_TRUE(at(0).has_value());
  std::uint64_t p = good.size();
  EXPECT_EQ(at(p).error(), "a damaged record");
  p += total3.size();
  EXPECT_EQ(at(p).error(), "a damaged record");
  p += hl_too_long.size();
  // This frame is whole and its header reads; the error comes from the body "[1]", and its column
  // counts within the body, not the file.
  EXPECT_EQ(at(p).error(), "invalid type: integer `1`, expected enum Op at line 1 column 2");
  p += bad_body.size();
  EXPECT_EQ(at(p).error().rfind("EOF while parsing", 0), 0u) << at(p).error();
  // Nothing is left at the first offset and three bytes at the second, too few for the length
  // fields. Both count as the end of the file, not as damage.
  EXPECT_EQ(at(seg.size()).error(), "unexpected end of file");
  EXPECT_EQ(at(seg.size() - 3).error(), "unexpected end of file");
  EXPECT_EQ(read_transaction_at(dir.path, {1970, 2, 0}).error(), "No such file or directory");
}

// The file-size limit makes a write fail part way, like a full disk.
struct FileSizeLimit {
  rlimit old{};
  void (*old_handler)(int) = nullptr;
  // Both settings hold for the whole process, so the old ones are kept for the destructor. SIGXFSZ
  // has to be ignored, since by default it ends the process; ignored, the write fails with EFBIG
  // instead.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
};

// A body larger than a piece is written while it is appended (a smaller record is handed
// to the flusher, whose failed write stops the log: log_flush_test).
TEST(LogSegmentsAppend, AFailedWriteLeavesSegmentAndStateAsTheyWere) {
  ScratchDir dir;
  LogState state = log_test::fresh_state(dir.path);
  RecordHeader h1 = make_header(1, micros_2026(3, 1));
  ASSERT_TRUE(append_transaction(state, h1, {}).has_value());
  // Record 1 must be in the file before the limit is set, because the limit is counted from this
  // size.
  std::string before = log_test::written(state, dir / "2026-03.log");
  ChainValue chain = state.last_chain;

  RecordHeader h2 = make_header(2, micros_2026(3, 2));
  std::vector<Op> big = {Op::Put{0, 1, std::nullopt, {Value(Value::Text{std::string(std::size_t{3} << 20, 'x')})}}};
  {
    // 100 bytes of room against a body of 3 MiB: the record's start may reach the file before the
    // write fails, so the append has to cut the segment back.
    FileSizeLimit limit(before.size() + 100);
    auto e = append_transaction(state, h2, big);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), "File too large");
  }
  EXPECT_EQ(log_test::slurp(dir / "2026-03.log"), before);
  EXPECT_EQ(state.last_tx, 1u);
  EXPECT_EQ(state.last_chain, chain);
  EXPECT_EQ(state.unapplied.size(), 1u);
  // Cutting back worked, so the log stays open. The retry below gets the same transaction number
  // and the same offset.
  EXPECT_FALSE(state.closed_because.has_value());

  // The log goes on where it stood.
  h2 = make_header(2, micros_2026(3, 2));
  auto e2 = append_transaction(state, h2, big);
  ASSERT_TRUE(e2.has_value()) << e2.error();
  EXPECT_EQ(e2->offset, before.size());
}

TEST(LogSegmentsAppend, ClosesTheLogWhenAFailedRecordCannotBeCutBack) {
  ScratchDir dir;
  LogState state = log_test::fresh_state(dir.path);
  RecordHeader h1 = make_header(1, micros_2026(3, 1));
  ASSERT_TRUE(append_transaction(state, h1, {}).has_value());
  std::string before = log_test::written(state, dir / "2026-03.log");
  // A handle that can neither write nor set the length stands in for a failing device.
  state.open_segment = std::make_shared<const File>(std::move(*File::open_read(dir / "2026-03.log")));

  RecordHeader h2 = make_header(2, micros_2026(3, 2));
  std::vector<Op> big = {Op::Put{0, 1, std::nullopt, {Value(Value::Text{std::string(std::size_t{3} << 20, 'x')})}}};
  // The read-only handle fails the write and then the cut as well. With the segment's end no
  // longer certain, the state closes itself and drops the handle.
  auto e = append_transaction(state, h2, big);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Bad file descriptor");
  ASSERT_TRUE(state.closed_because.has_value());
  EXPECT_EQ(state.open_segment, nullptr);

  // The number is 2 again because the failed record did not count. This record is small and would
  // only go to the flusher, so the refusal does not depend on size.
  RecordHeader h3 = make_header(2, micros_2026(3, 3));
  auto refused = append_transaction(state, h3, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "the log takes no more records until the engine is opened again (Bad file descriptor)");
  EXPECT_EQ(log_test::slurp(dir / "2026-03.log"), before);
  EXPECT_EQ(state.last_tx, 1u);
}

// A body of several pieces (each about 1 MiB) is written as the body whole would be:
// the same bytes, the chain value over them, a record the log reads back and verifies.
TEST(LogSegmentsAppend, ABodyWrittenInPiecesIsTheBodyWrittenWhole) {
  ScratchDir dir;
  LogState state = log_test::fresh_state(dir.path);
  RecordHeader h1 = make_header(1, micros_2026(3, 1));
  ASSERT_TRUE(append_transaction(state, h1, {Op::Delete{0, 1, 0}}).has_value());
  const std::uint64_t start = log_test::written(state, dir / "2026-03.log").size();
  const ChainValue previous = state.last_chain;

  // 2500 texts of 1000 to 1006 characters come to about 2.5 MB before the JSON around them.
  // Lengths, letters and prev vary, so bytes lost, doubled or swapped between pieces would show.
  std::vector<Op> ops;
  for (std::uint64_t id = 1; id <= 2500; ++id)
    ops.push_back(Op::Put{2, id, id % 3 ? std::optional<std::uint64_t>(1) : std::nullopt,
                          {Value(Value::Text{std::string(1000 + id % 7, 'a' + id % 26)}), Value(Value::Integer{-7})}});
  ops.push_back(Op::Zeroed{1, std::string(64, 'c')});
  const std::string whole = serialize_body(ops);
  // Guards the test's premise: a body that fitted one piece would pass without any joining of
  // pieces.
  ASSERT_GT(whole.size(), std::size_t{2} << 20);

  RecordHeader h2 = make_header(2, micros_2026(3, 2), 9, 4);
  auto e2 = append_transaction(state, h2, ops);
  ASSERT_TRUE(e2.has_value()) << e2.error();
  const std::string seg = log_test::slurp(dir / "2026-03.log");
  Frame f = read_frame(seg, start);
  ASSERT_EQ(f.status, FrameStatus::Whole);
  EXPECT_EQ(f.next, seg.size());
  EXPECT_EQ(f.body, whole);
  EXPECT_EQ(f.header, serialize_header(h2));
  EXPECT_EQ(e2->chain, chain_hash(previous, 9, 4, whole));
  EXPECT_EQ(check_record(previous, h2, f.body, {}), e2->chain);
  auto back = read_transaction_at(dir.path, e2->position());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->ops, ops);

  // A record beyond the bound is refused whether the bound falls in the first piece or
  // a later one, and the segment is cut back to where it began.
  for (std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{2} << 20}) {
    // With a limit of 1000 the first piece is already too large. With 2 MiB earlier pieces fit, so
    // bytes of the refused record may be in the file and have to be removed.
    RecordHeader h3 = make_header(3, micros_2026(3, 3));
    // This overload takes a count and a function that writes operation i, so the body is never
    // needed as one string; it also lets the test pass its own limit.
    auto refused = append_transaction(
        state, h3, ops.size(), [&ops](std::size_t i, JsonWriter& writer) { serialize_op(ops[i], writer); }, limit);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "transaction 3 is too large for one log record");
    EXPECT_EQ(log_test::slurp(dir / "2026-03.log"), seg);
    EXPECT_EQ(state.last_tx, 2u);
    EXPECT_EQ(state.last_chain, e2->chain);
    EXPECT_EQ(state.unapplied.size(), 2u);
    EXPECT_FALSE(state.closed_because.has_value());
  }
  RecordHeader h3 = make_header(3, micros_2026(3, 3));
  auto e3 = append_transaction(state, h3, {});
  ASSERT_TRUE(e3.has_value()) << e3.error();
  EXPECT_EQ(e3->offset, seg.size());
}

TEST(LogSegmentsZeroed, CollectsEveryLoggedDigestOfWellFormedZeroedOps) {
  std::string d1(64, 'a'), d2(64, 'B'), d3(63, 'c');
  std::string seg;
  // The header "{}" carries no transaction number: the walk takes its keys from the Zeroed
  // operations, not from the record's header.
  auto add = [&](std::vector<Op> ops) {
    append_frame(seg, "{}", serialize_body(ops));
  };
  add({Op::Put{0, 1, std::nullopt, {}}, Op::Zeroed{4, d1}});
  // Only the first of the three is kept. One digest has 63 digits and one is not hex, and neither
  // spoils its neighbour; transactions 5 and 6 get no entry at all.
  add({Op::Zeroed{4, d2}, Op::Zeroed{5, d3}, Op::Zeroed{6, "zz" + std::string(62, '0')}});
  // A body that holds the mark but does not read is passed over.
  append_frame(seg, "{}", R"([{"Zeroed":{"tx":7,"body":")" + d1 + "\"}},x]");
  // A body that spells the operation with spaces is not searched at all.
  append_frame(seg, "{}", R"([{ "Zeroed":{"tx":8,"body":")" + d1 + "\"}}]");
  std::uint64_t before_third = seg.size();
  add({Op::Zeroed{9, d1}});
  seg += "\x05\0\0";  // torn end: the walk stops silently

  ZeroedMap map;
  collect_zeroed_transactions(seg, 0, map);
  ChainValue a = *decode_chain_value(d1), b = *decode_chain_value(d2);
  // Transaction 4 was zeroed by two records and keeps both digests, the upper-case one included.
  EXPECT_EQ(map, (ZeroedMap{{4, {a, b}}, {9, {a}}}));

  ZeroedMap tail;
  // The offset must be the start of a frame. Starting here skips the earlier records, so only
  // transaction 9 is found.
  collect_zeroed_transactions(seg, before_third, tail);
  EXPECT_EQ(tail, (ZeroedMap{{9, {a}}}));
}

}  // namespace
}  // namespace tarnivel
