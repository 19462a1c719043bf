/*
 * Pins the wage tax of one pay period to exact cents over the 2026 tables: the table tax of a
 * regular wage, the tax of a special reward, and the group under which both find their rows. Wages
 * go in as cents and rates are held in thousandths of a percent, so each expected value can be
 * checked by hand. Failures come back as an error text in the result.
 */
#include "logic/payroll/wage_tax_computation.h"

#include <gtest/gtest.h>

#include "types/time.h"

namespace tarnivel::wage_tax_computation_test {
namespace {

const WageTaxTables& tables_2026() { return *wage_tax_tables_of_year(2026); }

// The parsed result is dereferenced unchecked, so the text has to be a valid date.
std::int32_t day(const char* text) { return *parse_date(text); }

// The expected pair is the tax left after credits, then the labour credit within it. The green
// case has the general credit alone and gives 84500; the white one also takes 45817 off, which
// leaves 38683.
TEST(WageTaxOfAPeriod, TableTaxOfAMonth) {
  struct Case {
    const char* what;
    std::string_view group, colour;
    bool credit;
    i128 wage;
    TableTax expected;
  };
  // 1200000 a month is 144000.00 a year, above the tables' lmax of 133110.
  const Case cases[] = {
      {"credits of a young white employee", "young", "white", true, 300000, {38683, 45817}},
      {"no credit", "young", "white", false, 300000, {107142, 0}},
      {"green: the general credit, no labour credit", "young", "green", true, 300000, {84500, 0}},
      {"above the highest table wage", "young", "white", true, 1200000, {510088, 0}},
      {"nothing earned", "young", "white", true, 0, {0, 0}},
      {"a negative wage", "young", "white", true, -5000, {0, 0}},
      {"the elderly credit at the state-pension age", "aow46", "white", true, 300000, {2067, 22883}},
  };
  for (const Case& c : cases) {
    auto tax = table_tax_of_period(tables_2026(), c.group, c.colour, c.credit, c.wage, 12);
    ASSERT_TRUE(tax) << c.what << ": " << tax.error();
    EXPECT_EQ(*tax, c.expected) << c.what;
  }
}

TEST(WageTaxOfAPeriod, AMissingGroupIsNamed) {
  auto tax = table_tax_of_period(tables_2026(), "martian", "white", true, 300000, 12);
  ASSERT_FALSE(tax);
  EXPECT_EQ(tax.error(), "bracket martian");
}

TEST(WageTaxOfAPeriod, AWageBeyondAnyRealOneIsTooLarge) {
  // 2^120 still fits in an i128, but times 12 and a rate such as 35750 it would not, so the error
  // has to come instead of a wrapped number.
  const i128 huge = i128(1) << 120;
  auto table = table_tax_of_period(tables_2026(), "young", "white", true, huge, 12);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), kWageTaxTooLarge);
  auto special = special_tax_of_period(tables_2026(), "young", "white", true, huge, 3600000);
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error(), kWageTaxTooLarge);
}

// The day within the month plays no part: someone born on 15 March 1959 reaches 67 in March 2026
// and is in the new group from the 1st. Without a birth date the group is young.
TEST(WageTaxOfAPeriod, StatePensionGroupChangesFromTheMonthOfTheAge) {
  const WageTaxTables& tables = tables_2026();
  EXPECT_EQ(tax_group(tables, day("1959-03-15"), day("2026-03-01")), "aow46");
  EXPECT_EQ(tax_group(tables, day("1959-03-15"), day("2026-02-01")), "young");
  EXPECT_EQ(tax_group(tables, day("1959-03-31"), day("2026-03-31")), "aow46");
  EXPECT_EQ(tax_group(tables, day("1945-12-01"), day("2026-01-01")), "aow45");
  EXPECT_EQ(tax_group(tables, std::nullopt, day("2026-01-01")), "young");
  WageTaxTables later = tables;
  later.aow = {66, 10};  // months carry into the year: March 1959 + 66y10m is January 2026
  EXPECT_EQ(tax_group(later, day("1959-03-15"), day("2026-01-01")), "aow46");
  EXPECT_EQ(tax_group(later, day("1959-03-15"), day("2025-12-01")), "young");
}

// The annual wage picks the row and the rate applies to the reward alone. With the credit, the
// settlement is added: 40.20 % of 120000 is 48240; without it, 35.75 % gives 42900.
TEST(WageTaxOfAPeriod, SpecialTaxAtTheRateOfTheAnnualWage) {
  const WageTaxTables& tables = tables_2026();
  // 36000.00 a year: the row from 29737, 35.75 % + 4.45 %.
  EXPECT_EQ(*special_tax_of_period(tables, "young", "white", true, 120000, 3600000), 48240);
  EXPECT_EQ(*special_tax_of_period(tables, "young", "white", false, 120000, 3600000), 42900);
  EXPECT_EQ(*special_tax_of_period(tables, "young", "white", true, 0, 3600000), 0);
  // From 12923: 35.75 % - 31.01 % = 4.74 %.
  EXPECT_EQ(*special_tax_of_period(tables, "young", "white", true, 120000, 1300000), 5688);
  // A settlement that makes the rate negative leaves no tax.
  WageTaxTables negative = tables;
  negative.bb.at({"white", "young"})[0].settlement = -1000;
  EXPECT_EQ(*special_tax_of_period(negative, "young", "white", true, 120000, 0), 0);
  // Below the first row's bound (a negative wage) the first row holds.
  EXPECT_EQ(*special_tax_of_period(tables, "young", "white", false, 100, -500), 35);
  EXPECT_FALSE(special_tax_of_period(tables, "young", "pink", true, 100, 0));
}

// The / of C++ cuts towards zero and would make -7 / 2 into -3.
TEST(WageTaxOfAPeriod, FloorDivisionGoesDown) {
  EXPECT_EQ(floor_divide(7, 2), 3);
  EXPECT_EQ(floor_divide(-7, 2), -4);
  EXPECT_EQ(floor_divide(-8, 2), -4);
}

}  // namespace
}  // namespace tarnivel
