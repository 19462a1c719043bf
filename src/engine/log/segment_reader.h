// Walking a segment file record by record without holding it whole.
//
// The reader keeps one window of the file in memory: kSegmentWindow bytes, or one
// record when a record is longer. What it answers is what read_frame answers on the
// whole file, so a walk over a segment of any size costs the window and the longest
// record, not the segment.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/log/log_record.h"
#include "platform/files.h"

namespace tarnivel {

inline constexpr std::uint64_t kSegmentWindow = std::uint64_t{4} << 20;

class SegmentReader {
 public:
  // The error is the path + ": " + the platform's text. `window` is kSegmentWindow but in
  // tests.
  static std::expected<SegmentReader, std::string> open(const std::string& path,
                                                        std::uint64_t window = kSegmentWindow);

  // The file's length when it was opened; the walk stops there.
  std::uint64_t size() const { return size_; }

  // read_frame(whole file, offset): the views stay valid until the next call. The error
  // is the path + ": " + the platform's text of a failed read.
  std::expected<Frame, std::string> frame_at(std::uint64_t offset);

  // frame_at's answer without the body (left empty), which is not read: what a check of a
  // record's header costs is the header, however long the record.
  std::expected<Frame, std::string> header_at(std::uint64_t offset);

  // The body of the Whole frame `frame` that header_at answered at `offset`, handed to
  // `piece` in order, in runs no longer than the window: a long record's body is never
  // held whole. Each run is valid only during its call, and `frame`'s header no longer.
  std::expected<void, std::string> body_pieces(std::uint64_t offset, const Frame& frame, const RecordPieces& piece);

  // The bytes of the last Whole frame answered, from its first length byte on.
  std::string_view frame_bytes() const { return frame_bytes_; }

 private:
  SegmentReader(std::string path, File file, std::uint64_t size, std::uint64_t window)
      : path_(std::move(path)), file_(std::move(file)), size_(size), window_size_(window) {}
  // Makes the window hold [offset, offset + length), length <= size_ - offset.
  std::expected<void, std::string> hold(std::uint64_t offset, std::uint64_t length);

  std::string path_;
  File file_;
  std::uint64_t size_ = 0;
  std::uint64_t window_size_ = kSegmentWindow;
  std::string window_;
  std::uint64_t window_start_ = 0;
  std::string_view frame_bytes_;
};

}  // namespace tarnivel
