/*
 * Checks random codes, random bytes and the normal form of typed codes. random_code joins groups
 * of four symbols with dashes, and normalise_code takes such a code, or a loosely typed one, to
 * bare upper-case text. The checks on randomness rest on wide bounds and on inequality, so chance
 * could fail them only with negligible odds.
 */
#include "crypto/codes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tarnivel::codes_test {
namespace {

TEST(CodesRandom, ShapeOfCodes) {
  for (unsigned groups : {1u, 2u, 4u, 8u}) {
    std::string code = random_code(groups);
    // Each group takes four symbols and a dash, less the dash after the last: two groups give 5 *
    // 2 - 1 = 9.
    ASSERT_EQ(code.size(), 5 * groups - 1) << code;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i % 5 == 4)
        EXPECT_EQ(code[i], '-') << code;  // positions 5, 10, ... counted from 1
      else
        EXPECT_NE(code_alphabet.find(code[i]), std::string_view::npos) << code;
    }
  }
  // Zero groups cannot join the loop above, since 5 * 0 - 1 wraps round in unsigned arithmetic.
  EXPECT_EQ(random_code(0), "");
}

TEST(CodesRandom, EverySymbolTurnsUpAndCodesDiffer) {
  std::map<char, int> counts;
  std::set<std::string> seen;
  for (int round = 0; round < 200; ++round) {
    std::string code = random_code(8);
    seen.insert(code);
    for (char c : code)
      if (c != '-') ++counts[c];
  }
  EXPECT_EQ(seen.size(), 200u);
  ASSERT_EQ(counts.size(), 20u);
  // 6400 symbols, 320 expected of each; the bounds are many standard deviations wide.
  for (auto [symbol, count] : counts) {
    EXPECT_GT(count, 200) << symbol;
    EXPECT_LT(count, 460) << symbol;
  }
}

TEST(CodesRandom, RandomBytes) {
  auto one = random_bytes();
  auto two = random_bytes();
  EXPECT_EQ(one.size(), 32u);
  EXPECT_NE(one, two);
}

TEST(CodesNormalise, Cases) {
  struct Case {
    std::string text, normal;
  };
  const Case cases[] = {
      {"7JQC-2MXW", "7JQC2MXW"},
      {"7jqc-2mxw", "7JQC2MXW"},
      {" 7j qc - 2m\txw ", "7JQC2MXW"},
      {"7jqc2mxw", "7JQC2MXW"},
      {"2345-6789-cfgh-jmpq-rvwx-2345-6789-cfgh", "23456789CFGHJMPQRVWX23456789CFGH"},
      {"a_b.c!d@e[f`g{h", "ABCDEFGH"},  // the neighbours of the letter ranges are dropped
      {"\xC3\x84" "b-\xC3\xA9" "c", "BC"},  // non-ASCII letters are dropped, not folded
      {"---", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_code(c.text), c.normal) << c.text;
  std::string fresh = random_code(8);
  EXPECT_EQ(normalise_code(fresh).size(), 32u);
  // Normalising a normal form must change nothing, so a caller may apply it again.
  EXPECT_EQ(normalise_code(normalise_code(fresh)), normalise_code(fresh));
}

}  // namespace
}  // namespace tarnivel
