#include "logic/common/xml_text.h"

namespace tarnivel {

std::string escape_xml(std::string_view text) {
  // One pass gives the same text as the four replacements one after the other: no
  // replacement brings in a character that a later one replaces, except the ampersand,
  // which comes first.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tarnivel
