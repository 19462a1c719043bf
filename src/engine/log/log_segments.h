// The log directory: one segment file per calendar month, records end to end.
//
// A segment file is named year-month + ".log", the year padded to at least four digits
// and the month to two ("2026-03.log"); the name without ".log" is the segment name.
// A record's month is the UTC calendar month of its header's "at". Records are only
// appended to the newest segment: a record dated in an earlier month (after a clock
// change) lands in the newest file. Segment names sort as byte strings, which with
// four-digit years is the order of the months.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/log/log_flush.h"
#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"
#include "platform/files.h"

namespace tarnivel {

// One transaction in the log that the page file has not taken yet.
struct UnappliedEntry {
  ChainValue chain{};
  std::uint64_t offset = 0;
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint64_t tx = 0;
  LogPosition position() const { return {year, month, offset}; }
  bool operator==(const UnappliedEntry&) const = default;
};

// The open log, kept by the engine under its log lock "the log".
struct LogState {
  // The newest segment's file, opened by the first append and kept open between appends.
  std::shared_ptr<const File> open_segment;
  // Where the next record goes in it: its length when opened, then moved by each append
  // (nothing else writes past the end of an open log).
  std::uint64_t open_segment_end = 0;
  // Room set aside in it up to here (File::reserve): a record handed to the flusher lies
  // within, so that its write, made after the commit let the log lock go, does not find
  // the disk full; a full disk refuses the append instead.
  std::uint64_t reserved_end = 0;
  // Flushes what the appends wrote (log_flush.h); shared with the page file's checkpoints.
  std::shared_ptr<LogFlusher> flusher = std::make_shared<LogFlusher>();
  std::string log_dir;
  std::vector<std::string> segments;  // ascending; the last one is the newest
  std::vector<UnappliedEntry> unapplied;
  ChainValue last_chain{};
  std::uint64_t last_tx = 0;
  // Set when a failed append could not be cut back: the newest segment may end in part
  // of a record, so nothing more is appended until the log is opened again (the replay
  // cuts the torn end).
  std::optional<std::string> closed_because;
  // The buffer an append serializes its body into, kept for the next append.
  std::string body_buffer;
};

std::string segment_name(std::uint16_t year, std::uint8_t month);  // "2026-03"
// The year and month of a time in microseconds since 1970-01-01 UTC.
std::pair<std::int64_t, unsigned> month_of_micros(std::int64_t at);
// Splits at the first "-": year fits u16, month fits u8 (its range is not checked).
std::optional<std::pair<std::uint16_t, std::uint8_t>> parse_segment_name(std::string_view name);

// Every name in the directory ending in ".log", without it, in ascending byte order.
std::expected<std::vector<std::string>, std::string> list_segments(const std::string& log_dir);

// REQUIRES: the log lock is held. The header comes with every field but hash, which is
// filled in. On success the record is written whole, handed to state.flusher (it is
// durable once state.flusher->flush_through(tx) succeeds) and its entry is added to
// state.unapplied; on failure the state (last chain value, last tx, unapplied) is as it
// was and the segment is cut back to its former length. A failed flush stops appends.
std::expected<UnappliedEntry, std::string> append_transaction(LogState& state, RecordHeader& header,
                                                              const std::vector<Op>& ops);
// The bound of a record's "total" field: a record whose header and body need more is refused.
inline constexpr std::uint64_t kRecordTotalLimit = 0xffffffffu;
// The same for `count` operations that write_op(i, writer) serializes one at a time
// (as serialize_op does), so that the body is never held whole: it is hashed and written
// in pieces, and the frame's lengths and header follow it. The bytes are those of the
// body written whole. A record whose total would exceed record_limit is refused ("is too
// large for one log record") and the segment cut back.
std::expected<UnappliedEntry, std::string> append_transaction(
    LogState& state, RecordHeader& header, std::size_t count,
    const std::function<void(std::size_t, JsonWriter&)>& write_op, std::uint64_t record_limit = kRecordTotalLimit);

struct LoggedTransaction {
  RecordHeader header;
  std::vector<Op> ops;
};
std::expected<LoggedTransaction, std::string> read_transaction_at(const std::string& log_dir,
                                                                  const LogPosition& position);

// A whole segment file; the error is its path + ": " + the platform's text.
std::expected<std::string, std::string> read_segment(const std::string& log_dir, std::string_view name);

// The bytes that begin every Zeroed operation as the writer spells it.
inline constexpr std::string_view kZeroedMark = "{\"Zeroed\":{";
// Adds the Zeroed operations of the records from start to the map; stops silently at the
// first torn or damaged frame. Only bodies holding kZeroedMark are read as JSON.
void collect_zeroed_transactions(std::string_view segment, std::uint64_t start, ZeroedMap& zeroed);
// The same for one record's body.
void collect_zeroed_of_body(std::string_view body, ZeroedMap& zeroed);
// The zeroed map of segments[first..] (the first from byte start, the others from 0),
// each segment walked record by record (segment_reader.h); the error is the segment's
// path + ": " + the platform's text.
std::expected<ZeroedMap, std::string> build_zeroed_map(const std::string& log_dir,
                                                       const std::vector<std::string>& segments,
                                                       std::size_t first = 0, std::uint64_t start = 0);

}  // namespace tarnivel
