/*
 * Parses a bounded XML document in one forward pass into a tree of elements, or gives a refusal in
 * words. parse_xml cuts the text at each "<" and keeps the open elements on a stack; a closing tag
 * moves the finished element into its parent. read_opening_tag and decode_xml_entities handle the
 * pieces, with the attribute count passed along so that its bound covers the whole document. Names
 * lose their namespace prefix on the way in, so the lookups at the end compare local names.
 */
#include "logic/common/xml_reader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "types/identifiers.h"

namespace tarnivel {
namespace {

std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// The byte length of the White_Space character that starts at `at`; 0 for any other.
// REQUIRES: the text is shorter than 2 GiB (parse_xml bounds it far below).
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto next = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), c);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<std::size_t>(next) - at;
}

std::size_t first_white_space(std::string_view text) {
  // Stepping by single bytes is enough: a byte from the middle of a character decodes as
  // ill-formed and so does not count as white space.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_at(text, i) > 0) return i;
  }
  return std::string_view::npos;
}

std::string_view skip_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = white_space_at(text, 0);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  return text;
}

// "soap:Body" and "Body" become the same name. Elements that differ in nothing but their prefix
// can therefore not be told apart afterwards.
std::string_view local_name(std::string_view name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// REQUIRES a Unicode scalar value, which character_reference ensures. The length follows from the
// size: "é" (0xE9) takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of a character reference's name ("#65", "#x41", "#+65"); none when it
// gives no Unicode scalar value.
std::optional<std::uint32_t> character_reference(std::string_view name) {
  // The caller has already seen the "#", so dropping one byte is valid even when nothing follows
  // it; the empty rest is refused below. "#x41" gives 4 × 16 + 1 = 65, the letter A.
  std::string_view digits = name.substr(1);
  std::uint32_t radix = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    radix = 16;
  }
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Tested at each digit, not after the loop: a long run of digits could otherwise wrap round in
    // 64 bits and end as a valid code point.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// What parse_xml needs to place an element: closes_itself decides whether it goes straight to its
// parent or stays open for content.
struct OpeningTag {
  XmlElement element;
  bool closes_itself = false;
};

// The element of an opening tag from the text between "<" and ">".
// `attributes` counts the document's attributes so far; the bound is tested before each
// is kept, since one tag may hold millions.
std::expected<OpeningTag, std::string> read_opening_tag(std::string_view inner, std::size_t& attributes) {
  OpeningTag tag;
  // The slash is noted and removed before the name and attributes are read: left in place, "a/"
  // would be the name, or "/" an attribute without a value. A slash inside a quoted last value is
  // untouched, as the quote follows it.
  tag.closes_itself = !inner.empty() && inner.back() == '/';
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  std::size_t name_end = first_white_space(inner);
  if (name_end == std::string_view::npos) name_end = inner.size();
  tag.element.name = local_name(inner.substr(0, name_end));
  std::string_view rest = trim_white_space(inner.substr(name_end));
  while (!rest.empty()) {
    std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return refuse("an attribute without a value");
    std::string_view name = local_name(trim_white_space(rest.substr(0, equals)));
    std::string_view after = skip_white_space(rest.substr(equals + 1));
    if (after.empty()) return refuse("an attribute without a value");
    const char open = after.front();
    // Only a one-byte character can be searched for again byte by byte.
    if (static_cast<unsigned char>(open) >= 0x80) {
      return refuse("an attribute value that opens with no ASCII character");
    }
    // The search starts at 1 to pass the opening character itself.
    std::size_t close = after.find(open, 1);
    if (close == std::string_view::npos) return refuse("an unclosed attribute");
    // Entities are decoded after the closing quote is found, so a &quot; inside the value does not
    // end it.
    auto value = decode_xml_entities(after.substr(1, close - 1));
    if (!value) return refuse(std::move(value.error()));
    if (++attributes > kMaxXmlAttributes) return refuse("more than 1000000 attributes");
    tag.element.attributes.emplace_back(std::string(name), std::move(*value));
    rest = skip_white_space(after.substr(close + 1));
  }
  return tag;
}

}  // namespace

// Copies the text up to each "&", writes the character meant, and goes on behind the ";". What was
// written is not read again, so "&amp;lt;" gives "&lt;" and not "<". A bare "&" is refused, either
// for want of a ";" or because the text up to the next one names no entity.
std::expected<std::string, std::string> decode_xml_entities(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, amp - at));
    std::size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) return refuse("an entity without its ;");
    std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#')) {
      auto c = character_reference(name);
      if (!c) return refuse("a character reference to no character");
      append_utf8(out, *c);
    } else {
      return refuse("an entity &" + std::string(name) + "; XML does not define");
    }
    at = semicolon + 1;
  }
}

std::expected<XmlElement, std::string> parse_xml(std::string_view text) {
  // The size is bounded before anything is read, which also keeps the 32-bit offsets of
  // white_space_at in range.
  if (text.size() > kMaxXmlBytes) return refuse("a document larger than 64 MiB");
  // The difference in length is the number of bytes that the byte order marks take, hence the
  // offset where reading starts.
  std::size_t at = text.size() - skip_byte_order_marks(text).size();

  // The open elements; the bottom one stands for the document level and is no element.
  std::vector<XmlElement> open(1);
  std::size_t elements = 0;
  std::size_t attributes = 0;
  while (at < text.size()) {
    if (text[at] != '<') {
      std::size_t end = text.find('<', at);
      if (end == std::string_view::npos) end = text.size();
      auto run = decode_xml_entities(text.substr(at, end - at));
      if (!run) return refuse(std::move(run.error()));
      // Text outside the root element is still decoded, so a bad entity there refuses the
      // document, but it is not kept. Inside an element the runs are joined: "a<!-- x -->b" gives
      // "ab".
      if (open.size() > 1) open.back().text += *run;
      at = end;
      continue;
    }
    std::string_view rest = text.substr(at);
    if (rest.starts_with("<?")) {
      std::size_t end = text.find("?>", at);
      if (end == std::string_view::npos) return refuse("an unclosed declaration");
      at = end + 2;
      continue;
    }
    if (rest.starts_with("<!--")) {
      std::size_t end = text.find("-->", at);
      if (end == std::string_view::npos) return refuse("an unclosed comment");
      at = end + 3;
      continue;
    }
    static constexpr std::string_view kCdata = "<![CDATA[";
    // CDATA must be recognised before the general "<!" refusal below. Its content is added as
    // written, without decoding, so "&lt;" stays four characters.
    if (rest.starts_with(kCdata)) {
      std::size_t end = text.find("]]>", at);
      if (end == std::string_view::npos) return refuse("an unclosed CDATA");
      if (open.size() > 1) open.back().text += text.substr(at + kCdata.size(), end - at - kCdata.size());
      at = end + 3;
      continue;
    }
    // Entities can be declared in a DTD; with that refused, the five names in decode_xml_entities
    // are all that can occur.
    if (rest.starts_with("<!")) return refuse("a DTD, which is not read");
    if (rest.starts_with("</")) {
      std::size_t end = text.find('>', at + 2);
      if (end == std::string_view::npos) return refuse("an unclosed tag");
      std::string_view name = local_name(trim_white_space(text.substr(at + 2, end - at - 2)));
      // The bottom entry must stay on the stack, so a closing tag with no open element is refused
      // before the pop.
      if (open.size() == 1) return refuse("</" + std::string(name) + "> closes <>");
      XmlElement closed = std::move(open.back());
      open.pop_back();
      if (closed.name != name) return refuse("</" + std::string(name) + "> closes <" + closed.name + ">");
      // After the pop the last entry is the parent, or the bottom entry when the root itself was
      // closed.
      open.back().children.push_back(std::move(closed));
      at = end + 1;
      continue;
    }

    // An opening tag runs to the first ">" outside quotes.
    std::size_t end = at + 1;
    // Quotes are followed so that a ">" in a value does not end the tag: <a b="x>y"> runs to the
    // second one.
    char quote = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) return refuse("an unclosed tag");
    auto tag = read_opening_tag(text.substr(at + 1, end - at - 1), attributes);
    if (!tag) return refuse(std::move(tag.error()));
    if (++elements > kMaxXmlElements) return refuse("more than 1000000 elements");
    // The stack size, with its bottom entry, equals the depth the new element would have: 1 for
    // the root. Self-closing elements are held to the same bound.
    if (open.size() > kMaxXmlDepth) return refuse("elements nested deeper than 256");
    if (tag->closes_itself) {
      open.back().children.push_back(std::move(tag->element));
    } else {
      open.push_back(std::move(tag->element));
    }
    at = end + 1;
  }
  // A well-closed document leaves the bottom entry alone on the stack, with the root as its first
  // child.
  if (open.size() != 1) return refuse("an element is not closed");
  if (open.front().children.empty()) return refuse("no element");
  return std::move(open.front().children.front());
}

// Looks at direct children and gives the first in document order. The pointer refers into the
// element, so it holds as long as that element is neither changed nor destroyed.
const XmlElement* first_xml_child(const XmlElement& element, std::string_view name) {
  for (const XmlElement& child : element.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

// Takes the first matching child at each step and does not turn back: when the first "Acct" has no
// "Id", a second "Acct" is not tried. An empty path reads the element itself.
std::optional<std::string> find_xml_path(const XmlElement& element, std::span<const std::string_view> path) {
  const XmlElement* at = &element;
  for (std::string_view name : path) {
    at = first_xml_child(*at, name);
    if (at == nullptr) return std::nullopt;
  }
  // This is the element's own text, without that of its children. Blank text gives none, just like
  // a missing element, so callers cannot tell the two apart.
  std::string_view text = trim_white_space(at->text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Lets callers write the path as a list in braces; the span refers to that list, which outlives
// the call.
std::optional<std::string> find_xml_path(const XmlElement& element, std::initializer_list<std::string_view> path) {
  return find_xml_path(element, std::span<const std::string_view>(path.begin(), path.size()));
}

}  // namespace tarnivel
