/*
 * Serves frames of a segment file out of one movable window. header_at reads the two lengths and
 * the header, frame_at adds the body in one piece, and body_pieces hands the body out in runs. All
 * of them get their bytes through hold, which may refill the window, so a view taken before a call
 * to hold must not be used after it.
 */
#include "engine/log/segment_reader.h"

#include <algorithm>

namespace tarnivel {

std::expected<SegmentReader, std::string> SegmentReader::open(const std::string& path, std::uint64_t window) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(path + ": " + file.error());
  auto size = file->size();
  if (!size) return std::unexpected(path + ": " + size.error());
  // The floor of 8 keeps body_pieces moving: with a window of 0 its runs would be empty and its
  // loop would not end.
  return SegmentReader(path, std::move(*file), *size, std::max<std::uint64_t>(window, 8));
}

std::expected<void, std::string> SegmentReader::hold(std::uint64_t offset, std::uint64_t length) {
  if (offset >= window_start_ && offset + length <= window_start_ + window_.size()) return {};
  // Reads ahead up to a full window but not past the end: with 100 bytes left after offset, 100
  // are read.
  const std::uint64_t want = std::min(std::max(length, window_size_), size_ - offset);
  // A record longer than the window widened it; the next ones need no more than the window.
  if (window_.capacity() > 2 * window_size_ && want <= window_size_) std::string().swap(window_);
  window_.resize(static_cast<std::size_t>(want));
  window_start_ = offset;
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(window_.data()), window_.size());
  if (auto r = file_.read_at(offset, bytes); !r) {
    // The resized window does not hold the file's bytes; emptied, it makes the next hold read
    // again.
    window_.clear();
    return std::unexpected(path_ + ": " + r.error());
  }
  return {};
}

std::expected<Frame, std::string> SegmentReader::frame_at(std::uint64_t offset) {
  auto f = header_at(offset);
  if (!f || f->status != FrameStatus::Whole) return f;
  const std::uint64_t length = std::uint64_t{f->total} + 4;
  if (auto held = hold(offset, length); !held) return std::unexpected(held.error());
  frame_bytes_ = std::string_view(window_).substr(static_cast<std::size_t>(offset - window_start_),
                                                  static_cast<std::size_t>(length));
  // Holding the body may have moved the window, so the header view from header_at is cut anew.
  f->header = frame_bytes_.substr(8, f->header_length);
  f->body = frame_bytes_.substr(8 + std::size_t{f->header_length});
  return f;
}

std::expected<Frame, std::string> SegmentReader::header_at(std::uint64_t offset) {
  frame_bytes_ = {};
  Frame f;
  if (offset > size_ || size_ - offset < 8) return f;  // torn
  if (auto held = hold(offset, 8); !held) return std::unexpected(held.error());
  const auto* lengths = reinterpret_cast<const std::uint8_t*>(window_.data() + (offset - window_start_));
  f.total = get_u32le(lengths);
  f.header_length = get_u32le(lengths + 4);
  // total counts the second length field, the header and the body: a header of 20 and a body of
  // 100 give 124, and the frame takes 128 bytes with its first length field.
  if (static_cast<std::uint64_t>(f.total) < static_cast<std::uint64_t>(f.header_length) + 4) {
    f.status = FrameStatus::Damaged;
    return f;
  }
  if (size_ - offset < static_cast<std::uint64_t>(f.total) + 4) return f;  // torn
  if (auto held = hold(offset, 8 + std::uint64_t{f.header_length}); !held) return std::unexpected(held.error());
  f.status = FrameStatus::Whole;
  f.header = std::string_view(window_).substr(static_cast<std::size_t>(offset - window_start_) + 8, f.header_length);
  f.next = offset + 4 + f.total;
  return f;
}

std::expected<void, std::string> SegmentReader::body_pieces(std::uint64_t offset, const Frame& frame,
                                                            const RecordPieces& piece) {
  std::uint64_t at = offset + 8 + frame.header_length;
  std::uint64_t left = static_cast<std::uint64_t>(frame.total) - 4 - frame.header_length;
  while (left > 0) {
    // No run exceeds the window size, so hold need not widen the window for a long body.
    const std::uint64_t length = std::min(left, window_size_);
    if (auto held = hold(at, length); !held) return std::unexpected(held.error());
    piece(std::string_view(window_).substr(static_cast<std::size_t>(at - window_start_), static_cast<std::size_t>(length)));
    at += length;
    left -= length;
  }
  return {};
}

}  // namespace tarnivel
