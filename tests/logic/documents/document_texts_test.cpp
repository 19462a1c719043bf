/*
 * Checks the text a document gives to amounts held in whole cents and to dates: points between
 * thousands, a comma before the two cent digits, and day before month.
 */
#include "logic/documents/document_texts.h"

#include <gtest/gtest.h>

#include <limits>

#include "types/time.h"

namespace tarnivel::document_texts_test {
namespace {

TEST(DocumentTexts, AmountsTheDutchWay) {
  struct Case {
    i128 cents;
    const char* text;
  };
  const Case cases[] = {
      {99999, "999,99"},      {100000, "1.000,00"},       {-123450, "-1.234,50"}, {1, "0,01"},
      {0, "0,00"},            {-5, "-0,05"},              {123456780, "1.234.567,80"},
      {10000000, "100.000,00"}, {100000000, "1.000.000,00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_document_amount(c.cents), c.text);
  // The least amount has a magnitude too.
  std::string least = format_document_amount(std::numeric_limits<i128>::min());
  // The least i128 is -2^127, whose digits run 1701...5728: the last two are the cents, and the 37
  // before them group as 1.701 and so on.
  EXPECT_EQ(least.substr(0, 5), "-1.70");
  EXPECT_EQ(least.substr(least.size() - 3), ",28");
}

TEST(DocumentTexts, DatesAsDayMonthYear) {
  EXPECT_EQ(format_document_date(*parse_date("2026-01-01")), "01-01-2026");
  EXPECT_EQ(format_document_date(*parse_date("2026-03-05")), "05-03-2026");
  EXPECT_EQ(format_document_date(*parse_date("1969-12-31")), "31-12-1969");
  // The year is written without padding, so 0987 comes out as three digits.
  EXPECT_EQ(format_document_date(*parse_date("0987-11-30")), "30-11-987");
}

}  // namespace
}  // namespace tarnivel
