/*
 * Turns a header value into text in one pass: it checks the raw bytes, returns unwrapped values as
 * they are, and decodes the rest. Decoded bytes bypass that first check, so they get their own
 * UTF-8 check at the end.
 */
#include "crypto/header_text.h"
#include "types/utf8.h"

#include <cstdint>

namespace tarnivel {

namespace {

constexpr std::string_view kPrefix = "=?base64?";
constexpr std::string_view kSuffix = "?=";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> header_value_text(std::string_view value) {
  for (char ch : value) {
    auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  // The length test keeps prefix and suffix from sharing a "?": "=?base64?=" has 10 bytes and
  // passes as plain text.
  if (value.size() < kPrefix.size() + kSuffix.size() || !value.starts_with(kPrefix) ||
      !value.ends_with(kSuffix))
    return std::string(value);

  std::string_view encoded =
      value.substr(kPrefix.size(), value.size() - kPrefix.size() - kSuffix.size());
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  std::string text;
  text.reserve(encoded.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : encoded) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // For "TQ", 19 and 16 make 1232 in 12 bits; shifting out 4 leaves 77, "M".
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      text.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace tarnivel
