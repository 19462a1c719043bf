#include "types/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnivel::utf8_test {
namespace {

TEST(Utf8, StrictUtf8Only) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"caf\xc3\xa9", true},                 // two bytes
      {"\xe2\x82\xac", true},                // euro sign, three bytes
      {"\xf0\x9f\x98\x80", true},            // four bytes
      {"\xf4\x8f\xbf\xbf", true},            // U+10FFFF
      {"\xc0\x80", false},                   // overlong NUL
      {"\xc1\xbf", false},                   // overlong
      {"\xe0\x80\x80", false},               // overlong three bytes
      {"\xf0\x80\x80\x80", false},           // overlong four bytes
      {"\xed\xa0\x80", false},               // a surrogate
      {"\xf4\x90\x80\x80", false},           // beyond U+10FFFF
      {"\xf5\x80\x80\x80", false},           // no such lead byte
      {"\x80", false},                       // a stray continuation byte
      {"\xc3", false},                       // cut short
      {"\xe2\x82", false},                   // cut short
      {"\xc3\x28", false},                   // not a continuation byte
      {std::string("a\0b", 3), true},        // NUL is a character
      // Runs of ASCII are passed eight bytes at a time: faults just before, at and after
      // such a run, and sequences across its end.
      {"1234567\xc3\xa9" "ghijklmn", true},
      {"12345678\xe2\x82\xac", true},
      {"abcdefghijklmnop\xf0\x9f\x98\x80", true},
      {"12345678\x80", false},
      {"1234567\xc3", false},
      {"1234567\x80" "ghijklmn", false},
      {"abcdefghijklmnop\xed\xa0\x80", false},
      {"abcdefghijklmno\xc3\x28", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Text shown rather than refused keeps its well-formed characters; each maximal subpart
// of an ill-formed sequence, and each byte that starts none, becomes one U+FFFD.
TEST(Utf8, MaximalInvalidPartsBecomeOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                          // a cut three-byte sequence
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98" "\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // cut by the next character
      {"\xC0\xAF", r + r},                      // overlong: neither byte starts a sequence
      {"\xE0\x80\x80", r + r + r},              // overlong three bytes: the second byte is out of range
      {"\xED\xA0\x80", r + r + r},              // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // beyond U+10FFFF
      {"\x80\xBF", r + r},                      // stray continuation bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // a valid four-byte character
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in))) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace tarnivel
