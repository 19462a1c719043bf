/*
 * Checks a log record from the inside out: the JSON header, the chain value that ties a record to
 * the one before it, the frame of lengths around header and body, and reading and overwriting
 * records in a segment file. check_record builds on chain_hash and gives back the value the next
 * record chains from, or nothing when the record does not hold. frame_of builds frames
 * independently of append_frame, including ones with wrong lengths.
 */
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "engine/log/log_record.h"
#include "engine/log/log_test_support.h"

namespace tarnivel::log_record_test {
namespace {


TEST(LogRecordHeader, WritesKeysInFieldOrderAndReadsBackTheSame) {
  struct Case {
    RecordHeader header;
    std::string json;
  };
  std::string hash(64, 'a');
  RecordHeader plain{1, 1'773'000'000'000'000, 7, std::nullopt, Origin::Client, std::nullopt, hash};
  // An employee of 0 is written out, while an absent one leaves out its key; an absent reason is
  // written as null. The control character is escaped in the JSON, but the slash and the é stay as
  // they are.
  RecordHeader full{18446744073709551615ull, -5, 0, 0, Origin::Migration, std::string("weg \"oud\"\\\n\x01/é"),
              hash};
  RecordHeader import{2, 0, 3, 9, Origin::Import, std::string(""), ""};
  RecordHeader system{3, 0, 3, std::nullopt, Origin::System, std::nullopt, "x"};
  std::vector<Case> cases = {
      {plain, R"({"tx":1,"at":1773000000000000,"account":7,"origin":"Client","reason":null,"hash":")" + hash +
                  "\"}"},
      {full, "{\"tx\":18446744073709551615,\"at\":-5,\"account\":0,\"employee\":0,\"origin\":\"Migration\","
             "\"reason\":\"weg \\\"oud\\\"\\\\\\n\\u0001/\xc3\xa9\",\"hash\":\"" +
                 hash + "\"}"},
      {import, R"({"tx":2,"at":0,"account":3,"employee":9,"origin":"Import","reason":"","hash":""})"},
      {system, R"({"tx":3,"at":0,"account":3,"origin":"System","reason":null,"hash":"x"})"},
  };
  for (const Case& c : cases) {
    std::string bytes = serialize_header(c.header);
    EXPECT_EQ(bytes, c.json);
    auto back = deserialize_header(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.header);
    EXPECT_EQ(serialize_header(*back), bytes);
  }
}

TEST(LogRecordHeader, ReadsOtherFormsTheSame) {
  // Each text below must read as this header. The array form gives tx, at, account, employee,
  // origin, reason and hash by position, and a missing employee or reason reads the same as null.
  RecordHeader want{4, -1, 2, std::nullopt, Origin::System, std::nullopt, "h"};
  for (std::string text : {
           R"({"hash":"h","origin":"System","account":2,"at":-1,"tx":4})",
           R"( { "tx" : 4 , "at":-1,"account":2,"extra":{"a":[1,2]},"origin":"System","hash":"h"}  )" "\n\t\r",
           R"({"tx":4,"at":-1,"account":2,"employee":null,"origin":{"System":null},"reason":null,"hash":"h"})",
           R"([4,-1,2,null,"System",null,"h"])",
       }) {
    auto h = deserialize_header(text);
    ASSERT_TRUE(h.has_value()) << text << ": " << h.error();
    EXPECT_EQ(*h, want) << text;
  }
}

TEST(LogRecordHeader, RefusesBrokenHeaders) {
  struct Case {
    std::string text;
    std::string error_begins;
  };
  std::vector<Case> cases = {
      {R"({"tx":1,"tx":1,"at":0,"account":0,"origin":"Client","hash":""})", "duplicate field `tx`"},
      {R"({"tx":1,"at":0,"account":0,"origin":"Client"})", "missing field `hash`"},
      {R"({"hash":"","origin":"Client"})", "missing field `tx`"},
      {R"({"tx":1,"at":0,"account":0,"origin":"client","hash":""})", "unknown variant `client`"},
      {R"({"tx":-1,"at":0,"account":0,"origin":"Client","hash":""})", "invalid value: integer `-1`"},
      {R"({"tx":1,"at":0.5,"account":0,"origin":"Client","hash":""})", "invalid type: floating point"},
      {R"({"tx":1,"at":0,"account":0,"origin":"Client","hash":""}x)", "trailing characters"},
      {R"({"tx":1,"at":0,"account":0,"origin":"Client","hash":""},)", "trailing characters"},
      {R"({"tx":1,"at":0,"account":0,"origin":"Client","hash":1})", "invalid type"},
      {"{\"tx\":1,\"at\":0,\"account\":0,\"origin\":\"Client\",\"hash\":\"\xff\"}", ""},
  };
  for (const Case& c : cases) {
    auto h = deserialize_header(c.text);
    ASSERT_FALSE(h.has_value()) << c.text;
    EXPECT_EQ(h.error().rfind(c.error_begins, 0), 0u) << c.text << " gave " << h.error();
    EXPECT_NE(h.error().find(" at line 1 column "), std::string::npos) << h.error();
  }
}

TEST(LogRecordChain, CoversPreviousAccountEmployeeAndBody) {
  ChainValue zero{};
  std::string body = "[]";
  // The chain input is 48 bytes of previous, account and employee, then the body.
  std::string joined(32, '\0');
  // Both numbers take 8 bytes, lowest byte first. The explicit length keeps the zero bytes;
  // without it the string would end at the first of them.
  joined += std::string("\x07\0\0\0\0\0\0\0", 8);
  joined += std::string("\x09\0\0\0\0\0\0\0", 8);
  joined += body;
  EXPECT_EQ(chain_hash(zero, 7, 9, body), sha256(joined));
  EXPECT_EQ(chain_hash(zero, 7, 0, body), chain_hash(zero, 7, 0, body));
  EXPECT_NE(chain_hash(zero, 7, 0, body), chain_hash(zero, 8, 0, body));
  EXPECT_NE(chain_hash(zero, 7, 0, body), chain_hash(zero, 7, 0, "[ ]"));
  ChainValue one{};
  one[31] = 1;
  EXPECT_NE(chain_hash(zero, 7, 0, body), chain_hash(one, 7, 0, body));
}

TEST(LogRecordChain, ChecksRecordsAndTheZeroedException) {
  ChainValue prev{};
  prev[0] = 0x42;
  std::string body = R"([{"Delete":{"table":1,"id":2,"prev":3}}])";
  ChainValue value = chain_hash(prev, 5, 0, body);
  RecordHeader h{9, 0, 5, std::nullopt, Origin::Client, std::nullopt, to_hex(value)};
  ZeroedMap none;
  EXPECT_EQ(check_record(prev, h, body, none), value);
  // Without an employee and with employee 0 the chain is the same.
  RecordHeader h0 = h;
  h0.employee = 0;
  EXPECT_EQ(check_record(prev, h0, body, none), value);
  RecordHeader h1 = h;
  h1.employee = 1;
  EXPECT_FALSE(check_record(prev, h1, body, none));
  EXPECT_FALSE(check_record(ChainValue{}, h, body, none));

  // Upper-case digits are not the chain value's text.
  RecordHeader upper = h;
  for (char& c : upper.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // If the hash held only decimal digits, upper-casing would change nothing and the check below
  // would test the wrong thing.
  ASSERT_NE(upper.hash, h.hash);
  EXPECT_FALSE(check_record(prev, upper, body, none));

  // A rewritten body holds when its digest is logged for its tx; the header's hash,
  // in either case, is what the next record chains from.
  std::string rewritten = R"([{"Erased":{"table":1,"id":2,"prev":3}}       ])";
  ZeroedMap zeroed;
  add_zeroed_digest(zeroed, 9, sha256(rewritten));
  EXPECT_FALSE(check_record(prev, h, rewritten, none));
  // The value returned is the one in the header, which was made from the body before it was
  // rewritten, not a hash of the new bytes. That keeps the records chained after this one valid.
  EXPECT_EQ(check_record(prev, h, rewritten, zeroed), value);
  EXPECT_EQ(check_record(prev, upper, rewritten, zeroed), value);
  RecordHeader other_tx = h;
  other_tx.tx = 10;
  EXPECT_FALSE(check_record(prev, other_tx, rewritten, zeroed));
  EXPECT_FALSE(check_record(prev, h, rewritten + " ", zeroed));
  RecordHeader short_hash = h;
  // A listed digest is not enough: the header's hash must also read as a full chain value, because
  // the next record chains from it. Here 63 of the 64 digits are left.
  short_hash.hash.pop_back();
  EXPECT_FALSE(check_record(prev, short_hash, rewritten, zeroed));
  RecordHeader not_hex = h;
  not_hex.hash[0] = 'g';
  EXPECT_FALSE(check_record(prev, not_hex, rewritten, zeroed));

  // Every digest logged for the tx counts: a second erasure may be logged while the
  // body still stands as the first one left it.
  std::string second = R"([{"Erased":{"table":1,"id":2,"prev":3}}   ,   ])";
  // With a comma before its closing bracket this body is not even valid JSON. It is accepted all
  // the same, since a rewritten body is matched by the digest of its bytes.
  add_zeroed_digest(zeroed, 9, sha256(second));
  EXPECT_EQ(check_record(prev, h, rewritten, zeroed), value);
  EXPECT_EQ(check_record(prev, h, second, zeroed), value);
  EXPECT_EQ(zeroed[9].size(), 2u);
  add_zeroed_digest(zeroed, 9, sha256(second));
  EXPECT_EQ(zeroed[9].size(), 2u);
}

// Builds a frame from two 4-byte numbers, lowest byte first, and then the rest as given. The
// numbers are not checked against the rest, so the tests can make frames whose lengths are wrong.
std::string frame_of(std::uint32_t total, std::uint32_t header_length, std::string rest) {
  std::string out;
  for (std::uint32_t v : {total, header_length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out + rest;
}

TEST(LogRecordFrame, WalksWholeTornAndDamagedFrames) {
  std::string a;
  append_frame(a, "{}", "[]");
  // The total counts the header length field, the header and the body, but not itself: 4 + 2 + 2 =
  // 8. The whole frame takes 12 bytes, so the next one begins at 12.
  EXPECT_EQ(a, frame_of(8, 2, "{}[]"));
  std::string empty = frame_of(4, 0, "");
  std::string seg = a + empty;

  Frame f = read_frame(seg, 0);
  ASSERT_EQ(f.status, FrameStatus::Whole);
  EXPECT_EQ(f.header, "{}");
  EXPECT_EQ(f.body, "[]");
  EXPECT_EQ(f.next, 12u);
  f = read_frame(seg, 12);
  ASSERT_EQ(f.status, FrameStatus::Whole);
  EXPECT_EQ(f.header, "");
  EXPECT_EQ(f.body, "");
  EXPECT_EQ(f.next, seg.size());

  // Damaged means that the lengths contradict each other, even with enough bytes present. A total
  // of 3 has no room for the 4-byte header length, and a total of 9 leaves 5 bytes for a header of
  // 6.
  EXPECT_EQ(read_frame(frame_of(3, 0, "abc"), 0).status, FrameStatus::Damaged);
  EXPECT_EQ(read_frame(frame_of(9, 6, "abcdefghi"), 0).status, FrameStatus::Damaged);
  EXPECT_EQ(read_frame(std::string(7, '\0'), 0).status, FrameStatus::Torn);
  EXPECT_EQ(read_frame(frame_of(8, 2, "{}["), 0).status, FrameStatus::Torn);
  // Adding the total's own 4 bytes to 0xffffffff gives 3 in 32-bit arithmetic, which would make
  // the frame seem to end inside the data. The end has to be worked out without that wrap.
  EXPECT_EQ(read_frame(frame_of(0xffffffffu, 2, "{}[]"), 0).status, FrameStatus::Torn);
}

TEST(LogRecordFile, ReadsMeasuresAndOverwritesRecordsInPlace) {
  ScratchDir dir;
  std::string first;
  append_frame(first, "{\"h\":1}", "[1,2,3]");
  std::string second;
  append_frame(second, "", "[]");
  std::string damaged = frame_of(3, 0, "xyz");
  log_test::spit(dir / "2026-03.log", first + second + damaged);

  auto r = read_record(dir.path, {2026, 3, 0});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "[1,2,3]");
  // The total takes 4 bytes, the header length 4 and the header 7, so the body starts at 15. The
  // overwrite below uses the same offset.
  EXPECT_EQ(r->body_offset, 15u);
  r = read_record(dir.path, {2026, 3, first.size()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "[]");

  // The length includes the total's own 4 bytes: 4 + 18 = 22 for the first record, which is also
  // the offset of the second.
  EXPECT_EQ(record_length_at(dir.path, {2026, 3, 0}), first.size());
  EXPECT_EQ(record_length_at(dir.path, {2026, 3, first.size()}), second.size());

  auto bad = read_record(dir.path, {2026, 3, first.size() + second.size()});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "a damaged record");
  EXPECT_FALSE(read_record(dir.path, {2026, 4, 0}).has_value());
  EXPECT_FALSE(read_record(dir.path, {2026, 3, 1000}).has_value());

  // Seven bytes replace seven, so the lengths 18 and 7 in the frame stay true and the records
  // behind it do not move.
  ASSERT_TRUE(overwrite_in_segment(dir.path, 2026, 3, 15, "[9,9,9]").has_value());
  EXPECT_EQ(log_test::slurp(dir / "2026-03.log"),
            frame_of(18, 7, "{\"h\":1}[9,9,9]") + second + damaged);
  // The segment must exist: overwriting never creates one.
  EXPECT_FALSE(overwrite_in_segment(dir.path, 2026, 5, 0, "x").has_value());
  EXPECT_FALSE(path_exists(dir / "2026-05.log"));
}

}  // namespace
}  // namespace tarnivel
