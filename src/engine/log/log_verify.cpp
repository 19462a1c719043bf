/*
 * Walks the segments in the order list_segments gives and carries two things from record to
 * record, across files: the last chain value and the next expected number. A record's header is
 * read first, then its body is streamed through the chain check. Failed reads end in an error,
 * records that do not hold in false.
 */
#include "engine/log/log_verify.h"

#include "engine/log/log_segments.h"
#include "engine/log/segment_reader.h"

namespace tarnivel {

std::expected<bool, std::string> verify_log(const std::string& log_dir, std::uint64_t* last_tx) {
  auto segments = list_segments(log_dir);
  if (!segments) return std::unexpected(log_dir + ": " + segments.error());
  auto zeroed = build_zeroed_map(log_dir, *segments);
  if (!zeroed) return std::unexpected(zeroed.error());
  ChainValue previous{};
  std::uint64_t expected = 1;
  for (const std::string& name : *segments) {
    auto reader = SegmentReader::open(join_path(log_dir, name + ".log"));
    if (!reader) return std::unexpected(reader.error());
    for (std::uint64_t p = 0; p < reader->size();) {
      // The body is hashed as it is read: a record of a bulk load may be the size of
      // the administration.
      auto f = reader->header_at(p);
      if (!f) return std::unexpected(f.error());
      if (f->status != FrameStatus::Whole) return false;
      auto header = deserialize_header(f->header);
      if (!header) return false;
      const Frame& frame = *f;
      auto chain = check_record_read(
          previous, *header, [&](const RecordPieces& sink) { return reader->body_pieces(p, frame, sink); }, *zeroed);
      // The outer result fails when the body could not be read; an empty inner one means the chain
      // value is wrong.
      if (!chain) return std::unexpected(chain.error());
      if (!*chain) return false;
      if (header->tx != expected) return false;
      previous = **chain;
      ++expected;
      p = f->next;
    }
  }
  // After three records expected is 4, so 3 is reported.
  if (last_tx) *last_tx = expected - 1;
  return true;
}

}  // namespace tarnivel
