#include "logic/common/xml_text.h"

#include <gtest/gtest.h>

namespace tarnivel::xml_text_test {
namespace {

TEST(EscapeXml, ReplacesTheFourCharactersOnly) {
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
      {"tab\tline\nfeed\x01\x7f", "tab\tline\nfeed\x01\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace tarnivel
