// One log record: its header and its body of operations, and the frames of a segment.
#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"
#include "fuzz_target.h"

TARNIVEL_FUZZ_TARGET(log_record) {
  const std::string_view bytes = tarnivel::fuzz::text_of(data, size);
  // The first byte splits the rest into a header and a body.
  const std::size_t cut = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const std::string_view rest = size == 0 ? bytes : bytes.substr(1);
  (void)tarnivel::deserialize_header(rest.substr(0, cut));
  if (auto ops = tarnivel::read_body(rest.substr(cut))) (void)tarnivel::serialize_body(*ops);
  for (std::uint64_t at = 0; at < bytes.size();) {
    tarnivel::Frame frame = tarnivel::read_frame(bytes, at);
    if (frame.status != tarnivel::FrameStatus::Whole || frame.next <= at) break;
    (void)tarnivel::deserialize_header(frame.header);
    (void)tarnivel::read_body(frame.body);
    at = frame.next;
  }
}
