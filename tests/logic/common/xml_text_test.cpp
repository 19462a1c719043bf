#include "logic/common/xml_text.h"

#include <gtest/gtest.h>

namespace tarnivel::xml_text_test {
namespace {

TEST(EscapeXml, ReplacesTheFourCharactersAndDropsWhatXmlCannotCarry) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, no change", "plain text, no change"},
      {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},  // an entity of the input is escaped again
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Tab, line feed and carriage return stay; the other C0 controls go. DEL and the
      // C1 controls are characters of XML 1.0.
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string_view("\x00\x01\x0b\x0c\x1f|", 6), "|"},
      {"\x7f\xc2\x85", "\x7f\xc2\x85"},
      // U+FFFE and U+FFFF are no characters of XML; U+FFFD and the other planes are.
      {"a\xef\xbf\xbe" "b\xef\xbf\xbf" "c\xef\xbf\xbd", "abc\xef\xbf\xbd"},
      {"\xf4\x8f\xbf\xbd", "\xf4\x8f\xbf\xbd"},
      // A surrogate's encoding and bytes that are no UTF-8 are dropped, each alone.
      {"x\xed\xa0\x80y\xed\xbf\xbfz", "xyz"},
      {"\xff" "a\xc3" "b\xe2\x82" "c\x80", "abc"},
      {"\xf5\x80\x80\x80!", "!"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace tarnivel::xml_text_test
