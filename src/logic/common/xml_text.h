// Escaping of text placed between the tags, or inside a double-quoted attribute, of an
// XML or HTML document that the server builds from fixed pieces. Every XML file the
// server writes (the audit file, both SEPA files, the wage-tax return message) escapes
// its texts here, so one rule decides what reaches the peer.
//
// Four replacements: "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", "\"" -> "&quot;". An
// ampersand of the input is always escaped, also one that already begins an entity
// ("&amp;" becomes "&amp;amp;"). The apostrophe and every other character that XML 1.0
// can carry pass through as they stand.
//
// Characters that XML 1.0 cannot carry are dropped: the C0 controls other than tab, line
// feed and carriage return, U+FFFE and U+FFFF, surrogates, and bytes that are no UTF-8.
// A parser stops at any of them, so one such character in a name would make the whole
// file unreadable; dropping it keeps the rest of the text as the user wrote it.
#pragma once

#include <string>
#include <string_view>

namespace tarnivel {

std::string escape_xml(std::string_view text);

}  // namespace tarnivel
