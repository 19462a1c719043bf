/*
 * Checks the reading of the yearly wage tax tables, from the text shipped with the program to the
 * values that calculations use. One group of tests looks at the shipped year and its shared
 * lookup, the other feeds small texts to the parser to fix its rules. Numbers are scaled to
 * integers by the kind of word they stand for, and a faulty one stops the parse with an error that
 * quotes it.
 */
#include "logic/payroll/wage_tax_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnivel::wage_tax_tables_test {
namespace {

// Rates are in thousandths of a percent, so 35750 is 35.75 %, and maximum is in cents. The last
// number of a bracket is the tax due at its lower bound in whole euros: 38883 at 35.75 % is
// 13900.67, kept as 13900. A year without tables gives a null pointer, not the nearest year.
TEST(WageTaxTables, TheShippedYearReadsAsPublished) {
  EXPECT_EQ(wage_tax_tables_of_year(2025), nullptr);
  EXPECT_EQ(wage_tax_tables_of_year(2027), nullptr);
  const WageTaxTables* tables = wage_tax_tables_of_year(2026);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->step, 54);
  EXPECT_EQ(tables->lmax, 133110);
  EXPECT_EQ(tables->factor.at("month"), 12);
  EXPECT_EQ(tables->factor.at("four_weeks"), 13);
  EXPECT_EQ(tables->factor.at("week"), 52);
  EXPECT_EQ(tables->bracket.at("young"),
            (std::vector<TaxBracket>{{0, 35750, 0}, {38883, 37560, 13900}, {78426, 49500, 28752}}));
  EXPECT_EQ(tables->bracket.at("aow45")[1], (TaxBracket{41123, 37560, 7340}));
  EXPECT_EQ(tables->ahk.at("young"), (TaxCredit{3115, 29736, 6398}));
  EXPECT_EQ(tables->ark.at("young"),
            (LabourCredit{8324, 31009, 1950, 6510, 11965, 25845, 45592, 132920, 996, 5300, 5685}));
  EXPECT_EQ(tables->ouk, (TaxCredit{2067, 46002, 15000}));
  EXPECT_EQ(tables->aow, (StatePensionAge{67, 0}));
  EXPECT_EQ(tables->holiday_pay, 8000);
  const auto& white_young = tables->bb.at({"white", "young"});
  ASSERT_EQ(white_young.size(), 9u);
  EXPECT_EQ(white_young[1], (SpecialRewardRow{11358, 35750, 35750, -8320}));
  EXPECT_EQ(tables->bb.at({"green", "aow45"}).size(), 7u);
  EXPECT_EQ(tables->premium.at("wko"), 500);
  EXPECT_EQ(tables->premium.at("zvw_employee"), 4850);
  EXPECT_EQ(tables->maximum.at("week"), 152709);
  EXPECT_EQ(tables->maximum.at("month"), 661741);
}

// The text is kept byte for byte. A 4 directly before a line feed would mean that the carriage
// return after a number had been lost.
TEST(WageTaxTables, TheShippedTextKeepsItsLineEnds) {
  std::vector<WageTaxText> texts = wage_tax_texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].year, 2026);
  EXPECT_NE(texts[0].text.find("step 54\r\n"), std::string_view::npos);
  EXPECT_EQ(texts[0].text.find("4\n"), std::string_view::npos);
}

// Each thread writes its own slot, and i is captured by value because the loop moves on while the
// threads run. Comparing pointers, not contents, shows that callers share one set of tables.
TEST(WageTaxTables, FirstLookupsFromManyThreadsShareOneMap) {
  std::vector<const WageTaxTables*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = wage_tax_tables_of_year(2026); });
  for (std::thread& t : threads) t.join();
  for (const WageTaxTables* tables : seen) EXPECT_EQ(tables, seen[0]);
}

TEST(WageTaxTables, NumberWordsAreReadAtTheirKindsDecimals) {
  struct Case {
    std::string text;
    std::string fault;  // empty: reads
  };
  const Case cases[] = {
      {"step 54.00", ""},
      {"step 54.5", "loonheffingen: 54.5: at most 0 decimals"},
      {"ahk young 1 2 0.063985", "loonheffingen: 0.063985: at most 5 decimals"},
      {"premium wko +5", "loonheffingen: +5: a decimal string, such as \"1234.50\""},
      {"premium wko .5", "loonheffingen: .5: a decimal string, such as \"1234.50\""},
      {"premium wko 5.", "loonheffingen: 5.: a decimal string, such as \"1234.50\""},
      {"lmax 1234567890123456789012345678901", "loonheffingen: 1234567890123456789012345678901: too large"},
      {"Step 54", "loonheffingen: Step"},
      {"aow 67 x", "aow: x is not a whole number within 64 bits"},
      {"bracket young 0 35.75", "loonheffingen: bracket: too few words"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_wage_tax_tables(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.fault);
    }
  }
}

// Words after the ones a keyword needs are ignored, such as euros. A repeated premium replaces the
// earlier one, so 0.60 wins as 600, while repeated bracket lines add up to a list in the order of
// the text. Keywords that do not occur leave zero or an empty map, not an error.
TEST(WageTaxTables, LinesKeywordsAndRepeats) {
  auto parsed = parse_wage_tax_tables(
      "  # a comment after spaces\r\n"
      "\t\r\n"
      "step 54 euros\r\n"
      "premium wko 0.50\n"
      "premium wko 0.60\n"
      "bb white young -1 -8.32 35.755 0\n"
      "bracket young 0 35.75 0\n"
      "bracket young 38883 37.56 13900\n"
      "aow -1 13");  // a last line without a line end counts
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->step, 54);
  EXPECT_EQ(parsed->premium.at("wko"), 600);
  EXPECT_EQ(parsed->bb.at({"white", "young"})[0], (SpecialRewardRow{-1, -8320, 35755, 0}));
  EXPECT_EQ(parsed->bracket.at("young").size(), 2u);
  EXPECT_EQ(parsed->aow, (StatePensionAge{-1, 13}));
  EXPECT_EQ(parsed->holiday_pay, 0);
  EXPECT_TRUE(parsed->ahk.empty());
  EXPECT_TRUE(parsed->maximum.empty());
}

}  // namespace
}  // namespace tarnivel
