/*
 * Turns UTF-8 text into the SEPA character set, one character after another, and cuts the result
 * to a length. Each character passes through append_in_sepa, which either settles it directly or
 * takes it apart with plain_latin and passes the parts to append_character_in_sepa. That second
 * step does not decompose again, so the path ends after one round. No state is kept between calls;
 * the output string is handed down by reference and grows at its end.
 */
#include "logic/common/sepa_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "logic/common/utf8_text.h"

namespace tarnivel {
namespace {

bool in_sepa_set(UChar32 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The bound of 0x80 comes before the cast to char: without it U+2028 would be narrowed to 0x28
  // and pass for "(".
  return c >= 0 && c < 0x80 && std::string_view(" /-?:().,'+").find(static_cast<char>(c)) != std::string_view::npos;
}

// The punctuation that has a meaningful stand-in in the set.
std::string_view punctuation_in_sepa(UChar32 c) {
  switch (c) {
    case '&': return "+";
    case '"': case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x201C: case 0x201D: case 0x201E:
    case 0x201F: case 0x2032: case 0x2033: case 0x00AB: case 0x00BB: case 0x2039: case 0x203A: case 0x02BC:
    case 0x0060: case 0x00B4:
      return "'";
    case '_': case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return "-";
    case '<': case '[': case '{': return "(";
    case '>': case ']': case '}': return ")";
    case ';': return ",";
    default: return {};
  }
}

// Latin letters that no decomposition takes apart, as Dutch banks spell them.
std::string_view spelled_letter(UChar32 c) {
  switch (c) {
    case 0x00DF: return "ss";  // ß
    case 0x1E9E: return "SS";  // capital sharp s
    case 0x00C6: return "AE";
    case 0x00E6: return "ae";
    case 0x0152: return "OE";
    case 0x0153: return "oe";
    case 0x00D8: return "O";
    case 0x00F8: return "o";
    case 0x0141: return "L";
    case 0x0142: return "l";
    case 0x0110: case 0x00D0: return "D";
    case 0x0111: case 0x00F0: return "d";
    case 0x00DE: return "TH";
    case 0x00FE: return "th";
    case 0x0131: return "i";
    case 0x0126: return "H";
    case 0x0127: return "h";
    case 0x014A: return "N";
    case 0x014B: return "n";
    case 0x0138: return "k";
    default: return {};
  }
}

bool is_combining_mark(UChar32 c) {
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// A character in the set, its stand-in, a space, or nothing; "." for any other.
void append_character_in_sepa(std::string& out, UChar32 c) {
  if (in_sepa_set(c)) {
    out += static_cast<char>(c);
  } else if (std::string_view stand_in = punctuation_in_sepa(c); !stand_in.empty()) {
    out += stand_in;
  } else if (c >= 0 && u_isUWhiteSpace(c)) {
    // White space is tested before shows_nothing because tab and line feed are also control
    // characters: in the other order they would vanish and join the words on either side.
    out += ' ';
  } else if (!shows_nothing(static_cast<char32_t>(c))) {
    out += '.';
  }
}

void append_in_sepa(std::string& out, UChar32 c) {
  // The cases that append_character_in_sepa can settle without a decomposition. The test for a
  // negative code point comes first, so bytes that are no UTF-8 are not looked up further.
  const bool plain = c < 0 || in_sepa_set(c) || !punctuation_in_sepa(c).empty() || u_isUWhiteSpace(c) ||
                     shows_nothing(static_cast<char32_t>(c));
  if (!plain) {
    // A letter or symbol outside the set: its plain Latin letters, when it has them.
    const std::string latin = plain_latin(static_cast<char32_t>(c));
    if (latin.empty()) out += '.';
    // Parts are judged one by one, since a decomposition may hold characters outside the set: "½"
    // comes apart as 1, U+2044 and 2, and is written "1.2".
    for_each_utf8_character(latin, [&](std::string_view, UChar32 part) {
      append_character_in_sepa(out, part);
      return true;
    });
    return;
  }
  append_character_in_sepa(out, c);
}

}  // namespace

bool shows_nothing(char32_t character) {
  const auto c = static_cast<UChar32>(character);
  // A code point of -1 arrives here as char32_t 0xFFFFFFFF and turns back into -1 in the cast, so
  // the first test catches it.
  if (c < 0 || c > 0x10FFFF || U_IS_UNICODE_NONCHAR(c) || is_combining_mark(c)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE;
}

std::string plain_latin(char32_t character) {
  const auto c = static_cast<UChar32>(character);
  // The spelling table is asked twice: here for the character itself, and below for each part,
  // because "ǿ" decomposes into "ø" and an accent, and "ø" still needs its spelling "o".
  if (std::string_view spelled = spelled_letter(c); !spelled.empty()) return std::string(spelled);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString parts;
  // A character without a decomposition gives the empty text, even a plain "a"; callers test for
  // characters they can already write before they ask.
  if (U_FAILURE(status) || !nfkd->getDecomposition(c, parts)) return {};
  // The full decomposition: no part of it decomposes further.
  std::string out;
  // The index counts UTF-16 units, so moveIndex32 steps over a surrogate pair as one character.
  for (std::int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
    const UChar32 part = parts.char32At(i);
    if (is_combining_mark(part)) continue;
    if (std::string_view spelled = spelled_letter(part); !spelled.empty()) {
      out += spelled;
    } else {
      icu::UnicodeString(part).toUTF8String(out);
    }
  }
  return out;
}

std::string sepa_text(std::string_view text, std::size_t limit) {
  std::string out;
  for_each_utf8_character(text, [&](std::string_view, UChar32 c) {
    append_in_sepa(out, c);
    // The limit is tested after a character is appended, so one with several letters can overshoot
    // it: "ß" with limit 1 gives "ss", which the resize below cuts to "s".
    return out.size() < limit;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string required_sepa_text(std::string_view text, std::size_t limit) {
  std::string out = sepa_text(text, limit);
  if (out.empty()) out = std::string("NOTPROVIDED").substr(0, limit);
  return out;
}

}  // namespace tarnivel
