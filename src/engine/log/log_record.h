// engine/log holds the log, the record of truth of an engine: its records and their
// hash chain (this file), the operations of a record's body (log_ops.h), the monthly
// segment files (log_segments.h), verification (log_verify.h) and rechaining
// (log_rechain.h). Invariant: records are only appended, with transaction numbers 1, 2, 3
// ... without a gap, and each chain value covers the one before; besides a rechain of the
// whole log, only an erasure rewrites a body, in place and at its length, and it logs the
// digest of what it wrote.
//
// One record of the log: its frame, its header and the SHA-256 chain.
//
// A segment file is records laid end to end: no file header, no magic, no padding.
//
//   offset  width   field
//   0       4       total: u32 little-endian, the bytes after this field
//                   (4 + header length + body length)
//   4       4       header length: u32 little-endian
//   8       hlen    header: compact JSON object, UTF-8
//   8+hlen  rest    body: the JSON array of the transaction's operations (log_ops.h)
//
// A record takes total + 4 bytes; a frame is sound only when total >= header length + 4.
//
// Header JSON, keys in this order, compact:
//   {"tx":N,"at":N,"account":N["employee":N,]"origin":"Client","reason":null|"..","hash":"<64 hex>"}
// "employee" is left out when there is none; "reason" is always written (null when none).
// Origin is one of "Client", "Import", "System", "Migration".
//
// Chain value = SHA-256(previous chain value (32 bytes) || account (u64 LE) ||
//                       employee or 0 (u64 LE) || body bytes as framed).
// The first record chains from 32 zero bytes. The header's "hash" is the chain value in
// lowercase hexadecimal. Nothing else of the header, nor the frame lengths, is hashed.
//
// A body rewritten by an erasure no longer matches its chain value; the erasing
// transaction logs the SHA-256 of the rewritten body in a Zeroed operation, and such a
// record holds when its body's digest is one of those logged for its tx (the zeroed map).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sha256.h"

namespace tarnivel {

// A little-endian 32-bit field of a log record.
inline std::uint32_t get_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

using ChainValue = std::array<std::uint8_t, 32>;

enum class Origin : std::uint8_t { Client, Import, System, Migration };
// The origin as clients read it: "client", "import", "system" or "migration".
std::string_view origin_word(Origin origin);
const char* origin_name(Origin origin);

struct RecordHeader {
  std::uint64_t tx = 0;
  std::int64_t at = 0;  // microseconds since 1970-01-01 00:00 UTC
  std::uint64_t account = 0;
  std::optional<std::uint64_t> employee;
  Origin origin = Origin::Client;
  std::optional<std::string> reason;
  std::string hash;  // the chain value as 64 lowercase hexadecimal digits
  bool operator==(const RecordHeader&) const = default;
};

// Where a record lies: the segment's year and month and the offset of its first byte.
struct LogPosition {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint64_t offset = 0;
  bool operator==(const LogPosition&) const = default;
};

// Transaction number -> every digest that Zeroed operations logged for its rewritten
// body, in log order. All of them are accepted: a crash between a second erasure's
// append and its overwrite leaves the body at the first erasure's digest.
using ZeroedMap = std::map<std::uint64_t, std::vector<ChainValue>>;
void add_zeroed_digest(ZeroedMap& map, std::uint64_t tx, const ChainValue& digest);

std::string serialize_header(const RecordHeader& header);
void serialize_header_into(const RecordHeader& header, std::string& out);
// Reads one header; only whitespace may follow it. The error is the JSON reader's.
std::expected<RecordHeader, std::string> deserialize_header(std::string_view bytes);

ChainValue chain_hash(const ChainValue& previous, std::uint64_t account, std::uint64_t employee,
                      std::string_view body);
// The same, for a body that arrives in pieces: each update hashes the next bytes of it.
class ChainHasher {
 public:
  ChainHasher(const ChainValue& previous, std::uint64_t account, std::uint64_t employee);
  void update(std::string_view body_piece) { hash_.update(body_piece); }
  ChainValue finish() { return hash_.finish(); }

 private:
  Sha256 hash_;
};
// The chain value to continue from, or none when the record breaks the chain.
std::optional<ChainValue> check_record(const ChainValue& previous, const RecordHeader& header,
                                       std::string_view body, const ZeroedMap& zeroed);
// Receives a record's body piece by piece, in order.
using RecordPieces = std::function<void(std::string_view)>;
// Hands a record's body to the sink it is given, whole or in pieces; may be asked twice.
using ReadRecordBody = std::function<std::expected<void, std::string>(const RecordPieces&)>;
// check_record for a body that is read, not held: its hash (and, for a cleared record,
// its digest) is taken piece by piece. The error is the read's.
std::expected<std::optional<ChainValue>, std::string> check_record_read(const ChainValue& previous,
                                                                        const RecordHeader& header,
                                                                        const ReadRecordBody& read, const ZeroedMap& zeroed);
// 64 hexadecimal digits (either case) decoded; none otherwise.
std::optional<ChainValue> decode_chain_value(std::string_view text);

// One step of a walk over a segment held in memory.
enum class FrameStatus { Whole, Torn, Damaged };
struct Frame {
  FrameStatus status = FrameStatus::Torn;
  std::uint32_t total = 0;
  std::uint32_t header_length = 0;
  std::string_view header;
  std::string_view body;
  std::uint64_t next = 0;  // offset of the record after this one (Whole only)
};
// REQUIRES: offset < segment.size() (the caller stops at the end).
Frame read_frame(std::string_view segment, std::uint64_t offset);

// Appends a frame of the header and body bytes to out.
void append_frame(std::string& out, std::string_view header, std::string_view body);

struct RecordBody {
  std::string body;
  std::uint64_t body_offset = 0;
};
// I/O errors are the platform's text; a frame whose lengths do not fit is "a damaged record".
std::expected<RecordBody, std::string> read_record(const std::string& log_dir,
                                                   const LogPosition& position);
// Writes the bytes at the offset of an existing segment and flushes them.
std::expected<void, std::string> overwrite_in_segment(const std::string& log_dir, std::uint16_t year,
                                                      std::uint8_t month, std::uint64_t offset,
                                                      std::string_view bytes);
// total + 4 of the record at the position.
std::expected<std::uint64_t, std::string> record_length_at(const std::string& log_dir,
                                                           const LogPosition& position);

}  // namespace tarnivel
