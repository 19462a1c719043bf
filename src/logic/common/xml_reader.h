// A small reader of XML text into a tree of elements, for the bank statements that users
// upload (camt.053). It is neither validating nor namespace-aware: element and attribute
// names lose their prefixes ("ns:Document" reads as "Document"), and every malformed
// construct it recognises is refused with one short message. Statement files are
// outside input, so it refuses any document type declaration (no entity is ever
// defined or expanded: only the five predefined entities and character references are
// decoded) and bounds what one document may cost:
//
//   - a document of more than kMaxXmlBytes bytes    "a document larger than 64 MiB"
//   - elements nested deeper than kMaxXmlDepth       "elements nested deeper than 256"
//   - more than kMaxXmlElements elements            "more than 1000000 elements"
//   - more than kMaxXmlAttributes attributes        "more than 1000000 attributes"
//     (each kept costs some 30 times its few bytes of text; one tag may hold millions)
//
// White space, where the reader trims or splits, is every character with the Unicode
// White_Space property.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnivel {

inline constexpr std::size_t kMaxXmlBytes = 64u << 20;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlElements = 1'000'000;
inline constexpr std::size_t kMaxXmlAttributes = 1'000'000;

// One element; a parent owns its children.
struct XmlElement {
  std::string name;  // the local name: the tag's name after its last ":"
  // Every attribute in document order, duplicates included; names are local names (a
  // default namespace declaration is "xmlns", "xmlns:p" is "p"); values are decoded.
  std::vector<std::pair<std::string, std::string>> attributes;
  // The character data directly in this element, every run in document order joined
  // with nothing between: entities decoded, CDATA content added as it is, white space
  // kept exactly as written.
  std::string text;
  std::vector<XmlElement> children;
};

// The document element, or the refusal's message:
//   "an unclosed declaration"       "<?" without a later "?>"
//   "an unclosed comment"           "<!--" without a later "-->"
//   "an unclosed CDATA"             "<![CDATA[" without a later "]]>"
//   "a DTD, which is not read"      any other "<!"
//   "an unclosed tag"               a tag without its ">" (outside quotes, for an opening tag)
//   "</b> closes <a>"               a closing tag not matching the innermost open element
//                                   ("</b> closes <>" when none is open)
//   "an attribute without a value"  an attribute without "=", or nothing after it
//   "an unclosed attribute"         a value whose opening quote does not come again
//   "an attribute value that opens with no ASCII character"
//   "an element is not closed"      the text ends inside an element
//   "no element"                    the document holds none
//   the messages of decode_xml_entities, and the bounds above.
// Byte order marks at the very start are skipped; of several top-level elements only the
// first is kept; text outside the document element is dropped once decoded.
std::expected<XmlElement, std::string> parse_xml(std::string_view text);

// One run of character data or one attribute value with the five predefined entities
// and decimal ("&#65;") and hexadecimal ("&#x41;") character references decoded. Refusals:
//   "an entity without its ;"                 an "&" with no later ";"
//   "a character reference to no character"  a reference that gives no Unicode scalar value
//   "an entity &name; XML does not define"    any other name, the empty one included
std::expected<std::string, std::string> decode_xml_entities(std::string_view text);

// The trimmed text of the element reached by following the path, each name selecting
// the first direct child of exactly that name; none when a step finds no child or the
// trimmed text is empty. An empty path reads the element itself.
std::optional<std::string> find_xml_path(const XmlElement& element, std::span<const std::string_view> path);
std::optional<std::string> find_xml_path(const XmlElement& element, std::initializer_list<std::string_view> path);

// The first direct child of that name; none when there is none.
const XmlElement* first_xml_child(const XmlElement& element, std::string_view name);

}  // namespace tarnivel
