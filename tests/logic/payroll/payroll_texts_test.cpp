/*
 * Checks the small text helpers of payroll: initials, cutting to a length, removing whitespace,
 * phone digits and printing an instant in UTC. Lengths count characters, not bytes, which is why
 * UTF-8 letters of two bytes are among the cases.
 */
#include "logic/payroll/payroll_texts.h"

#include <gtest/gtest.h>

#include "types/time.h"

namespace tarnivel::payroll_texts_test {
namespace {

TEST(PayrollTexts, InitialsOfFirstNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"jan hendrik", "JH"},
      {"  anna\tmaria  ", "AM"},
      {"a b c d e f g", "ABCDEF"},  // at most six
      {"   ", ""},
      {"\xc3\xa9mile \xc3\xb8ystein", "\xc3\x89\xc3\x98"},  // émile øystein: ÉØ
      {"\xc3\x9f", "SS"},                                   // ß upper-cases to two letters
      {"a b c d e \xc3\x9f", "ABCDES"},                     // cut at the sixth letter
  };
  for (auto [names, initials] : cases) EXPECT_EQ(initials_of(names, 6), initials) << names;
}

TEST(PayrollTexts, CutsAndCleanUps) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9x", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(remove_whitespace("123456789 L01\xc2\xa0"), "123456789L01");
  EXPECT_EQ(phone_digits("+31 (20) 123-4567"), "+31201234567");
  EXPECT_EQ(phone_digits("call us"), "");
  EXPECT_EQ(utc_seconds_text(*parse_timestamp("2026-01-25T09:30:15.25Z")), "2026-01-25T09:30:15");
  // An instant just before 1970 prints as the epoch itself, not as a second in 1969.
  EXPECT_EQ(utc_seconds_text(-5), "1970-01-01T00:00:00");
}

}  // namespace
}  // namespace tarnivel
