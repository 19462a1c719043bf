/*
 * Checks verify_log, which tells whether a whole log holds, and rechain, which turns a log of the
 * old chain into the present one. PresentLog appends real records through append_transaction,
 * while OldLog builds frames in memory with the old hash, so that a test can damage them before
 * write puts them on disk. The verify tests spoil one thing at a time and expect false. The
 * rechain tests lay out an engine directory with "log" and "pages", run rechain, then compare the
 * new log, the backup and the page file.
 */
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "engine/log/log_rechain.h"
#include "engine/log/log_verify.h"
#include "engine/log/log_test_support.h"

namespace tarnivel::log_verify_test {
namespace {

using log_test::make_header;
using log_test::micros_2026;
using log_test::slurp;
using log_test::spit;

// A log of the present form: 3 records in March and 2 in April, where the last one
// erases the row that record 2 put (its body rewritten in place).
struct PresentLog {
  // In append order, so entries[1] is transaction 2.
  std::vector<UnappliedEntry> entries;
  // Uses EXPECT and not ASSERT, since a failed ASSERT returns from the function and cannot be used
  // in a constructor.
  explicit PresentLog(const std::string& log_dir) {
    EXPECT_TRUE(make_directories(log_dir).has_value());
    LogState state = log_test::fresh_state(log_dir);
    // Each record is written out at once, because read_record and overwrite_in_segment below work
    // on the file. The account differs per record, so a mixed-up account would change the chain
    // value.
    auto add = [&](std::uint64_t tx, std::int64_t at, std::vector<Op> ops, std::optional<std::uint64_t> employee) {
      RecordHeader h = make_header(tx, at, 10 + tx, employee);
      auto e = append_transaction(state, h, ops);
      EXPECT_TRUE(e.has_value());
      EXPECT_TRUE(state.flusher->write_handed_over().has_value());
      entries.push_back(*e);
    };
    add(1, micros_2026(3, 1), {}, std::nullopt);
    add(2, micros_2026(3, 2), {Op::Put{0, 5, std::nullopt, {Value(Value::Text{"private"})}}, Op::Put{0, 6, std::nullopt, {}}},
        4);
    add(3, micros_2026(3, 3), {Op::Delete{0, 6, 2}}, 0);
    add(4, micros_2026(4, 1), {}, std::nullopt);
    auto old = read_record(log_dir, entries[1].position());
    auto zeroed = zero_body(old->body, {{0, 5}});
    // Record 2 keeps the chain value of its first body, which the zeroed body no longer matches.
    // The digest logged by record 5 is what lets verify_log accept the new bytes.
    std::string digest = to_hex(sha256(**zeroed));
    add(5, micros_2026(4, 2), {Op::Erase{0, 5, 2, std::nullopt, {}}, Op::Zeroed{2, digest}}, 9);
    // Comes after record 5, so the digest is logged before the body changes. The bytes are
    // replaced in place, so the frame's lengths must still fit the new body.
    EXPECT_TRUE(overwrite_in_segment(log_dir, 2026, 3, old->body_offset, **zeroed).has_value());
  }
};

// No records is a log that holds, be it an empty directory or an empty segment. A directory that
// cannot be listed is an error, kept apart from the answer false.
TEST(LogVerify, HoldsForAGoodLogAndAnEmptyOne) {
  ScratchDir dir;
  PresentLog log(dir / "log");
  EXPECT_EQ(verify_log(dir / "log"), true);

  ScratchDir empty;
  EXPECT_EQ(verify_log(empty.path), true);
  spit(empty / "2026-01.log", "");
  EXPECT_EQ(verify_log(empty.path), true);

  auto missing = verify_log(empty / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), empty / "none" + ": No such file or directory");
}

TEST(LogVerify, FailsOnTornEndsGapsAndEveryFlippedBodyByte) {
  ScratchDir dir;
  std::string log = dir / "log";
  PresentLog fixture(log);
  std::string march = slurp(log + "/2026-03.log");
  std::string april = slurp(log + "/2026-04.log");

  // Five bytes are fewer than the two length fields of a frame, so no record can be read from
  // them.
  spit(log + "/2026-04.log", april + std::string("\x05\0\0\0\0", 5));
  EXPECT_EQ(verify_log(log), false) << "torn end";
  // Without this the torn end would make each check below false, whatever byte was flipped.
  spit(log + "/2026-04.log", april);

  // Every byte of every body is covered, the rewritten body by its logged digest.
  for (std::string* seg : {&march, &april}) {
    std::string name = seg == &march ? "/2026-03.log" : "/2026-04.log";
    for (std::uint64_t p = 0; p < seg->size();) {
      Frame f = read_frame(*seg, p);
      ASSERT_EQ(f.status, FrameStatus::Whole);
      // The body follows the two 4-byte length fields and the header.
      std::uint64_t body_at = p + 8 + f.header_length;
      for (std::uint64_t i = body_at; i < f.next; ++i) {
        // A fresh copy per byte, so exactly one byte differs from the good log each time.
        std::string bad = *seg;
        bad[i] ^= 0x01;
        spit(log + name, bad);
        EXPECT_EQ(verify_log(log), false) << name << " byte " << i;
      }
      // And the chain value in the header.
      std::uint64_t hash_at = p + 8 + std::string_view(f.header).find("\"hash\":\"") + 8;
      std::string bad = *seg;
      // Swaps in another hex digit, so the header still reads and only the chain value is wrong.
      bad[hash_at] = bad[hash_at] == '0' ? '1' : '0';
      spit(log + name, bad);
      EXPECT_EQ(verify_log(log), false) << name << " hash at " << hash_at;
      // Puts the good segment back before the next frame or the other month is tried; the check
      // after the loops confirms that both are whole again.
      spit(log + name, *seg);
      p = f.next;
    }
  }
  EXPECT_EQ(verify_log(log), true);

  // A log whose first record has tx 2.
  ScratchDir other;
  // The single record is chained correctly from the initial value; what fails is the numbering,
  // which has to begin at 1.
  LogState state = log_test::fresh_state(other.path);
  RecordHeader h = make_header(2, micros_2026(5, 1));
  ASSERT_TRUE(append_transaction(state, h, {}).has_value());
  ASSERT_TRUE(state.flusher->write_handed_over().has_value());
  EXPECT_EQ(verify_log(other.path), false);
}

// Flattens the three results into one string to compare: an error, "none" when nothing had to be
// done, or the number of records rewritten.
std::string outcome(const std::expected<std::optional<std::uint64_t>, std::string>& r) {
  if (!r) return "error: " + r.error();
  return r->has_value() ? std::to_string(**r) : "none";
}

// Records chained in the old form: SHA-256(previous || body), no employee.
struct OldLog {
  // Carried from record to record and across segments, as in a real log.
  ChainValue previous{};
  std::uint64_t tx = 0;
  // Keyed by segment name without ".log". Tests change these bytes directly to make a broken log.
  std::map<std::string, std::string> files;
  void add(const std::string& segment, std::string body, std::optional<std::uint64_t> employee = std::nullopt,
           std::string* hash_out = nullptr) {
    // Counted up before use, so a test that sets tx to 2 gets record 3 next, which makes a gap.
    ++tx;
    Sha256 s;
    // The 32 raw bytes go in, not their hex form. Account and employee are left out, which is why
    // the present check rejects even a whole old log.
    s.update(std::span<const std::uint8_t>(previous.data(), 32));
    s.update(body);
    previous = s.finish();
    RecordHeader h = make_header(tx, micros_2026(3, 1), 20 + tx, employee);
    h.hash = to_hex(previous);
    if (hash_out) *hash_out = h.hash;
    append_frame(files[segment], serialize_header(h), body);
  }
  void write(const std::string& log_dir) const {
    ASSERT_TRUE(make_directories(log_dir).has_value());
    for (auto& [name, bytes] : files) spit(join_path(log_dir, name + ".log"), bytes);
  }
};

OldLog three_and_two() {
  OldLog old;
  old.add("2026-03", "[]");
  old.add("2026-03", R"([{"Put":{"table":0,"id":1,"prev":null,"row":[{"Text":"a"}]}}])");
  old.add("2026-03", R"([{"Delete":{"table":0,"id":1,"prev":2}}])");
  old.add("2026-04", "[]");
  old.add("2026-04", R"([{"Put":{"table":1,"id":1,"prev":null,"row":[]}}])");
  return old;
}

TEST(LogRechain, RewritesAnOldChainOfThreeAndTwoRecords) {
  ScratchDir engine;
  OldLog old = three_and_two();
  old.write(engine / "log");
  spit(engine / "pages", "page file");
  EXPECT_EQ(verify_log(engine / "log"), false);

  ASSERT_EQ(outcome(rechain(engine.path)), "5");

  EXPECT_EQ(list_segments(engine / "log.before-rechain"), (std::vector<std::string>{"2026-03", "2026-04"}));
  EXPECT_EQ(list_segments(engine / "log"), (std::vector<std::string>{"2026-03", "2026-04"}));
  ChainValue previous{};
  std::uint64_t tx = 0;
  for (std::string name : {"2026-03", "2026-04"}) {
    std::string before = slurp(engine / ("log.before-rechain/" + name + ".log"));
    EXPECT_EQ(before, old.files[name]);
    std::string after = slurp(engine / ("log/" + name + ".log"));
    std::uint64_t p = 0, q = 0;
    // Walks both files in step with separate offsets, and recomputes the new chain from its
    // definition instead of relying on verify_log alone.
    while (p < before.size()) {
      Frame a = read_frame(before, p), b = read_frame(after, q);
      ASSERT_EQ(b.status, FrameStatus::Whole);
      EXPECT_EQ(a.body, b.body);
      RecordHeader ha = *deserialize_header(a.header), hb = *deserialize_header(b.header);
      ++tx;
      previous = chain_hash(previous, hb.account, 0, b.body);
      EXPECT_EQ(hb.hash, to_hex(previous));
      // With the hash made equal, the comparison covers all the other header fields.
      hb.hash = ha.hash;
      EXPECT_EQ(ha, hb) << "only the chain value changes";
      p = a.next;
      q = b.next;
    }
    // The walk is led by the old file, so this catches extra bytes at the end of the new one.
    EXPECT_EQ(q, after.size());
  }
  EXPECT_EQ(tx, 5u);
  EXPECT_EQ(verify_log(engine / "log"), true);
  // The page file is moved aside under a new name, not deleted.
  EXPECT_FALSE(path_exists(engine / "pages"));
  EXPECT_EQ(slurp(engine / "pages.before-rechain"), "page file");

  // Once more: the log verifies, nothing is done.
  EXPECT_EQ(outcome(rechain(engine.path)), "none");
}

TEST(LogRechain, LeavesAVerifyingLogAlone) {
  ScratchDir engine;
  PresentLog log(engine / "log");
  spit(engine / "pages", "p");
  EXPECT_EQ(outcome(rechain(engine.path)), "none");
  EXPECT_FALSE(path_exists(engine / "log.before-rechain"));
  EXPECT_TRUE(path_exists(engine / "pages"));
  // rechain_log works on a log directory and a backup path given directly; it too creates no
  // backup when the log already holds.
  EXPECT_EQ(outcome(rechain_log(engine / "log", engine / "backup")), "none");
  EXPECT_FALSE(path_exists(engine / "backup"));

  ScratchDir empty;
  ASSERT_TRUE(make_directories(empty / "log").has_value());
  EXPECT_EQ(outcome(rechain(empty.path)), "none");
  EXPECT_FALSE(path_exists(empty / "log.before-rechain"));
}

TEST(LogRechain, StopsBeforeTouchingAnythingWhenTheOldLogIsNotWhole) {
  struct Case {
    std::string name;
    OldLog log;
    std::string message;
  };
  std::vector<Case> cases;
  {
    OldLog l = three_and_two();
    l.files["2026-04"] += std::string("\x09\0\0", 3);
    // The torn record begins where the three added bytes do, and the message must name that byte.
    std::uint64_t at = l.files["2026-04"].size() - 3;
    cases.push_back({"torn", l, "2026-04.log: a torn record at byte " + std::to_string(at)});
  }
  {
    OldLog l;
    l.add("2026-03", "[]");
    // The hash is right for the old form, but that form has no employee, so a header that names
    // one is refused.
    l.add("2026-03", "[]", 4);
    cases.push_back({"employee", l, "2026-03.log: record 2 is not of the old chain"});
  }
  {
    OldLog l;
    l.add("2026-03", "[]");
    // The next record becomes number 3 and still chains correctly from record 1, so only the
    // missing number gives it away.
    l.tx = 2;
    l.add("2026-03", "[]");
    cases.push_back({"gap", l, "2026-03.log: record 3 is not of the old chain"});
  }
  {
    OldLog l = three_and_two();
    std::string& april = l.files["2026-04"];
    Frame first = read_frame(april, 0);
    std::string header(first.header);
    header[0] = '[';
    // Offset 8 is just past the length fields. The replacement has the same length, so the frame
    // stays whole and only the header fails to read.
    april.replace(8, header.size(), header);
    cases.push_back({"header", l, "2026-04.log: an unreadable header at byte 0"});
  }
  {
    OldLog l = three_and_two();
    std::string& march = l.files["2026-03"];
    march[march.size() - 3] = '9';  // record 3's prev
    cases.push_back({"broken", l, "2026-03.log: the old chain is broken at record 3"});
  }
  for (Case& c : cases) {
    ScratchDir engine;
    c.log.write(engine / "log");
    spit(engine / "pages", "p");
    auto r = rechain(engine.path);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    EXPECT_FALSE(path_exists(engine / "log.before-rechain")) << c.name;
    EXPECT_EQ(slurp(engine / "pages"), "p") << c.name;
    EXPECT_FALSE(path_exists(engine / "pages.before-rechain")) << c.name;
    // The segments must match byte for byte: the old chain is checked to its end before anything
    // is moved or written.
    for (auto& [name, bytes] : c.log.files) EXPECT_EQ(slurp(engine / ("log/" + name + ".log")), bytes) << c.name;
  }
}

TEST(LogRechain, RefusesWhenABackupIsThereAlready) {
  ScratchDir engine;
  three_and_two().write(engine / "log");
  // An empty directory is enough for the refusal; what it holds does not matter. The page file
  // stays in place as well.
  ASSERT_TRUE(make_directories(engine / "log.before-rechain").has_value());
  spit(engine / "pages", "p");
  auto r = rechain(engine.path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), engine / "log.before-rechain" + " is there already: a rechain ran before");
  EXPECT_EQ(slurp(engine / "pages"), "p");
}

TEST(LogRechain, CarriesAZeroedRecordOverWithAChainOfItsPresentBody) {
  ScratchDir engine;
  OldLog old;
  std::string put = R"([{"Put":{"table":0,"id":5,"prev":null,"row":[{"Text":"private"}]}}])";
  old.add("2026-03", "[]");
  std::string hash2;
  old.add("2026-03", put, std::nullopt, &hash2);
  auto zeroed = zero_body(put, {{0, 5}});
  ASSERT_TRUE(zeroed.has_value() && zeroed->has_value());
  // Logs the digest of the zeroed body, as an erasure does, so the old chain can be accepted
  // although record 2 no longer matches its hash.
  old.add("2026-03", serialize_body({Op::Erase{0, 5, 2, std::nullopt, {}}, Op::Zeroed{2, to_hex(sha256(**zeroed))}}));
  old.add("2026-03", "[]");
  std::string& march = old.files["2026-03"];
  // Done after all records are added, so the chain values stay those of the first body while the
  // file holds the zeroed one.
  march.replace(march.find(put), put.size(), **zeroed);
  old.write(engine / "log");

  ASSERT_EQ(outcome(rechain(engine.path)), "4");
  std::string after = slurp(engine / "log/2026-03.log");
  Frame f1 = read_frame(after, 0);
  Frame f2 = read_frame(after, f1.next);
  RecordHeader h1 = *deserialize_header(f1.header), h2 = *deserialize_header(f2.header);
  EXPECT_EQ(f2.body, **zeroed);
  // The new chain value is taken over the body as it is now, so record 2 matches its own hash
  // again.
  EXPECT_EQ(h2.hash, to_hex(chain_hash(*decode_chain_value(h1.hash), h2.account, 0, **zeroed)));
  EXPECT_EQ(verify_log(engine / "log"), true);
}

}  // namespace
}  // namespace tarnivel
