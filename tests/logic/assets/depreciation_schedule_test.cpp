/*
 * Checks the depreciation planner by the rows it leaves: a test puts an asset in new books, has
 * the schedule built for one book, and compares the stored plan as text. A plan row reads period,
 * amount, remaining value and state, as in 2024-03 333.33 666.67 planned. The tests fix how
 * amounts are rounded, where a plan starts and stops, how posted rows survive a new plan, and
 * which assets are refused. The schedule has to be built before the plan is read, since the rows
 * come from the books and not from the call's answer.
 */
#include "logic/assets/depreciation_schedule.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::depreciation_schedule_test {
namespace {

using namespace fixed_asset_test;
using Plan = std::vector<std::string>;

// Holds the books as a member, so every TEST_F starts with new ones. Tests that count all
// depreciation rows or take the front one depend on that.
class DepreciationSchedule : public ::testing::Test {
 protected:
  AssetBooks books;
  Value method(std::string_view name) { return books.choice("asset", "method", name); }
  Value fiscal(std::string_view name) { return books.choice("asset", "fiscal_method", name); }
  // Builds the schedule and turns the outcome into text: empty on success, otherwise the error's
  // JSON body. Comparing with an empty string makes a failing test print the reason for the
  // refusal.
  std::string refusal(std::uint64_t asset, std::string_view book = "commercial") {
    auto planned = books.schedule(asset, book);
    return planned ? "" : body(planned.error());
  }
};

TEST_F(DepreciationSchedule, WorkedFigures) {
  const std::uint64_t short_life = books.asset("2024-03-10", "1000.00", {{"life", months(3)}});
  ASSERT_EQ(refusal(short_life), "");
  // Each period takes the remaining value divided by the periods left, rounded to cents: 1000.00 /
  // 3 = 333.33, then 666.67 / 2 = 333.335, which becomes 333.34, and the last period takes the
  // 333.33 that is left.
  EXPECT_EQ(books.plan(short_life), (Plan{"2024-03 333.33 666.67 planned", "2024-04 333.34 333.33 planned",
                                          "2024-05 333.33 0.00 planned"}));
  const AssetTables t = books.tables();
  const Row first = books.rows("depreciation").front();
  // The row is dated on the last day of its month, not on the asset's own day, 10 March.
  EXPECT_EQ(cell(t.depreciation.table, first, "date"), day("2024-03-31"));
  EXPECT_EQ(cell(t.depreciation.table, first, "book"), books.choice("depreciation", "book", "commercial"));

  const std::uint64_t by_rate = books.asset("2024-03-10", "1000.00", {{"rate", percentage("0.2")}});
  ASSERT_EQ(refusal(by_rate), "");
  Plan plan = books.plan(by_rate);
  // A rate gives a fixed amount with the fraction of a cent dropped: 1000.00 x 0.2 / 12 =
  // 16.666..., planned as 16.66. Sixty of those make 999.60, so a 61st row is needed for the last
  // 0.40.
  ASSERT_EQ(plan.size(), 61u);
  EXPECT_EQ(plan[0], "2024-03 16.66 983.34 planned");
  EXPECT_EQ(plan[59], "2029-02 16.66 0.40 planned");
  EXPECT_EQ(plan[60], "2029-03 0.40 0.00 planned");

  const std::uint64_t declining =
      books.asset("2024-03-10", "10000.00", {{"method", method("declining")}, {"rate", percentage("0.25")}});
  ASSERT_EQ(refusal(declining), "");
  plan = books.plan(declining);
  // Declining takes the rate over the remaining value: 10000.00 x 0.25 / 12 = 208.33, then 9791.67
  // x 0.25 / 12 = 203.99. The amounts shrink along with the value, and the plan ends at 500 rows
  // with 0.45 still left.
  ASSERT_EQ(plan.size(), 500u);
  EXPECT_EQ(plan[0], "2024-03 208.33 9791.67 planned");
  EXPECT_EQ(plan[1], "2024-04 203.99 9587.68 planned");
  EXPECT_EQ(plan[2], "2024-05 199.74 9387.94 planned");
  EXPECT_EQ(plan.back().substr(8), "0.01 0.45 planned");

  // The fiscal book is capped at a fifth of the cost a year.
  const std::uint64_t capped =
      books.asset("2024-03-10", "10000.00", {{"life", months(24)}, {"fiscal_method", fiscal("straight_line")}});
  ASSERT_EQ(refusal(capped, "fiscal"), "");
  plan = books.plan(capped, "fiscal");
  ASSERT_EQ(plan.size(), 24u);
  // A life of 24 months would ask for 416.67 a period, but the cap allows 10000.00 / 5 / 12 =
  // 166.66, fraction dropped. The plan still ends with the life, so 10000.00 - 24 x 166.66 =
  // 6000.16 stays on the asset.
  for (const std::string& row : plan) EXPECT_EQ(row.substr(8, 7), "166.66 ");
  EXPECT_EQ(plan.back(), "2026-02 166.66 6000.16 planned");
  EXPECT_TRUE(books.plan(capped).empty());  // only the asked book is planned
}

TEST_F(DepreciationSchedule, PlanningAgainReplacesThePlanAndFollowsThePostedRows) {
  const std::uint64_t asset = books.asset("2024-03-10", "3600.00", {{"life", months(36)}});
  ASSERT_EQ(refusal(asset), "");
  const Plan once = books.plan(asset);
  ASSERT_EQ(refusal(asset), "");
  EXPECT_EQ(books.plan(asset), once);
  // Counts the stored rows themselves: a second plan added beside the first would give 72.
  EXPECT_EQ(books.rows("depreciation").size(), 36u);

  ASSERT_TRUE(books.post_through(asset, "2025-04"));
  // The remaining value is spread over what is left of the life, which still counts from
  // the first period: 22 periods from 2025-05.
  ASSERT_TRUE(books.change("asset", asset, {{"cost", amount("3820.00")}}));
  ASSERT_EQ(refusal(asset), "");
  const Plan plan = books.plan(asset);
  ASSERT_EQ(plan.size(), 36u);
  // Posted rows keep their figures, even the remaining value of 2200.00 that came from the old
  // cost. Fourteen posted periods took 1400.00, so the new cost leaves 3820.00 - 1400.00 =
  // 2420.00, and 2420.00 / 22 = 110.00.
  EXPECT_EQ(plan[13], "2025-04 100.00 2200.00 posted");
  EXPECT_EQ(plan[14], "2025-05 110.00 2310.00 planned");
  EXPECT_EQ(plan.back(), "2027-02 110.00 0.00 planned");
}

TEST_F(DepreciationSchedule, EmptyPlans) {
  // At or below the residual value nothing is planned.
  const std::uint64_t worthless =
      books.asset("2024-03-10", "500.00", {{"residual", amount("500.00")}, {"life", months(12)}});
  EXPECT_EQ(refusal(worthless), "");
  EXPECT_TRUE(books.plan(worthless).empty());
  // Method none.
  const std::uint64_t land = books.asset("2024-03-10", "500.00", {{"method", method("none")}});
  // With method none the missing life is no ground for a refusal.
  EXPECT_EQ(refusal(land), "");
  EXPECT_TRUE(books.plan(land).empty());

  // A fiscal book that follows the commercial one, or is arbitrary, has no plan; its old
  // planned rows go all the same.
  const std::uint64_t asset =
      books.asset("2024-03-10", "1200.00", {{"life", months(12)}, {"fiscal_method", fiscal("straight_line")}});
  ASSERT_EQ(refusal(asset, "fiscal"), "");
  EXPECT_EQ(books.plan(asset, "fiscal").size(), 12u);
  for (const char* other : {"same", "arbitrary"}) {
    ASSERT_TRUE(books.change("asset", asset, {{"fiscal_method", fiscal(other)}}));
    EXPECT_EQ(refusal(asset, "fiscal"), "");
    EXPECT_TRUE(books.plan(asset, "fiscal").empty()) << other;
    // Plans the fiscal rows again, so that the next choice also has old rows to clear.
    ASSERT_TRUE(books.change("asset", asset, {{"fiscal_method", fiscal("straight_line")}}));
    ASSERT_EQ(refusal(asset, "fiscal"), "");
  }
}

TEST_F(DepreciationSchedule, FiscalRateAndCap) {
  // A declining fiscal book at 40 % plans no period above cost / 60.
  const std::uint64_t asset = books.asset("2024-01-15", "6000.00",
                                          {{"life", months(60)}, {"fiscal_method", fiscal("declining")},
                                           {"fiscal_rate", percentage("0.4")}});
  ASSERT_EQ(refusal(asset, "fiscal"), "");
  const Plan plan = books.plan(asset, "fiscal");
  ASSERT_FALSE(plan.empty());
  // The rate alone would give 6000.00 x 0.4 / 12 = 200.00. The cap holds until the value has come
  // down to 3000.00, where the rate gives 100.00 as well.
  EXPECT_EQ(plan[0], "2024-01 100.00 5900.00 planned");
  // The number is read from position 8, behind the period and a space, and stod stops at the space
  // after the amount.
  for (const std::string& row : plan) EXPECT_LE(std::stod(row.substr(8)), 100.00) << row;
  // Without a life (the fiscal rate sets the pace) the plan runs until the amounts are gone.
  EXPECT_GT(plan.size(), 60u);
}

TEST_F(DepreciationSchedule, LivesCountPeriodsFromTheFirstOne) {
  const std::uint64_t asset = books.asset("2024-12-05", "1800.00", {{"life", months(18)}});
  ASSERT_EQ(refusal(asset), "");
  const Plan plan = books.plan(asset);
  ASSERT_EQ(plan.size(), 18u);
  // December 2024 is itself the first of the 18 periods, so the last is May 2026 and not June.
  EXPECT_EQ(plan.front().substr(0, 7), "2024-12");
  EXPECT_EQ(plan.back().substr(0, 7), "2026-05");

  const std::uint64_t by_years = books.asset("2024-12-05", "1800.00", {{"life", years(1)}});
  ASSERT_EQ(refusal(by_years), "");
  EXPECT_EQ(books.plan(by_years).size(), 12u);
}

TEST_F(DepreciationSchedule, AFiscalYearFromJulyNumbersItsPeriods) {
  books.settings({{"fiscal_year_start", Value::Integer{7}}});
  const std::uint64_t asset = books.asset("2025-03-15", "200.00", {{"life", months(2)}});
  ASSERT_EQ(refusal(asset), "");
  // Periods are numbered within the fiscal year, which is named after the calendar year it begins
  // in: with July as period 1, March 2025 is period 9 of 2024. The row's date stays in calendar
  // terms.
  EXPECT_EQ(books.plan(asset), (Plan{"2024-09 100.00 100.00 planned", "2024-10 100.00 0.00 planned"}));
  const AssetTables t = books.tables();
  EXPECT_EQ(cell(t.depreciation.table, books.rows("depreciation").front(), "date"), day("2025-03-31"));
}

TEST_F(DepreciationSchedule, Refusals) {
  EXPECT_EQ(refusal(books.asset("2024-03-10", "100.00")), R"({"code":"required","params":{},"column":"life"})");
  EXPECT_EQ(refusal(books.asset("2024-03-10", "100.00", {{"method", method("declining")}})),
            R"({"code":"required","params":{},"column":"life"})");
  // A declining plan needs a rate even when a life is given.
  EXPECT_EQ(refusal(books.asset("2024-03-10", "100.00", {{"method", method("declining")}, {"life", months(6)}})),
            R"({"code":"required","params":{},"column":"rate"})");
  EXPECT_EQ(refusal(999), R"({"code":"missing","params":{},"column":null})");

  const std::uint64_t asset = books.asset("2024-03-10", "100.00", {{"life", months(6)}});
  auto w = books.write();
  const AssetTables t = *load_asset_tables(w.catalogue().tables);
  // Clears the start in an open write and plans in that same write, so the planner meets the empty
  // column before any commit.
  set_row_column(w, t.assets, asset, "start", Value());
  auto planned = build_depreciation_schedule(w, t, asset, "commercial");
  ASSERT_FALSE(planned);
  EXPECT_EQ(body(planned.error()), R"({"code":"invalid","params":{"why":"a start date"},"column":"start"})");
}

TEST(DepreciationScheduleProRata, WithoutProRataThePlanStartsWithTheYear) {
  // The product's asset has no `prorata`; a release that gives it one can switch it off.
  AssetBooks books(asset_release_text([](boost::json::object& tables) {
    tables["asset"].as_object()["columns"].as_object()["prorata"] = boost::json::parse(R"({"type": "Boolean"})");
  }));
  const std::uint64_t asset =
      books.asset("2024-07-20", "1200.00", {{"life", months(12)}, {"prorata", Value::Boolean{false}}});
  ASSERT_TRUE(books.schedule(asset));
  const Plan plan = books.plan(asset);
  ASSERT_EQ(plan.size(), 12u);
  // With pro rata off the plan goes back to January although the asset starts on 20 July: twelve
  // periods of 1200.00 / 12 = 100.00.
  EXPECT_EQ(plan.front(), "2024-01 100.00 1100.00 planned");
}

}  // namespace
}  // namespace tarnivel
