// Escaping of text placed between the tags, or inside a double-quoted attribute, of an
// XML or HTML document that the server builds from fixed pieces.
//
// Four replacements, in this order: "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;",
// "\"" -> "&quot;". An ampersand of the input is always escaped, also one that already
// begins an entity ("&amp;" becomes "&amp;amp;"). Nothing else changes: the apostrophe,
// control characters and characters outside ASCII pass through as they stand. Documents
// with stricter needs (the audit file) escape by rules of their own.
#pragma once

#include <string>
#include <string_view>

namespace tarnivel {

std::string escape_xml(std::string_view text);

}  // namespace tarnivel
