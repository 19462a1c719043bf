/*
 * Checks the asset register and the depreciation schedule as a caller gets them: which rows they
 * list, in what order, with which amounts, and how wrong parameters are refused. Assets are taken
 * into use and posted first, because the register counts posted commercial rows only; the reports
 * are then run and compared as JSON text. Two tests build their own books from a changed release,
 * one with a restricted column and one without the tables the reports need.
 */
#include "logic/assets/fixed_asset_reports.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_reports_test {
namespace {

using namespace fixed_asset_test;
using Rows = std::vector<std::string>;

class FixedAssetReports : public ::testing::Test {
 protected:
  AssetBooks books;

  Value state(std::string_view name) { return books.choice("asset", "state", name); }
  // An asset taken into use (state and plan) with its commercial rows through `posted`
  // posted.
  std::uint64_t active_asset(std::string_view purchased, std::string_view cost, Cells cells,
                             std::optional<std::string_view> posted = std::nullopt) {
    // The plan has to be made before post_through is called, since posting works on planned rows.
    // Without `posted` the whole plan stays planned.
    const std::uint64_t asset = books.asset(purchased, cost, cells);
    EXPECT_TRUE(books.change("asset", asset, {{"state", state("active")}}));
    EXPECT_TRUE(books.schedule(asset));
    if (posted) {
      EXPECT_TRUE(books.post_through(asset, *posted));
    }
    return asset;
  }
  // A refusal is returned as the only row, so a test that expects rows shows the error text when
  // it fails.
  Rows rows(std::string_view report, std::string_view params) {
    auto answer = books.report_json(report, params);
    if (!answer) return {body(answer.error())};
    return json_rows(*answer);
  }
  // The reports give the group as a bare id, so the expected rows are put together with this text.
  std::string group() { return std::to_string(books.machines); }
};

TEST_F(FixedAssetReports, TheRegisterListsAssetsInUseAsOfTheDate) {
  // The draft takes number VA2024-0001 and must be missing from every answer below.
  books.asset("2024-01-05", "999.00", {{"name", text("Draft")}});
  const std::uint64_t press =
      active_asset("2024-01-10", "1200.00", {{"name", text("Press")}, {"life", months(12)}}, "2024-03");
  // The fiscal rows are planned next to the commercial ones and must not change the register's
  // amounts.
  ASSERT_TRUE(books.schedule(press, "fiscal"));
  active_asset("2024-05-31", "500.00", {{"name", text("Lathe")}, {"life", months(10)}});
  active_asset("2024-06-01", "700.00", {{"name", text("Later")}, {"life", months(10)}});
  const std::uint64_t drill =
      active_asset("2024-01-20", "600.00", {{"name", text("Drill")}, {"life", months(6)}}, "2024-02");
  // A disposal date that is given along with the state is kept; the expected rows show 2024-04-15
  // and not the current day.
  ASSERT_TRUE(books.change("asset", drill, {{"disposed_on", day("2024-04-15")}, {"state", state("disposed")}}));

  // Posted commercial rows dated on or before the date count; planned ones do not, and
  // a disposal by the date leaves no book value.
  EXPECT_EQ(rows("asset_register", R"({"date": "2024-05-31"})"),
            (Rows{R"(["VA2024-0002","Press",)" + group() + R"(,"2024-01-10","1200.00","300.00","900.00",null])",
                  R"(["VA2024-0003","Lathe",)" + group() + R"(,"2024-05-31","500.00","0.00","500.00",null])",
                  R"(["VA2024-0005","Drill",)" + group() + R"(,"2024-01-20","600.00","200.00","0.00","2024-04-15"])"}));
  // A row dated after the date does not count, nor does a disposal after it.
  EXPECT_EQ(
      rows("asset_register", R"({"date": "2024-02-28"})"),
      (Rows{R"(["VA2024-0002","Press",)" + group() + R"(,"2024-01-10","1200.00","100.00","1100.00",null])",
            R"(["VA2024-0005","Drill",)" + group() + R"(,"2024-01-20","600.00","100.00","500.00","2024-04-15"])"}));

  auto answer = books.report_json("asset_register", R"({"date": "2024-05-31"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "number name group purchased cost depreciated book_value disposed_on");

  // A date that cannot be read is refused under its own column and does not fall back to today.
  auto refused = books.report_json("asset_register", R"({"date": "gisteren"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("date"));
}

TEST_F(FixedAssetReports, TheRegisterIsOrderedByTheNumbersText) {
  // The numbers are given by hand and 9 is written first. As text X10 comes before X9, so neither
  // the order of writing nor the numeric value decides the order.
  for (std::uint64_t number : {9, 10}) {
    const std::uint64_t asset =
        active_asset("2024-01-10", "100.00", {{"number", Value::SerialNumber{"X", number, 1}}, {"life", months(2)}});
    (void)asset;
  }
  EXPECT_EQ(rows("asset_register", R"({"date": "2024-12-31"})"),
            (Rows{R"(["X10","Machine",)" + group() + R"(,"2024-01-10","100.00","0.00","100.00",null])",
                  R"(["X9","Machine",)" + group() + R"(,"2024-01-10","100.00","0.00","100.00",null])"}));
}

TEST_F(FixedAssetReports, WithoutADateTheRegisterIsOfToday) {
  const std::string today = format_date(books.today());
  // Dates count in days, so adding one gives tomorrow. That asset is active as well, and only its
  // purchase date keeps it out.
  const std::string tomorrow = format_date(books.today() + 1);
  active_asset(today, "100.00", {{"life", months(2)}});
  active_asset(tomorrow, "100.00", {{"life", months(2)}});
  const Rows listed = rows("asset_register", "{}");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].find(today), std::string::npos);
}

TEST_F(FixedAssetReports, TheScheduleListsTheCommercialBookThenTheFiscalOne) {
  // The commercial book takes 300.00 / 3 = 100.00 a month, the fiscal book 300.00 x 0.2 / 12 =
  // 5.00. Posting through November touches the commercial row only, so the fiscal row of that
  // month is still planned.
  const std::uint64_t asset = active_asset("2024-11-10", "300.00",
                                           {{"life", months(3)},
                                            {"fiscal_method", books.choice("asset", "fiscal_method", "straight_line")},
                                            {"fiscal_rate", percentage("0.2")}},
                                           "2024-11");
  ASSERT_TRUE(books.schedule(asset, "fiscal"));
  const std::string id = std::to_string(asset);
  const Rows schedule = rows("depreciation_schedule", R"({"asset": )" + id + "}");
  // An ASSERT, because the lines below index into the rows. Five are the three commercial rows and
  // at least two fiscal ones, as the slower fiscal book runs on for longer.
  ASSERT_GE(schedule.size(), 5u);
  EXPECT_EQ(schedule[0], R"(["commercial","2024-11","2024-11-30","100.00","200.00","posted"])");
  EXPECT_EQ(schedule[1], R"(["commercial","2024-12","2024-12-31","100.00","100.00","planned"])");
  EXPECT_EQ(schedule[2], R"(["commercial","2025-01","2025-01-31","100.00","0.00","planned"])");
  EXPECT_EQ(schedule[3], R"(["fiscal","2024-11","2024-11-30","5.00","295.00","planned"])");
  // The last row is fiscal too, so the two books are not mixed by period.
  EXPECT_EQ(schedule.back().substr(0, 10), R"(["fiscal",)");

  auto answer = books.report_json("depreciation_schedule", R"({"asset": )" + id + "}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "book period date amount book_value_after state");

  // An unknown asset has an empty schedule; the asset itself must be named.
  EXPECT_EQ(rows("depreciation_schedule", R"({"asset": 999})"), Rows{});
  EXPECT_EQ(rows("depreciation_schedule", "{}"), (Rows{R"({"code":"required","params":{},"column":"asset"})"}));
  EXPECT_EQ(rows("depreciation_schedule", R"({"asset": "x"})"),
            (Rows{R"({"code":"invalid","params":{"why":"an id"},"column":"asset"})"}));
}

TEST(FixedAssetReportsMasking, AmountsTheCallerMayNotSeeCountAsEmpty) {
  // The restriction has to be in the release before the books are built, which is why this test
  // does not use the fixture.
  AssetBooks books(asset_release_text([](boost::json::object& tables) {
    tables["depreciation"].as_object()["columns"].as_object()["amount"].as_object()["restricted"] = "bookkeeper";
  }));
  // Both roles read every table and run the reports; only a bookkeeper sees amounts.
  Rights reader;
  for (const Table& t : books.release.tables) reader.readable.insert(t.name);
  for (const std::string& report : books.release.reports) reader.reports.insert(report);
  // The two roles get the same rights, so any difference between their answers comes from the
  // restricted column.
  books.rights.by_role["staff"] = reader;
  books.rights.by_role["bookkeeper"] = reader;
  const std::uint64_t asset = books.asset("2024-01-10", "300.00", {{"life", months(3)}});
  ASSERT_TRUE(books.change("asset", asset, {{"state", books.choice("asset", "state", "active")}}));
  ASSERT_TRUE(books.schedule(asset));
  ASSERT_TRUE(books.post_through(asset, "2024-02"));
  const std::string schedule = R"({"asset": )" + std::to_string(asset) + "}";
  const std::string group = std::to_string(books.machines);

  auto hidden = books.report_json("depreciation_schedule", schedule, {"staff"});
  ASSERT_TRUE(hidden) << body(hidden.error());
  // Only the amount itself is hidden; the book value after the row is a column of its own and
  // stays visible.
  EXPECT_EQ(json_rows(*hidden)[0], R"(["commercial","2024-01","2024-01-31",null,"200.00","posted"])");
  auto register_hidden = books.report_json("asset_register", R"({"date": "2024-12-31"})", {"staff"});
  ASSERT_TRUE(register_hidden);
  // The register adds up what the caller may see. For staff the two posted rows of 100.00 count as
  // nothing, so the asset seems to stand at its full cost.
  EXPECT_EQ(json_rows(*register_hidden),
            (Rows{R"(["VA2024-0001","Machine",)" + group + R"(,"2024-01-10","300.00","0.00","300.00",null])"}));

  auto seen = books.report_json("asset_register", R"({"date": "2024-12-31"})", {"bookkeeper"});
  ASSERT_TRUE(seen);
  EXPECT_EQ(json_rows(*seen),
            (Rows{R"(["VA2024-0001","Machine",)" + group + R"(,"2024-01-10","300.00","200.00","100.00",null])"}));
}

TEST(FixedAssetReportsTables, EveryReportNeedsTheModulesTables) {
  // Only these two tables of the module are there. The group column becomes a plain integer, so
  // that the asset table no longer refers to a group table.
  ModuleBooks books(module_release_text({"asset", "depreciation"}, kAssetExtras, [](boost::json::object& tables) {
    tables["asset"].as_object()["columns"].as_object()["group"] = boost::json::parse(R"({"type": "Integer"})");
  }));
  for (std::string_view report :
       {"asset_register", "depreciation_schedule", "investment_deduction", "fiscal_versus_commercial"}) {
    // An asset is named for every report, so the schedule cannot be refused for lack of its
    // parameter.
    auto answer = books.report_json(report, R"({"asset": 1})");
    ASSERT_FALSE(answer) << report;
    EXPECT_EQ(body(answer.error()), R"({"code":"missing","params":{},"column":null})") << report;
  }
}

}  // namespace
}  // namespace tarnivel
