/*
 * Walks the bytes one sequence at a time with the header's inline decoder, failing at the first
 * ill-formed one or replacing it and going on.
 */
#include "types/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnivel {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: most stored text is ASCII.
    if (bytes.size() - i >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, bytes.data() + i, 8);
      // The mask picks the top bit of each byte, so byte order does not matter.
      if ((eight & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = utf8_sequence_length(bytes.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Prefix prefix = utf8_prefix(bytes.substr(i));
    if (prefix.needed != 0 && prefix.fitting == prefix.needed) {
      out.append(bytes.substr(i, prefix.needed));
      i += prefix.needed;
    } else {
      out.append(kReplacement);
      // Stepping at least 1 keeps the loop moving; E2 82 41 has fitting 2, giving one U+FFFD and
      // then "A".
      i += prefix.fitting == 0 ? 1 : prefix.fitting;
    }
  }
  return out;
}

}  // namespace tarnivel
