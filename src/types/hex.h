// Lowercase hexadecimal text of bytes, two digits a byte, high digit first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivel {

// The bytes of a text, seen in place.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void hex_string(std::span<const std::uint8_t> bytes, std::string& out);
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
  return to_hex(bytes_of(bytes));
}
// Decodes hexadecimal digits (either case); none when the text is not an even number of them.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// "%XX" escapes become their byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// True for exactly 64 lowercase hexadecimal digits (a SHA-256 in our texts).
bool is_lower_hex64(std::string_view text);

}  // namespace tarnivel
