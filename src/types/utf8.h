// Whether bytes are UTF-8 text: strict UTF-8 (RFC 3629), with no overlong forms, no
// surrogates and nothing above U+10FFFF. Every layer that takes text from outside checks
// it with this one test.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnivel {

// The length of the well-formed UTF-8 sequence that starts `bytes` (1 for an ASCII byte),
// or 0 when it does not start with one (an empty view included). Inline: the JSON reader
// calls it for every character beyond ASCII.
inline std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  // The second byte's range shuts out overlong forms, surrogates and code points
  // beyond U+10FFFF.
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (p[k] < 0x80 || p[k] > 0xbf) return 0;
  return len;
}

bool is_valid_utf8(std::string_view bytes);

}  // namespace tarnivel
