/*
 * Inserts rights and transports into a fresh Plant per test, runs the year report over them and
 * compares the rows as JSON text. A refused report comes back through the same call as its error
 * body, so refusals are compared the same way. Both reports end in a total row whose label is
 * null. The last test skips the Plant and feeds hand-built rows straight to the year filters.
 */
#include "logic/trade/farm_balances.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::farm_balances_test {
namespace {

using namespace trade_test;

TEST(PhosphateBalance, PerKindWithSalesSkimmingAndLeasingOutAsMinus) {
  Plant plant;
  auto right = [&](std::int64_t year, Value kind, std::string_view quantity) {
    plant.insert("phosphate_right", {{"year", whole(year)}, {"kind", std::move(kind)}, {"quantity", qty(quantity)}});
  };
  auto kind = [&](std::string_view name) { return plant.choice("phosphate_right", "kind", name); };
  // The kind decides the sign here, not the number entered: 100 and -100 both add to the
  // allocation, giving 200, while a lease-out of 10 counts as -10. The total is 200 - 10 + 5 - 30
  // = 165.
  right(2026, kind("allocation"), "100");
  right(2026, kind("allocation"), "-100");
  right(2026, kind("sale"), "-30");
  right(2026, kind("lease_out"), "10");
  right(2026, kind("purchase"), "5");
  right(2025, kind("purchase"), "1000");
  EXPECT_EQ(plant.report_rows("phosphate_balance", R"({"year": 2026})"),
            R"([["Allocation","200"],["Leased out","-10"],["Purchase","5"],["Sale","-30"],[null,"165"]])");
  // A year without rights still answers with its total row.
  EXPECT_EQ(plant.report_rows("phosphate_balance", R"({"year": 2024})"), R"([[null,"0"]])");
  EXPECT_EQ(plant.report_rows("phosphate_balance", R"({"year": "dit jaar"})").find(R"("column":"year")") != std::string::npos,
            true);
  EXPECT_EQ(plant.report_rows("phosphate_balance"), R"({"code":"required","params":{},"column":"year"})");
}

TEST(ManureBalance, PerDirectionAndWhatCameInLessWhatWentOut) {
  Plant plant;
  auto transport = [&](std::string_view date, std::string_view direction, std::string_view quantity,
                       std::string_view nitrogen, std::string_view phosphate) {
    plant.insert("manure_transport", {{"date", day(date)},
                                      {"direction", plant.choice("manure_transport", "direction", direction)},
                                      {"quantity", qty(quantity)}, {"nitrogen", qty(nitrogen)},
                                      {"phosphate", qty(phosphate)}});
  };
  // The first and last day of the year both count, and 31 December of the year before does not.
  transport("2026-01-01", "in", "1000", "5", "2");
  transport("2026-12-31", "out", "300", "1.5", "0.5");
  // Unlike phosphate rights, a negative transport keeps its sign and corrects its direction: 300 -
  // 100 = 200 taken off, counted as two transports. The balance is then 1000 - 200 = 800.
  transport("2026-06-01", "out", "-100", "0", "0");
  transport("2025-12-31", "in", "9999", "9", "9");
  EXPECT_EQ(plant.report_rows("manure_balance", R"({"year": 2026})"),
            R"([["Brought in",1,"1000","5","2"],["Taken off",2,"200","1.5","0.5"],[null,null,"800","3.5","1.5"]])");
  EXPECT_EQ(plant.report_rows("manure_balance", R"({"year": 2024})"), R"([[null,null,"0","0","0"]])");
}

TEST(FarmFilters, YearAndDateInYear) {
  Table table;
  table.columns = {Column{.name = "year"}, Column{.name = "date"}};
  const Row row{{Value::Integer{2026}, Value::Date{day_number("2026-12-31")}}, 1, 1};
  EXPECT_TRUE(row_year_is(table, row, 2026));
  EXPECT_FALSE(row_year_is(table, row, 2025));
  EXPECT_TRUE(row_date_in_year(table, row, 2026));
  EXPECT_FALSE(row_date_in_year(table, row, 2027));
  // The filters look at the type of the cell too: a quantity is no year, and a text is no date
  // even when it reads as a day in 2026.
  const Row other{{Value::Quantity{2026}, Value::Text{"2026-01-01"}}, 2, 1};
  EXPECT_FALSE(row_year_is(table, other, 2026));
  EXPECT_FALSE(row_date_in_year(table, other, 2026));
}

}  // namespace
}  // namespace tarnivel
