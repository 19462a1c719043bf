#include "types/punycode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnivel {
namespace {

std::string utf8(const std::u32string& code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The sample strings of RFC 3492, section 7.1.
TEST(Punycode, RfcSampleStrings) {
  struct Case {
    const char* name;
    std::u32string input;
    const char* encoded;
  };
  const Case cases[] = {
      {"A Arabic (Egyptian)",
       U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"B Chinese (simplified)", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
       "ihqwcrb4cv8a8dqg056pqjye"},
      {"C Chinese (traditional)", U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587",
       "ihqwctvzc91f659drss3x8bo0yb"},
      {"D Czech", U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
      {"E Hebrew",
       U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8"
       U"\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
       "4dbcagdahymbxekheh6e0a7fei0b"},
      {"G Japanese",
       U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A"
       U"\u3044\u306E\u304B",
       "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
      {"L 3nenBgumi", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {"O hitotsu yane", U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B" U"2", "2-u9tlzr9756bt3uc0v"},
      {"P MajiKoi", U"Maji\u3067Koi\u3059\u308B" U"5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
      {"Q pafii de runba", U"\u30D1\u30D5\u30A3\u30FC" U"de\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
      {"R sono supiido de", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {"S ASCII only", U"-> $1.00 <-", "-> $1.00 <--"},
  };
  for (const Case& c : cases) {
    const auto encoded = encode_punycode_label(utf8(c.input));
    ASSERT_TRUE(encoded.has_value()) << c.name;
    EXPECT_EQ(*encoded, c.encoded) << c.name;
  }
}

TEST(Punycode, ShortLabels) {
  EXPECT_EQ(encode_punycode_label("b\u00fccher").value(), "bcher-kva");
  EXPECT_EQ(encode_punycode_label("\u00fc").value(), "tda");
  EXPECT_EQ(encode_punycode_label("").value(), "");
  EXPECT_EQ(encode_punycode_label("abc").value(), "abc-");
  // A byte that does not decode stands for U+FFFD.
  EXPECT_EQ(encode_punycode_label("\xff"), encode_punycode_label("\ufffd"));
}

TEST(Punycode, RefusesWhereThirtyTwoBitsOverflow) {
  // 3,000 basic code points before U+10FFFD still fit; 4,000 do not.
  const auto fits = encode_punycode_label(std::string(3000, 'a') + utf8(U"\U0010FFFD"));
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(*fits, std::string(3000, 'a') + "-qt24104y");
  const auto overflows = encode_punycode_label(std::string(4000, 'a') + utf8(U"\U0010FFFD"));
  ASSERT_FALSE(overflows.has_value());
  EXPECT_EQ(overflows.error(), "a label too long to encode");
}

}  // namespace
}  // namespace tarnivel
