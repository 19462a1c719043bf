/*
 * Takes a file name in from a request header and writes it back out into a response header. The
 * check on the way in covers the raw header, not the decoded name, so a decoded name may hold
 * quotes, control characters or non-ASCII text. Both writers used by attachment_disposition
 * therefore reduce it to header-fit ASCII again.
 */
#include "server/rows/file_names.h"

#include "logic/core/arguments.h"
#include "types/identifiers.h"
#include "types/hex.h"

namespace tarnivel {
namespace {

constexpr std::string_view kDefaultName = "attachment";

}  // namespace

std::string upload_file_name(const std::string* header) {
  if (header == nullptr || !header_text(*header)) return std::string(kDefaultName);
  std::string name = decode_utf8_lossy(percent_decode(*header));
  if (trim_white_space(name).empty()) return std::string(kDefaultName);
  return name;
}

std::string ascii_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // "é" is the bytes C3 A9: C3 is written as "_" and A9 is skipped here, so one character gives
    // one "_".
    if ((u & 0xC0) == 0x80) continue;  // a continuation byte: its character is written already
    bool plain = u >= 32 && u <= 126 && c != '\\' && c != '"';
    out.push_back(plain ? c : '_');
  }
  return out;
}

std::string percent_encode_file_name(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The unsigned copy keeps both indexes within 0..15 for bytes above 127 too: 0xC3 gives
      // "%C3".
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0x0F]);
    }
  }
  return out;
}

std::string attachment_disposition(std::string_view name) {
  return "attachment; filename=\"" + ascii_file_name(name) + "\"; filename*=UTF-8''" + percent_encode_file_name(name);
}

bool header_text(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 32 && u <= 126) || u == '\t')) return false;
  }
  return true;
}

}  // namespace tarnivel
