#include "logic/common/xml_text.h"

#include "logic/common/utf8_text.h"

namespace tarnivel {
namespace {

// The Char production of XML 1.0 for a decoded character (-1 for bytes that are no
// UTF-8; surrogates never decode).
bool is_xml_character(UChar32 c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_utf8_character(text, [&](std::string_view character, UChar32 c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (is_xml_character(c)) out += character;
    }
    return true;
  });
  return out;
}

}  // namespace tarnivel
