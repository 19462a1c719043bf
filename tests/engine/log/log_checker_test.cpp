// The log against an independent checker written in Python from the record format.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/sha256.h"
#include "engine/log/log_verify.h"
#include "engine/log/log_test_support.h"

namespace tarnivel::log_checker_test {
namespace {

using log_test::make_header;
using log_test::micros_2026;

// The output, errors included, goes to a file beside the log directory, not inside it, where it
// could mix with the segments. The answer is the script's exit code, or -1 when the command did
// not exit normally.
int run_checker(const std::string& command, const std::string& log_dir) {
  std::string line = std::string("python3 '") + TARNIVEL_SOURCE_DIR + "/tests/engine/log/log_checker.py' " + command +
                     " '" + log_dir + "' > '" + log_dir + ".out' 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LogChecker, AcceptsTheLogWeWriteAndFindsAFlippedByte) {
  ScratchDir dir;
  std::string log = dir / "log";
  ASSERT_TRUE(make_directories(log).has_value());
  LogState state = log_test::fresh_state(log);
  std::vector<UnappliedEntry> entries;
  // Appends the next transaction and has the flusher write it out at once, since the steps below
  // read the segment files themselves. The kept entries give the positions for going back to a
  // record.
  auto add = [&](std::int64_t at, std::optional<std::uint64_t> employee, std::optional<std::string> reason,
                 Origin origin, std::vector<Op> ops) {
    RecordHeader h = make_header(state.last_tx + 1, at, 30 + state.last_tx, employee);
    h.reason = reason;
    h.origin = origin;
    auto e = append_transaction(state, h, ops);
    ASSERT_TRUE(e.has_value()) << e.error();
    ASSERT_TRUE(state.flusher->write_handed_over().has_value());
    entries.push_back(*e);
  };
  // Tab, quotes, backslash, control characters and a multi-byte character make both sides agree on
  // escaping; the empty value and the open-ended validity cover absent parts.
  std::vector<Value> row = {Value(Value::Text{"tab\there \"q\" \\ \x01\x1f\x7f / \xe2\x82\xac"}),
                            Value(Value::Money{-12345, "EUR"}), Value(),
                            Value(Value::Validity{20454, std::nullopt})};
  add(micros_2026(3, 1), std::nullopt, std::nullopt, Origin::System, {});
  add(micros_2026(3, 2), 0, "line\nbreak", Origin::Client, {Op::Put{0, 1, std::nullopt, row}, Op::Put{0, 2, std::nullopt, {}}});
  // One microsecond before 3 March, so still in the March segment. It deletes row 2 and names tx
  // 2, which put it.
  add(micros_2026(3, 3) - 1, 5, "", Origin::Import, {Op::Delete{0, 2, 2}});
  add(micros_2026(4, 1), std::nullopt, std::nullopt, Origin::Migration, {Op::Erased{3, 4, std::nullopt}});
  // Entry 1 is transaction 2, the one that put row 1.
  auto old = read_record(log, entries[1].position());
  ASSERT_TRUE(old.has_value());
  // Two things must hold: the rewriting worked, and it gave a new body.
  auto rewritten = zero_body(old->body, {{0, 1}});
  ASSERT_TRUE(rewritten.has_value() && rewritten->has_value());
  // The Zeroed mark holds the hash of the rewritten body, so that body is made first, then the
  // mark is logged, and only then is the old record overwritten in place.
  add(micros_2026(4, 2), 2, "erasure", Origin::Client,
      {Op::Erase{0, 1, 2, std::nullopt, {std::string(64, 'f')}}, Op::Zeroed{2, to_hex(sha256(**rewritten))}});
  ASSERT_TRUE(overwrite_in_segment(log, 2026, 3, old->body_offset, **rewritten).has_value());

  ASSERT_EQ(run_checker("verify", log), 0) << log_test::slurp(log + ".out");
  EXPECT_EQ(log_test::slurp(log + ".out"), "ok: 5 records\n");

  std::string april = log_test::slurp(log + "/2026-04.log");
  std::string bad = april;
  // Flips one bit near the end of the last record; the checker must name the segment, and
  // verify_log must answer false.
  bad[bad.size() - 5] ^= 0x20;
  log_test::spit(log + "/2026-04.log", bad);
  EXPECT_EQ(run_checker("verify", log), 1);
  EXPECT_NE(log_test::slurp(log + ".out").find("2026-04.log at byte "), std::string::npos)
      << log_test::slurp(log + ".out");
  EXPECT_EQ(verify_log(log), false);
}

// The other direction: the script writes the log, and our reader must parse it and serialize it
// back to the same bytes.
TEST(LogChecker, ALogItWritesVerifiesAndReadsBackByteForByte) {
  ScratchDir dir;
  std::string log = dir / "log";
  ASSERT_EQ(run_checker("write", log), 0) << log_test::slurp(log + ".out");
  ASSERT_EQ(verify_log(log), true);
  ASSERT_EQ(run_checker("verify", log), 0) << log_test::slurp(log + ".out");

  auto names = list_segments(log);
  ASSERT_EQ(*names, (std::vector<std::string>{"2026-03", "2026-04"}));
  std::uint64_t tx = 0;
  for (const std::string& name : *names) {
    std::string seg = log_test::slurp(log + "/" + name + ".log");
    auto ym = parse_segment_name(name);
    // Follows the frames from byte 0, each one giving the start of the next, until the segment is
    // used up.
    for (std::uint64_t p = 0; p < seg.size();) {
      Frame f = read_frame(seg, p);
      ASSERT_EQ(f.status, FrameStatus::Whole);
      auto t = read_transaction_at(log, {ym->first, ym->second, p});
      ASSERT_TRUE(t.has_value()) << t.error();
      // The count runs on from March into April, so a gap or a restart between segments fails.
      EXPECT_EQ(t->header.tx, ++tx);
      EXPECT_EQ(serialize_header(t->header), f.header);
      std::string body = serialize_body(t->ops);
      // Serializing again does not bring back the padding spaces, so this body comes out shorter
      // and cannot be compared byte for byte.
      if (tx == 2) {
        // The erased record: its Put is an Erased mark followed by spaces.
        EXPECT_EQ(body.size() < f.body.size(), true);
        EXPECT_EQ(t->ops.at(0), Op(Op::Erased{0, 5, std::nullopt}));
      } else {
        EXPECT_EQ(body, f.body) << "tx " << tx;
      }
      p = f.next;
    }
  }
  EXPECT_EQ(tx, 5u);
}

}  // namespace
}  // namespace tarnivel
