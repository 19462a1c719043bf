/*
 * Checks how header_value_text reads a header value. Text wrapped in =?base64? and ?= is decoded
 * and must be UTF-8; other values pass unchanged if they hold only printable ASCII and tabs. A
 * refused value gives none, which differs from the empty text.
 */
#include "crypto/header_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnivel::header_text_test {
namespace {

TEST(HeaderText, Cases) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> text;
  };
  const std::optional<std::string> none;
  // Y2FmZ carries 5 * 6 = 30 bits, of which three bytes use 24 and the last 6 are dropped. The
  // value =?base64?= has 10 characters, but prefix and suffix need 9 + 2 = 11, so it is plain
  // text.
  const Case cases[] = {
      {"plain", "tools/call", "tools/call"},
      {"tab and space kept", "a\tb c", "a\tb c"},
      {"empty", "", ""},
      {"byte above 0x7E", "caf\xC3\xA9", none},
      {"DEL", "a\x7F", none},
      {"control byte", "a\x01", none},
      {"wrapped", "=?base64?Y2Fmw6k=?=", "caf\xC3\xA9"},
      {"wrapped without padding", "=?base64?Y2Fmw6k?=", "caf\xC3\xA9"},
      {"standard alphabet", "=?base64?fn5+Pj4+Pz8/?=", "~~~>>>???"},
      {"URL alphabet", "=?base64?fn5-Pj4-Pz8_?=", "~~~>>>???"},
      {"leftover bits dropped", "=?base64?Y2FmZ?=", "caf"},
      {"empty Base64 part", "=?base64?" "?=", ""},
      {"only padding", "=?base64?==?=", ""},
      {"no closing ?=", "=?base64?Y2Fm", "=?base64?Y2Fm"},
      {"too short to be wrapped", "=?base64?=", "=?base64?="},
      {"prefix is case-sensitive", "=?BASE64?Y2Fm?=", "=?BASE64?Y2Fm?="},
      {"character outside both alphabets", "=?base64?Y2F*?=", none},
      {"padding inside", "=?base64?Y2=Fm?=", none},
      {"space inside", "=?base64?Y2 Fm?=", none},
      {"decoded bytes not UTF-8", "=?base64?/w?=", none},
      {"truncated UTF-8 sequence", "=?base64?Y2Fmww?=", none},
      {"encoded surrogate", "=?base64?7aCA?=", none},
  };
  for (const Case& c : cases) EXPECT_EQ(header_value_text(c.value), c.text) << c.name;
}

}  // namespace
}  // namespace tarnivel
