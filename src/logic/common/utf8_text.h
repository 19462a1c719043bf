// Walking UTF-8 text one character at a time, for the writers that must decide per
// character what a peer's file can carry.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarnivel {

// Calls `each(bytes, code point)` for every character of the text in order: `bytes` is
// the character as written; the code point is -1 for each maximal ill-formed sequence
// (a byte that is no UTF-8, a surrogate's encoding). `each` returns false to stop early.
template <class Each>
void for_each_utf8_character(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // One character is at most four bytes: decoding within that window keeps ICU's
    // 32-bit offsets small whatever the length of the text.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t used = 0;
    UChar32 c;
    U8_NEXT(bytes + at, used, window, c);
    const std::string_view character = text.substr(at, static_cast<std::size_t>(used));
    at += static_cast<std::size_t>(used);
    if (!each(character, c < 0 ? UChar32{-1} : c)) return;
  }
}

}  // namespace tarnivel
