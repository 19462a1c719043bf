/*
 * Reduces text to its letters and digits in one case, decoding it code point by code point and
 * mapping the kept characters one at a time. Both public functions run the same loop and differ
 * only in the direction of the case mapping.
 */
#include "logic/common/alphanumerics.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarnivel {
namespace {

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Each character in its own case, with no context (a final sigma too).
std::string alphanumerics_in_case(std::string_view text, bool upper) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for malformed bytes and still moves i on, so the loop ends
    // and those bytes are skipped.
    if (c < 0 || !is_alphanumeric(c)) continue;
    icu::UnicodeString one(c);
    if (upper) {
      // The root locale keeps the result the same under any system language; "ß" becomes "SS".
      one.toUpper(icu::Locale::getRoot());
    } else {
      one.toLower(icu::Locale::getRoot());
    }
    one.toUTF8String(out);
  }
  return out;
}

}  // namespace

std::string lowercase_alphanumerics(std::string_view text) { return alphanumerics_in_case(text, false); }

std::string uppercase_alphanumerics(std::string_view text) { return alphanumerics_in_case(text, true); }

}  // namespace tarnivel
