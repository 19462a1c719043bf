#include "logic/common/sepa_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnivel::sepa_text_test {
namespace {

TEST(SepaText, MapsEveryCharacterIntoTheSepaSet) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  const Case cases[] = {
      {"", ""},
      {"Jan de Vries (1/2) - ok? a:b, 'x' + y.", "Jan de Vries (1/2) - ok? a:b, 'x' + y."},
      {"Jansen & Zn <Bakkerij>", "Jansen + Zn (Bakkerij)"},
      {"Caf\xC3\xA9 \"De Hoek\"; [1] {2} a_b", "Cafe 'De Hoek', (1) (2) a-b"},
      // Diacritics go, letters without a decomposition are spelled out.
      {"Bj\xC3\xB6rk \xC3\x87" "a\xC4\x9F" "da\xC5\x9F M\xC3\xBCller-Stra\xC3\x9F" "e", "Bjork Cagdas Muller-Strasse"},
      {"\xC3\x86sir \xC5\x92uvre \xC3\x98ystein \xC5\x81\xC3\xB3" "d\xC5\xBA \xC4\x90or\xC4\x91" "e \xC3\x9Eor",
       "AEsir OEuvre Oystein Lodz Dorde THor"},
      {"\xEF\xAC\x81ne \xEF\xBC\xA1\xEF\xBC\xA2 x\xC2\xB2", "fine AB x2"},  // compatibility forms
      {"e\xCC\x81t\xC3\xA9", "ete"},                                            // a combining accent
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x98it\xE2\x80\x99s\xE2\x80\x99 a\xE2\x80\x93" "b",
       "'Quoted' 'it's' a-b"},
      // White space becomes a space; controls, joiners, marks and noncharacters go.
      {"a\tb\nc\xC2\xA0" "d", "a b c d"},
      {"a\x01" "b\xEF\xBF\xBE" "c\xEF\xBB\xBF" "d\xE2\x80\x8D" "e\xEF\xB8\x8F", "abcde"},
      {"a\xFF" "b\xED\xA0\x80" "c", "abc"},
      // What has no Latin form is a full stop, one per character.
      {"\xF0\x9F\x98\x80 x@y.nl 5\xE2\x82\xAC #1 \xCE\xA9", ". x.y.nl 5. .1 ."},
  };
  for (const Case& c : cases) EXPECT_EQ(sepa_text(c.input, 200), c.output) << c.input;
}

TEST(SepaText, CutsAtTheLimitAfterMapping) {
  EXPECT_EQ(sepa_text(std::string(200, 'x'), 70), std::string(70, 'x'));
  EXPECT_EQ(sepa_text(std::string(69, 'x') + "\xC3\x9F", 70), std::string(69, 'x') + "s");  // ß as ss, cut
  // Two-byte letters count once each, as the letter they become.
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(sepa_text(accented, 70), std::string(70, 'e'));
  EXPECT_EQ(sepa_text("abc", 0), "");
  EXPECT_EQ(required_sepa_text("abc", 2), "ab");
  EXPECT_EQ(required_sepa_text("", 70), "NOTPROVIDED");
  EXPECT_EQ(required_sepa_text("\x01\xEF\xBF\xBE", 35), "NOTPROVIDED");
}

TEST(PlainLatin, TheLettersOfACharacter) {
  EXPECT_EQ(plain_latin(U'\u00E9'), "e");
  EXPECT_EQ(plain_latin(U'\u0151'), "o");
  EXPECT_EQ(plain_latin(U'\u0142'), "l");
  EXPECT_EQ(plain_latin(U'\u00DF'), "ss");
  EXPECT_EQ(plain_latin(U'\u01FD'), "ae");  // ae with acute: decomposed, then spelled
  EXPECT_EQ(plain_latin(U'\uFB01'), "fi");
  EXPECT_EQ(plain_latin(U'\U0001F600'), "");
  EXPECT_EQ(plain_latin(U'a'), "");  // no decomposition
}

TEST(ShowsNothing, ControlsFormatsMarksAndNoncharacters) {
  for (char32_t c : {U'\u0001', U'\u007F', U'\u200D', U'\uFEFF', U'\u0301', U'\uFE0F', U'\uFFFE', U'\uFFFF',
                     U'\U0010FFFF', static_cast<char32_t>(-1)})
    EXPECT_TRUE(shows_nothing(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U' ', U'\u00E9', U'\U0001F600', U'\uFFFD'})
    EXPECT_FALSE(shows_nothing(c)) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace tarnivel::sepa_text_test
