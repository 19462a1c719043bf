/*
 * Reduces texts to a folded form in which case and many Latin accents no longer matter, so that a
 * query can be compared with cell contents. ASCII takes a short path; other characters are lowered
 * by ICU and then replaced from a fold table. Cells enter through search_text_of_rendering and
 * queries through fold_query_text, and both end in fold_search_text. That shared step must stay
 * shared, or the two sides stop matching.
 */
#include "types/search_text.h"

#include "types/identifiers.h"
#include "types/stop.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <limits>

namespace tarnivel {
namespace {

// Bounds of the fold table, 160 entries. A row with a character outside them would write outside
// the array, so they must be widened along with the rows.
constexpr UChar32 kFoldFirst = 0x00DF;
constexpr UChar32 kFoldLast = 0x017E;

struct FoldRow {
  const char* becomes;
  std::initializer_list<UChar32> from;
};

using FoldTable = std::array<const char*, kFoldLast - kFoldFirst + 1>;

FoldTable make_fold_table() {
  static const FoldRow rows[] = {
      {"a", {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0x101, 0x103, 0x105}},
      {"ae", {0xE6}},
      {"c", {0xE7, 0x107, 0x109, 0x10B, 0x10D}},
      {"d", {0xF0, 0x10F, 0x111}},
      {"e", {0xE8, 0xE9, 0xEA, 0xEB, 0x113, 0x115, 0x117, 0x119, 0x11B}},
      {"g", {0x11D, 0x11F, 0x121, 0x123}},
      {"h", {0x125, 0x127}},
      {"i", {0xEC, 0xED, 0xEE, 0xEF, 0x129, 0x12B, 0x12D, 0x12F, 0x131}},
      {"ij", {0x133}},
      {"j", {0x135}},
      {"k", {0x137}},
      {"l", {0x13A, 0x13C, 0x13E, 0x140, 0x142}},
      {"n", {0xF1, 0x144, 0x146, 0x148}},
      {"o", {0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0x14D, 0x14F, 0x151}},
      {"oe", {0x153}},
      {"r", {0x155, 0x157, 0x159}},
      {"s", {0x15B, 0x15D, 0x15F, 0x161}},
      {"ss", {0xDF}},
      {"t", {0x163, 0x165, 0x167}},
      {"th", {0xFE}},
      {"u", {0xF9, 0xFA, 0xFB, 0xFC, 0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173}},
      {"w", {0x175}},
      {"y", {0xFD, 0xFF, 0x177}},
      {"z", {0x17A, 0x17C, 0x17E}},
  };
  // Starts as null pointers. A character in no row, such as the division sign U+00F7, stays null
  // and is later copied unchanged.
  FoldTable table{};
  for (const auto& row : rows)
    for (UChar32 c : row.from) table[static_cast<std::size_t>(c - kFoldFirst)] = row.becomes;
  return table;
}

const FoldTable& fold_table() {
  static const FoldTable table = make_fold_table();
  return table;
}

void append_utf8(UChar32 c, std::string& out) {
  char buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  // A value that UTF-8 cannot encode adds nothing.
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

void append_replaced(UChar32 c, std::string& out) {
  if (c >= kFoldFirst && c <= kFoldLast) {
    if (const char* becomes = fold_table()[static_cast<std::size_t>(c - kFoldFirst)]) {
      out.append(becomes);
      return;
    }
  }
  append_utf8(c, out);
}

// The full lower-case mapping of one character, language-independent (root locale), each
// resulting character replaced from the fold table.
void append_lowered(UChar32 c, std::string& out) {
  // A character above U+FFFF takes two UTF-16 units.
  UChar source[2];
  std::int32_t source_length = 0;
  [[maybe_unused]] UBool error = false;  // c is a valid code point
  U16_APPEND(source, source_length, 2, c, error);
  // One character may lower to several: U+0130 becomes "i" and the combining dot U+0307.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root locale; a null pointer would select the process
  // default. Each character is lowered without its neighbours, so a capital sigma gives the
  // ordinary small sigma even at the end of a word.
  std::int32_t n = u_strToLower(lowered, 8, source, source_length, "", &status);
  // Falls back to the simple mapping of one character to one. A result of exactly 8 units has no
  // terminator, which ICU reports as a warning, not a failure.
  if (U_FAILURE(status) || n > 8) {
    append_replaced(u_tolower(c), out);
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 part;
    U16_NEXT(lowered, i, n, part);
    append_replaced(part, out);
  }
}

}  // namespace

void append_folded(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macros index with signed 32-bit integers, so folding ends after 2147483647 bytes.
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t i = 0;
  while (i < length) {
    std::uint8_t byte = s[i];
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A'))
                                               : static_cast<char>(byte));
      ++i;
      continue;
    }
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Ill-formed bytes are kept as they are, and i already stands behind them.
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    append_lowered(c, out);
  }
}

// "Straße" gives "strasse" and "ÆRØ" gives "aero", so the result can be longer than the reserved
// size.
std::string fold_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded(text, out);
  return out;
}

std::string fold_query_text(const ColumnType& type, std::string_view operand) {
  // A checked column's operand first goes through the fold of its identifier kind, and is not
  // trimmed here. A kind that cannot be found stops the query.
  if (type.kind == ColumnType::Kind::Checked) {
    const IdentifierKind* kind = find_identifier_kind(type.param);
    if (kind == nullptr) throw Stop("a checked type");
    return fold_search_text(fold_identifier(kind->fold, operand));
  }
  return fold_search_text(trim_white_space(operand));
}

std::optional<std::string> search_text_of_rendering(const ColumnType& type, const Value& cell,
                                                    const boost::json::value& rendered) {
  // Null cells, passwords and secrets yield no search text at all, which differs from an empty
  // one.
  if (cell.is_null() || type.kind == ColumnType::Kind::Password ||
      type.kind == ColumnType::Kind::Secret)
    return std::nullopt;
  if (const auto* text = rendered.if_string())
    return fold_search_text(std::string_view(text->data(), text->size()));
  // Other values are searched by their JSON text, so true is found as "true". Strings are handled
  // above because serialising would add quotes and escapes.
  return fold_search_text(boost::json::serialize(rendered));
}

}  // namespace tarnivel
