/*
 * Tests the innovation box report, which gives a row per R&D asset for one year. Qualifying and
 * acquisition costs are summed up to and including that year and set the nexus fraction; the
 * profit is the year's own, and the fraction of it that falls in the box is taxed.
 */
#include "logic/assets/innovation_box.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::innovation_box_test {
namespace {

using namespace fixed_asset_test;
using Rows = std::vector<std::string>;

class InnovationBox : public ::testing::Test {
 protected:
  RdBooks books;

  std::uint64_t asset(std::string_view name) { return books.insert("rd_asset", {{"name", text(name)}}); }
  void year(std::uint64_t asset_id, std::int64_t year_number, std::string_view qualifying, std::string_view acquisition,
            std::string_view profit) {
    books.insert("rd_asset_year", {{"asset", ref(asset_id)},
                                   {"year", Value::Integer{year_number}},
                                   {"qualifying", amount(qualifying)},
                                   {"acquisition", amount(acquisition)},
                                   {"profit", amount(profit)}});
  }
  // A refused report comes back as a single row holding the error's body, so a test can look at
  // refusals and results in the same way.
  Rows rows(std::string_view params) {
    auto answer = books.report_json("innovation_box", params);
    if (!answer) return {body(answer.error())};
    return json_rows(*answer);
  }
  std::string id(std::uint64_t value) { return std::to_string(value); }
};

// For the patent in 2024 the costs add up to 60 + 40 qualifying and 50 acquired, so the fraction
// is 100 x 1.3 / 150, cut off at 0.866666; 1000.00 then gives 866.67 and 9% tax 78.00. The
// software's 130 / 120 is capped at 1.00 and its loss puts nothing in the box. An asset without
// costs gets fraction 0.00, not a division by zero.
TEST_F(InnovationBox, TheNexusFractionSharesTheYearsProfitIntoTheBox) {
  const std::uint64_t patent = asset("Patent");
  year(patent, 2023, "60.00", "50.00", "400.00");
  year(patent, 2024, "40.00", "0.00", "1000.00");
  year(patent, 2025, "900.00", "0.00", "5000.00");  // later years count for nothing
  const std::uint64_t software = asset("Software");
  year(software, 2024, "100.00", "20.00", "-300.00");
  const std::uint64_t idle = asset("Idle");

  EXPECT_EQ(rows(R"({"year": 2024})"),
            (Rows{"[" + id(patent) + R"(,"100.00","50.00","0.866666","1000.00","866.67","78.00"])",
                  "[" + id(software) + R"(,"100.00","20.00","1.00","-300.00","0.00","0.00"])",
                  "[" + id(idle) + R"(,"0.00","0.00","0.00","0.00","0.00","0.00"])"}));
  // Seen from 2023 the 2024 costs are left out: 60 x 1.3 / 110 is 0.70909, and 400.00 gives
  // 283.64.
  EXPECT_EQ(rows(R"({"year": 2023})")[0],
            "[" + id(patent) + R"(,"60.00","50.00","0.70909","400.00","283.64","25.53"])");
  auto answer = books.report_json("innovation_box", R"({"year": 2024})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "asset qualifying acquisition nexus profit box_profit box_tax");
  EXPECT_NE(rows(R"({"year": "soon"})").front().find(R"("column":"year")"), std::string::npos);
}

TEST_F(InnovationBox, WithoutAYearTheCurrentYearCounts) {
  // The row is dated by the books' own clock, so the test holds in whatever year it runs.
  const std::uint64_t patent = asset("Patent");
  year(patent, civil_from_day(books.today()).year, "10.00", "0.00", "100.00");
  EXPECT_EQ(rows("{}"), (Rows{"[" + id(patent) + R"(,"10.00","0.00","1.00","100.00","100.00","9.00"])"}));
}

}  // namespace
}  // namespace tarnivel
