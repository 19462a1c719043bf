/*
 * Cuts and cleans text for the payroll files. The helpers that must respect characters walk the
 * UTF-8 through for_each_character, whose callback returns false to stop early; phone_digits works
 * on plain bytes.
 */
#include "logic/payroll/payroll_texts.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "types/time.h"

namespace tarnivel {
namespace {

// Calls `each(character bytes, code point or -1)` for every character of the text.
template <class Each>
void for_each_character(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past at least one byte, so the loop ends, and sets `c` negative for an
    // ill-formed sequence.
    U8_NEXT(bytes, i, length, c);
    if (!each(text.substr(start, i - start), c)) return;
  }
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

// The result is a view into `text`, so it lives no longer than that. Three characters of "Zoë" are
// four bytes.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t taken = 0;
  for_each_character(text, [&](std::string_view character, UChar32) {
    if (taken == count) return false;
    end += character.size();
    ++taken;
    return true;
  });
  return text.substr(0, end);
}

std::string remove_whitespace(std::string_view text) {
  std::string out;
  for_each_character(text, [&](std::string_view character, UChar32 c) {
    if (!is_space(c)) out += character;
    return true;
  });
  return out;
}

std::string phone_digits(std::string_view text) {
  std::string out;
  // Bytewise is enough: in UTF-8 the bytes of a multi-byte character never equal an ASCII one.
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return (c >= '0' && c <= '9') || c == '+'; });
  return out;
}

std::string initials_of(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t made = 0;
  bool at_word_start = true;
  for_each_character(text, [&](std::string_view character, UChar32 c) {
    if (is_space(c)) {
      at_word_start = true;
      return true;
    }
    if (!at_word_start) return true;
    at_word_start = false;
    std::string upper;
    if (c < 0) {
      upper = std::string(character);
    } else {
      // The root locale keeps the result independent of the machine's language, as with the
      // Turkish dotted i.
      icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    }
    // Upper case can grow: "ß" becomes "SS", of which a limit of 1 keeps "S". `made` never passes
    // `limit`, so the subtraction cannot wrap.
    const std::string_view kept = first_chars(upper, limit - made);
    for_each_character(kept, [&](std::string_view, UChar32) {
      ++made;
      return true;
    });
    out += kept;
    return made < limit;
  });
  return out;
}

std::string utc_seconds_text(std::int64_t micros) {
  // Times before 1970 are written as 1970 itself. Cutting at the dot also drops a zone letter
  // behind the fraction; the loop below covers a text without fraction.
  std::string text = format_timestamp(std::max<std::int64_t>(0, micros));
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  while (text.ends_with('Z')) text.pop_back();
  return text;
}

}  // namespace tarnivel
