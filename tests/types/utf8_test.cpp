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

}  // namespace
}  // namespace tarnivel
