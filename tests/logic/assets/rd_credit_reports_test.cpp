/*
 * Checks the exact rows, columns and errors of the reports rd_summary and rd_hours_behind, and how
 * these two and innovation_box answer on a release with altered tables. A test stores
 * applications, hours and reductions through the books, asks for a report by name with its
 * parameters as JSON text, and compares the rows as JSON text. Applications are stored first,
 * because allocations and reductions point at them by id. Hours go in as hours and come out in
 * seconds, so 100 hours read 360000.
 */
#include "logic/assets/rd_credit_reports.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::rd_credit_reports_test {
namespace {

using namespace fixed_asset_test;
using Rows = std::vector<std::string>;

class RdCreditReports : public ::testing::Test {
 protected:
  RdBooks books;

  Value state(std::string_view name) { return books.choice("rd_application", "state", name); }
  Rows rows(std::string_view report, std::string_view params) {
    auto answer = books.report_json(report, params);
    // An error comes back as one row holding its body, so a comparison with an empty list fails on
    // it instead of passing.
    if (!answer) return {body(answer.error())};
    return json_rows(*answer);
  }
  void reduction(std::uint64_t application, std::int16_t month, std::string_view amount_text) {
    books.insert("rd_reduction",
                 {{"application", ref(application)}, {"period", period(2024, month)}, {"amount", amount(amount_text)}});
  }
  std::string id(std::uint64_t value) { return std::to_string(value); }
};

TEST_F(RdCreditReports, TheSummaryShowsHoursAndWhatIsLeftOfTheReduction) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t ann = books.employee("Ann");
  const std::uint64_t granted =
      books.application(2024, {{"state", state("granted")}, {"hours", hours(100)}, {"reduction", amount("5000.00")}});
  const std::uint64_t empty = books.application(2024, {{"state", state("corrected")}});
  books.application(2025, {{"hours", hours(7)}});
  books.hour("2024-02-01", ann, alpha, 3);
  reduction(granted, 1, "1000.00");
  reduction(granted, 2, "500.00");
  reduction(empty, 2, "20.00");

  // Both applications of 2024 show the same 3 written hours, 10800 seconds; the one of 2025 stays
  // out. Applied is 1000.00 + 500.00 = 1500.00, which leaves 3500.00. Where no reduction was
  // given, 20.00 applied leaves -20.00: the remainder is not held at zero.
  EXPECT_EQ(rows("rd_summary", R"({"year": 2024})"),
            (Rows{"[" + id(granted) + R"(,"granted",360000,10800,"5000.00","1500.00","3500.00"])",
                  "[" + id(empty) + R"(,"corrected",0,10800,"0.00","20.00","-20.00"])"}));
  auto answer = books.report_json("rd_summary", R"({"year": 2024})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "application state hours written reduction applied left");
  EXPECT_EQ(rows("rd_summary", R"({"year": 2019})"), Rows{});
  EXPECT_NE(rows("rd_summary", R"({"year": "x"})").front().find(R"("column":"year")"), std::string::npos);
}

TEST_F(RdCreditReports, HoursBehindArePlannedProRataOverThePeriod) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t ann = books.employee("Ann");
  // 100 days from 2024-01-01 to 2024-04-09.
  const Value hundred_days = validity("2024-01-01", "2024-04-09");
  const std::uint64_t running =
      books.application(2024, {{"state", state("submitted")}, {"hours", hours(1000)}, {"period", hundred_days}});
  const std::uint64_t ahead =
      books.application(2024, {{"state", state("granted")}, {"hours", hours(100)}, {"period", hundred_days}});
  books.insert("rd_allocation", {{"application", ref(ahead)}, {"rd_project", ref(alpha)}});
  // The next three must stay out of the answers below: a draft, a period without an end, which has
  // no length to spread the hours over, and a period that ended in 2023.
  books.application(2024, {{"state", state("draft")}, {"hours", hours(1000)}, {"period", hundred_days}});
  books.application(2024, {{"state", state("granted")}, {"hours", hours(1000)}, {"period", validity("2024-01-01")}});
  books.application(
      2024, {{"state", state("granted")}, {"hours", hours(1000)}, {"period", validity("2023-01-01", "2023-12-31")}});
  books.hour("2024-01-01", ann, alpha, 50);
  books.hour("2024-04-09", ann, alpha, 60);

  EXPECT_EQ(rows("rd_hours_behind", R"({"date": "2024-01-01"})"),
            (Rows{"[" + id(running) + ",36000,180000,0]", "[" + id(ahead) + ",3600,180000,0]"}));
  // 1000 hours over 100 days make 10 hours a day, and the date asked for counts as a full day. On
  // the tenth day 360000 seconds are expected and 180000 are written, so 180000 are behind. The
  // application of 100 hours expects 36000 by then; being ahead shows as 0, not as a negative
  // number.
  EXPECT_EQ(rows("rd_hours_behind", R"({"date": "2024-01-10"})"),
            (Rows{"[" + id(running) + ",360000,180000,180000]", "[" + id(ahead) + ",36000,180000,0]"}));
  EXPECT_EQ(rows("rd_hours_behind", R"({"date": "2024-04-09"})"),
            (Rows{"[" + id(running) + ",3600000,396000,3204000]", "[" + id(ahead) + ",360000,396000,0]"}));
  // One day past the period's last day the applications are no longer listed.
  EXPECT_EQ(rows("rd_hours_behind", R"({"date": "2024-04-10"})"), Rows{});
  auto answer = books.report_json("rd_hours_behind", R"({"date": "2024-01-01"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_keys(*answer), "application expected written behind");
}

TEST(RdCreditReportsTables, TheReportsNeedTheirTables) {
  ModuleBooks books(
      module_release_text({"rd_application", "rd_allocation"}, kAssetExtras, [](boost::json::object& tables) {
        tables["rd_allocation"].as_object()["columns"].as_object()["rd_project"] =
            boost::json::parse(R"({"type": "Integer"})");
      }));
  for (std::string_view report : {"rd_summary", "innovation_box"}) {
    auto answer = books.report_json(report, "{}");
    ASSERT_FALSE(answer) << report;
    EXPECT_EQ(body(answer.error()), R"({"code":"missing","params":{},"column":null})") << report;
  }
  // This report still answers on the altered release; its list is empty because no application was
  // stored.
  auto behind = books.report_json("rd_hours_behind", R"({"date": "2024-01-01"})");
  ASSERT_TRUE(behind) << body(behind.error());
  EXPECT_TRUE(behind->at("rows").as_array().empty());
}

}  // namespace
}  // namespace tarnivel
