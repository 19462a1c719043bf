// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/agency_budget.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::agency_budget_test {
namespace {

using namespace events_test;

// Budget lines are set against hours of the same phase and hours type. Hours that match no budget
// line get a row of their own, so that nothing written drops out of the report.
TEST(AgencyBudget, BudgetLinesAgainstTheHoursWritten) {
  AgencyShop shop;
  const std::uint64_t design = shop.insert("product", {{"name", text("Ontwerp")}});
  const std::uint64_t build = shop.insert("product", {{"name", text("Bouw")}});
  const std::uint64_t project = shop.insert("project", {{"name", text("Website")}});
  const std::uint64_t elsewhere = shop.insert("project", {{"name", text("Ander")}});
  // The phases are inserted out of order on purpose: the report sorts them by position, with the
  // phase without one in front.
  const std::uint64_t last = shop.insert("phase", {{"project", ref(project)}, {"position", whole(2)}});
  const std::uint64_t unplaced = shop.insert("phase", {{"project", ref(project)}});
  const std::uint64_t first = shop.insert("phase", {{"project", ref(project)}, {"position", whole(1)}});
  // A phase of another project, which must not show up in the rows below.
  shop.insert("phase", {{"project", ref(elsewhere)}});
  auto budget = [&](std::uint64_t phase, Value kind, std::int64_t h, std::string_view rate) {
    shop.insert("budget_line", {{"phase", ref(phase)}, {"hours_type", std::move(kind)}, {"hours", hours(h)},
                                {"rate", price(rate)}});
  };
  // Approval is left empty unless given. Both empty and "entered" hours count in the report, so it
  // does not wait for approval.
  auto written = [&](std::uint64_t phase, Value kind, Value duration, Value approval = Value()) {
    shop.insert("hour", {{"phase", ref(phase)}, {"hours_type", std::move(kind)}, {"duration", std::move(duration)},
                         {"approval", std::move(approval)}});
  };
  budget(first, ref(design), 10, "75.00");
  budget(first, Value(), 1, "10.00");
  // A second line for the same phase and type: the written hours all go to the first line, and
  // this one shows 0 written.
  budget(first, ref(design), 2, "75.00");
  budget(last, Value(), 2, "10.00");
  written(first, ref(design), hours(4, 30), shop.choice("hour", "approval", "entered"));
  written(first, Value(), hours(0, 20));
  written(first, ref(build), hours(3));
  written(unplaced, Value(), hours(0, 40));
  written(last, Value(), hours(0, 40));

  auto row = [](std::uint64_t phase, const char* rest) { return "[" + std::to_string(phase) + "," + rest + "]"; };
  const std::string design_id = std::to_string(design);
  const std::string build_id = std::to_string(build);
  // Times are in seconds and the last column is budgeted minus written: 36000 - 16200 = 19800 for
  // design. Written hours are valued at the line's rate, so 4.5 hours at 75.00 give 337.50 and 20
  // minutes at 10.00 give 3.33. Without a budget line there is no rate, so that amount is null,
  // not 0.00, and the difference turns negative.
  const std::string expected =
      "[" + row(unplaced, R"(null,0,"0.00",2400,null,-2400)") + "," +
      row(first, (design_id + R"(,36000,"750.00",16200,"337.50",19800)").c_str()) + "," +
      row(first, R"(null,3600,"10.00",1200,"3.33",2400)") + "," +
      row(first, (design_id + R"(,7200,"150.00",0,"0.00",7200)").c_str()) + "," +
      row(first, (build_id + R"(,0,"0.00",10800,null,-10800)").c_str()) + "," +
      row(last, R"(null,7200,"20.00",2400,"6.67",4800)") + "]";
  EXPECT_EQ(shop.report_rows("budget", R"({"project": )" + std::to_string(project) + "}"), expected);
  // An unknown project is an empty report, while a missing or unreadable one is refused.
  EXPECT_EQ(shop.report_rows("budget", R"({"project": 999})"), "[]");
  EXPECT_EQ(shop.report_rows("budget"), required_body("project"));
  EXPECT_EQ(shop.report_rows("budget", R"({"project": "web"})"), invalid_body("project", "an id"));

  // The columns are described even when there are no rows. A reference column also names the table
  // it points to.
  auto answer = shop.report("budget", R"({"project": 999})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(boost::json::serialize(answer->at("columns").as_array()[1]),
            R"({"key":"hours_type","type":"Reference","label":"tables.budget_line.hours_type","table":"product"})");
}

// Only the phase table is there. The project is passed along so that the refusal cannot come from
// a missing parameter.
TEST(AgencyBudget, NeedsPhasesBudgetLinesAndHours) {
  Bookings shop(modules_with({27}), bookings_release_text(R"({"phase": {"columns": {"position": {"type": "Integer"}}}})",
                                                          "{}", R"({"budget": {}})"));
  EXPECT_EQ(shop.report_rows("budget", R"({"project": 1})"), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
