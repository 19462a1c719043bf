#include "logic/common/alphanumerics.h"

#include <gtest/gtest.h>

namespace tarnivel::alphanumerics_test {
namespace {

TEST(LowercaseAlphanumerics, LettersAndDigitsInLowerCase) {
  struct Case {
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"Caf\xC3\xA9-Noord 12", "caf\xC3\xA9noord12"},
      {"\xC3\x89\xC3\xA9n.", "\xC3\xA9\xC3\xA9n"},                 // Één. gives één
      {"NL91 ABNA 0417 1643 00", "nl91abna0417164300"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                       // İ lowers to two characters
      {"\xCE\xA3\xCE\x91\xCE\xA3!", "\xCF\x83\xCE\xB1\xCF\x83"},     // ΣΑΣ: no final sigma, one by one
      {"\xC2\xBD \xE2\x85\xA2", "\xC2\xBD\xE2\x85\xB2"},             // ½ and Roman three are numeric
      {"\xE2\x82\xAC 5,00 & \xE2\x80\x94", "500"},
      {"a\xFF" "b", "ab"},                                          // a byte that is no UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_alphanumerics(c.text), c.kept) << c.text;
}

}  // namespace
}  // namespace tarnivel
