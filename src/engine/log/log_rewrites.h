// Rewriting logged bodies in place so that a crash never leaves one half rewritten.
//
// An erasure rewrites earlier bodies in their segments, at their length. A power cut
// during such a write may keep part of it: a body partly old and partly new, which
// neither the chain nor the erasure's logged digest accepts. So the new bodies are
// first written, flushed, to the file `rewrites` of the log directory; then the
// segments are overwritten and flushed; then the file is removed, durably. An opening
// (or the next erasure's finish) that finds the file writes its bodies again.
//
// The file (integers little-endian):
//   "TNREWRT1", count u32, then per body: the record's year u16, month u8, offset u64
//   and tx u64, the body's offset u64 and length u64, the body's bytes;
//   then the SHA-256 of every byte before it.
// A file whose digest does not hold was cut short before any segment was touched, and
// is dropped. A body is written again only where the record at its place still has its
// tx and that body's offset and length, so a file met after the log was rewritten
// otherwise (a rechain) changes nothing it should not.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/log/log_record.h"

namespace tarnivel {

struct BodyRewrite {
  LogPosition position;  // the record's
  std::uint64_t tx = 0;
  std::uint64_t body_offset = 0;  // in its segment
  std::string body;               // the new body, as long as the old one
};

// The file's name in the log directory (it does not end in ".log": no segment).
inline constexpr std::string_view kRewritesFile = "rewrites";

// Overwrites the bodies through the file above. The error is the first failure's text;
// the file then stays for the next opening to finish.
std::expected<void, std::string> rewrite_bodies(const std::string& log_dir, const std::vector<BodyRewrite>& rewrites);
// Finishes what a `rewrites` file left behind, and removes it; nothing when there is none.
std::expected<void, std::string> finish_rewrites(const std::string& log_dir);

}  // namespace tarnivel
