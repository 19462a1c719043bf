// Whether bytes are UTF-8 text: strict UTF-8 (RFC 3629), with no overlong forms, no
// surrogates and nothing above U+10FFFF. Every layer that takes text from outside checks
// it with this one test, and repairs with the one rule below the text it shows instead
// of refusing it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnivel {

// How far the bytes at the start of `bytes` go toward a well-formed UTF-8 sequence:
// `needed` is the length of the sequence their first byte starts (1 for ASCII; 0 when it
// starts none: a continuation byte, C0, C1, F5..FF, or an empty view), `fitting` how
// many of its bytes are there and in range. The second byte's range shuts out overlong
// forms, surrogates and code points beyond U+10FFFF. When `fitting` falls short of
// `needed`, the first `fitting` bytes are the maximal subpart of an ill-formed sequence.
struct Utf8Prefix {
  std::size_t fitting = 0;
  std::size_t needed = 0;
};

// Inline: the JSON reader reaches it for every character beyond ASCII.
inline Utf8Prefix utf8_prefix(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char c = p[0];
  if (c < 0x80) return {1, 1};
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
    return {};
  }
  if (bytes.size() < 2 || p[1] < lo || p[1] > hi) return {1, len};
  std::size_t fitting = 2;
  while (fitting < len && fitting < bytes.size() && p[fitting] >= 0x80 && p[fitting] <= 0xbf) ++fitting;
  return {fitting, len};
}

// The length of the well-formed UTF-8 sequence that starts `bytes` (1 for an ASCII byte),
// or 0 when it does not start with one (an empty view included).
inline std::size_t utf8_sequence_length(std::string_view bytes) {
  const Utf8Prefix prefix = utf8_prefix(bytes);
  return prefix.fitting == prefix.needed ? prefix.needed : 0;
}

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text for the texts that come from outside and are shown rather than
// refused (an uploaded file, a file name, a peer's or a child process's answer): each
// maximal subpart of an ill-formed sequence, and each byte that starts none, is replaced
// by one U+FFFD, as Unicode recommends; well-formed sequences pass unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tarnivel
