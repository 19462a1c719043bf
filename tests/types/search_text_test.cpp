/*
 * Checks how text is folded for searching: case is lowered and marked Latin letters become plain
 * ones, so different spellings meet in one form. The same folding is seen from three sides: on raw
 * text, on a query operand that is first trimmed or normalised by its column type, and on the
 * client rendering of a stored cell. Operand and column must fold alike, or a search would miss
 * rows that match.
 */
#include "types/search_text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/json.hpp>
#include <string>

#include "types/stop.h"

namespace tarnivel::search_text_test {
namespace {

// Encodes one code point with ICU. The macro moves n past the bytes it writes and the buffer has
// no terminating zero, so the string is built from n. EXPECT is used because ASSERT cannot stand
// in a function that returns a value.
std::string utf8(UChar32 c) {
  char buf[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, c, error);
  EXPECT_FALSE(error);
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(SearchTextFold, FoldsCaseAndLatinMarks) {
  struct Case {
    std::string text, folded;
  };
  // The first three rows are spellings that must meet in one form. Results can be longer than the
  // input, as with the sharp s, and the NUL row shows that folding does not stop at a zero byte.
  const Case cases[] = {
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"strasse", "strasse"},
      {"Ærø", "aero"},
      {"Élan", "elan"},
      {"Þórr", "thorr"},
      {"Œuvre", "oeuvre"},
      {"Ĳssel", "ijssel"},
      {"\xe1\xba\x9e", "ss"},                // capital sharp s U+1E9E
      {"\xc4\xb0", "i\xcc\x87"},              // U+0130: i and a combining dot, by full lower-casing
      {"e\xcc\x81", "e\xcc\x81"},             // a decomposed é keeps its combining accent
      {"ĸŉŋſ", "ĸŉŋſ"},                        // letters outside the table stay
      {"ΣΑΣ", "σασ"},                          // each character alone: no final sigma
      {" Ø-12.5% ", " o-12.5% "},              // nothing trimmed, punctuation kept
      {std::string("a\0B", 3), std::string("a\0b", 3)},
      {"ok\xff\xc3", "ok\xff\xc3"},            // bytes that are not UTF-8 stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_search_text(c.text), c.folded) << c.text;
}

// Every character of the folding table, and its capital where it has one, folds to its
// letters.
TEST(SearchTextFold, TheWholeTable) {
  struct Row {
    const char* becomes;
    std::initializer_list<UChar32> from;
  };
  const Row rows[] = {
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
  int covered = 0;
  for (const auto& row : rows) {
    for (UChar32 c : row.from) {
      EXPECT_EQ(fold_search_text(utf8(c)), row.becomes) << std::hex << c;
      UChar32 upper = u_toupper(c);
      // Tests a capital just when it lowers back to the same character. The dotless i, U+0131, is
      // skipped here: its capital is the plain I, which lowers to the ordinary i.
      if (upper != c && u_tolower(upper) == c) {
        EXPECT_EQ(fold_search_text(utf8(upper)), row.becomes) << std::hex << upper;
      }
      ++covered;
    }
  }
  // Counts the listed characters, not their capitals, so a row entry lost in an edit is noticed.
  EXPECT_EQ(covered, 93);
  // Neighbours outside the table pass through.
  for (UChar32 c : {0xD7, 0xF7, 0x138, 0x149, 0x14B, 0x17F, 0x180})
    EXPECT_EQ(fold_search_text(utf8(c)), utf8(c)) << std::hex << c;
}

TEST(SearchTextQuery, FoldsOperandsLikeTheColumn) {
  EXPECT_EQ(fold_query_text(ColumnType{ColumnType::Kind::Text, {}}, " Müller "), "muller");
  // Unicode white space (no-break space, ideographic space) is trimmed, inner space kept.
  EXPECT_EQ(fold_query_text(ColumnType{ColumnType::Kind::Code, {}},
                            "\xc2\xa0\xe3\x80\x80" "A B\t\n"),
            "a b");
  // A checked column folds by its kind first: an IBAN drops its spaces and is upper-cased.
  EXPECT_EQ(fold_query_text(ColumnType::checked("Iban"), " nl91 abna 0417 1643 00 "),
            "nl91abna0417164300");
  // An e-mail address is trimmed and lower-cased, so the way it was typed does not matter.
  EXPECT_EQ(fold_query_text(ColumnType::checked("Email"), "  Jan@Example.NL "), "jan@example.nl");
  try {
    fold_query_text(ColumnType::checked("NoSuchKind"), "x");
    // Reached when no exception was thrown; without it the test would pass silently for an unknown
    // kind.
    ADD_FAILURE() << "an unknown kind must stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message(), "a checked type");
  }
}

TEST(SearchTextRendering, FoldsTheClientForm) {
  using K = ColumnType::Kind;
  struct Case {
    ColumnType type;
    Value cell;
    boost::json::value rendered;
    std::optional<std::string> text;
  };
  // A string rendering is folded without its quotes, while an object is folded as its whole JSON
  // text, which is why the currency comes out as "eur". Date 20527 counts days from 1970-01-01.
  // Null, Password and Secret give no text at all, the secret even though its rendering is true.
  const Case cases[] = {
      {{K::Date, {}}, Value::Date{20527}, boost::json::value("2026-03-15"), "2026-03-15"},
      {{K::Integer, {}}, Value::Integer{42}, boost::json::value(42), "42"},
      {{K::Boolean, {}}, Value::Boolean{true}, boost::json::value(true), "true"},
      {{K::Text, {}}, Value::Text{"Élan"}, boost::json::value("Élan"), "elan"},
      {{K::Money, {}},
       Value::Money{1250, "EUR"},
       boost::json::object{{"amount", "12.50"}, {"currency", "EUR"}},
       R"({"amount":"12.50","currency":"eur"})"},
      {{K::Text, {}}, Value::Null{}, boost::json::value(nullptr), std::nullopt},
      {{K::Password, {}}, Value::Password{"$argon2id$..."}, boost::json::value(nullptr), std::nullopt},
      {{K::Secret, {}}, Value::Secret{"sealed"}, boost::json::value(true), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_text_of_rendering(c.type, c.cell, c.rendered), c.text)
        << column_kind_word(c.type.kind);
}

}  // namespace
}  // namespace tarnivel
