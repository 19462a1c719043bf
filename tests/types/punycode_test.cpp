/*
 * Checks encode_punycode_label against published samples, short labels and a plain second encoder
 * kept in the test. The encoder under test takes UTF-8 bytes while the reference takes code
 * points, so labels are built as code points and passed through utf8 for the former. Random labels
 * compare the two where everything fits; long labels compare them where the 32-bit delta
 * overflows, which both must report as an error instead of wrapping.
 */
#include "types/punycode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarnivel::punycode_test {
namespace {

// Picks the byte count by range and puts six bits in each continuation byte: U+20AC becomes E2 82
// AC. Surrogates and values above U+10FFFF are not checked for, so callers must pass valid code
// points.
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

// The encoding loop exactly as RFC 3492 gives it, rescanning the label for every code
// point value: the reference for the faster counting of the encoder.
std::expected<std::string, std::string> reference_encode(const std::u32string& input) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  // Computes the next bias from the delta just written. For delta 745, the first one, with 6
  // points: 745 / 700 = 1, 1 / 6 adds 0, the loop is skipped because 1 is not above 455, and 36 *
  // 1 / (1 + 38) gives 0.
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((base - tmin) * tmax) / 2; k += base) delta /= base - tmin;
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  const auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto b = static_cast<std::uint32_t>(out.size());
  std::uint32_t h = b, n = 128, delta = 0, bias = 72;
  // Written whenever there are basic code points, even if nothing follows, so "abc" becomes "abc-"
  // while an empty label stays empty.
  if (b > 0) out.push_back('-');
  while (h < input.size()) {
    // Finds the smallest code point not yet written. Values below n are done, so the label is
    // handled in order of value, not of position.
    std::uint32_t m = max;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Tests by division before multiplying, because the product itself could wrap around unnoticed
    // in 32 bits.
    if (m - n > (max - delta) / (h + 1)) return std::unexpected(std::string("overflow"));
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::unexpected(std::string("overflow"));
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          // The threshold is k - bias held between 1 and 26. A value below it is the last digit;
          // otherwise a digit of at least t is written and the quotient carried on, which lets a
          // decoder see where a number ends.
          const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (base - t)));
          q = (q - t) / (base - t);
        }
        out.push_back(digit(q));
        // Needs h before its increment: h == b marks the first non-basic code point, and h + 1
        // counts the points handled including this one.
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    // Steps past the value just finished, so the next search for a minimum starts one higher and
    // delta stays in line with n.
    ++delta;
    ++n;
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
  // The samples keep their capitals, as in "MajiKoi5", so the encoder must not lower-case basic
  // code points.
  for (const Case& c : cases) {
    const auto encoded = encode_punycode_label(utf8(c.input));
    ASSERT_TRUE(encoded.has_value()) << c.name;
    EXPECT_EQ(*encoded, c.encoded) << c.name;
  }
}

TEST(Punycode, ShortLabels) {
  // The jump from 128 to 252 over 6 places gives 744, and the "b" before the u-umlaut makes it
  // 745. Its digits are 10, 21 and 0, written k, v and a.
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
  // U+10FFFD lies 1,113,981 above 128. Times 3,001 that is 3,343,056,981, below 2^32; times 4,001
  // it is 4,457,037,981, which is not.
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(*fits, std::string(3000, 'a') + "-qt24104y");
  const auto overflows = encode_punycode_label(std::string(4000, 'a') + utf8(U"\U0010FFFD"));
  ASSERT_FALSE(overflows.has_value());
  EXPECT_EQ(overflows.error(), "a label too long to encode");
}

TEST(Punycode, AgreesWithTheRfcLoopOnRandomLabels) {
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(20261015);
  // Code points from a few ranges, so that labels repeat values and mix basic ones in.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x61, 0x7A}, {0x30, 0x39}, {0xE0, 0xFF}, {0x391, 0x3C9}, {0x4E00, 0x4E40}, {0x1F600, 0x1F610},
      {0x10FFF0, 0x10FFFD}};
  for (int round = 0; round < 2000; ++round) {
    std::u32string label;
    const int length = std::uniform_int_distribution<int>(0, 40)(random);
    const int kinds = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < length; ++i) {
      // The second remainder limits the choice to the first 3, 5 or 7 ranges, so one kind yields
      // letters, digits and Latin-1 and three kinds reach up to U+10FFFD.
      const auto& [low, high] = ranges[(random() % ranges.size()) % (kinds * 2 + 1)];
      label.push_back(std::uniform_int_distribution<char32_t>(low, high)(random));
    }
    const auto expected = reference_encode(label);
    const auto actual = encode_punycode_label(utf8(label));
    ASSERT_EQ(actual.has_value(), expected.has_value()) << utf8(label);
    if (expected) {
      ASSERT_EQ(*actual, *expected) << utf8(label);
    }
  }
}

TEST(Punycode, OverflowAgreesWithTheRfcLoopAtItsEdge) {
  // Around the length at which the jump to U+10FFFD no longer fits in 32 bits.
  std::size_t refused = 0;
  for (std::size_t basic : {3852u, 3853u, 3854u, 3855u}) {
    std::u32string label(basic, U'a');
    // After U+00E9 the search resumes at 234 with delta 1, so the jump is 1,113,875 times the
    // basic count plus 2. With 3853 that is 4,293,988,125 and fits; with 3854 it is 4,295,102,000
    // and does not.
    label += U"\u00e9\U0010FFFD";
    const auto expected = reference_encode(label);
    const auto actual = encode_punycode_label(utf8(label));
    ASSERT_EQ(actual.has_value(), expected.has_value()) << basic;
    if (expected) {
      EXPECT_EQ(*actual, *expected);
    } else {
      EXPECT_EQ(actual.error(), "a label too long to encode");
      ++refused;
    }
  }
  EXPECT_EQ(refused, 2u);  // 3854 and 3855
}

}  // namespace
}  // namespace tarnivel
