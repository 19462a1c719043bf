// The maintenance calendar (open requests and the plans' coming dates in a window) and
// the long-term plan (occurrences and cost per object and year).
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/maintenance_plans.h"
#include "logic/transport/maintenance_reports.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::maintenance_reports_test {
namespace {

using namespace transport_test;

Value span(std::uint16_t count, TimeUnit unit) { return Value::Span{SpanData{count, unit}}; }

// GoogleTest builds a new fixture for each test, so a test starts with its own depot holding these
// two objects and no plans.
class MaintenanceReports : public ::testing::Test {
 protected:
  void SetUp() override {
    pump = depot.insert("object", {{"name", text("Pomp")}});
    roof = depot.insert("object", {{"name", text("Dak")}});
  }
  // Inserts an active plan and then applies `cells` in a second change, so a test can override a
  // default such as `active` after the insert has set it. `next` is where the stepping starts, and
  // `cost` is the estimate of one occurrence.
  std::uint64_t plan(std::uint64_t object, std::string_view next, Value interval, std::string_view cost,
                     Cells cells = {}) {
    const std::uint64_t id = depot.insert("maintenance_plan", {{"object", ref(object)}, {"next", day(next)},
                                                               {"active", yes()}, {"description", text("Plan")},
                                                               {"interval", std::move(interval)},
                                                               {"estimated_cost", amount(cost)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("maintenance_plan", id, cells));
    }
    return id;
  }
  // The object is the pump whichever plan is given, so a request on a roof plan shows up under the
  // pump. Its subject and its cost of 75 differ from a plan's own, which lets a row tell whether
  // it came from the request or the plan.
  std::uint64_t request(std::uint64_t plan_id, std::string_view state, std::string_view scheduled) {
    return depot.insert("maintenance_request",
                        {{"plan", ref(plan_id)}, {"object", ref(pump)}, {"subject", text("Verzoek")},
                         {"scheduled", day(scheduled)}, {"cost", amount("75")},
                         {"state", depot.choice("maintenance_request", "state", state)}});
  }
  // A refusal is recorded as a failure before the empty list is returned, so a test that expects
  // no rows cannot pass because the report refused.
  std::vector<std::string> calendar(std::string_view today, std::string_view params = "{}") {
    auto answer = depot.report_on(maintenance_calendar, today, params);
    if (!answer) {
      ADD_FAILURE() << body(answer.error());
      return {};
    }
    return row_texts(*answer);
  }

  Depot depot;
  std::uint64_t pump = 0, roof = 0;
};

TEST_F(MaintenanceReports, TheCalendarListsTheComingDatesOfActivePlans) {
  const std::uint64_t monthly = plan(pump, "2026-04-01", span(1, TimeUnit::Month), "120");
  // Stepped monthly from 1 January, this plan would also hit 1 April, 1 May and 1 June, so its
  // absence from the rows shows that inactive plans are left out.
  plan(roof, "2026-01-01", span(1, TimeUnit::Month), "50", {{"active", Value::Boolean{false}}});
  const std::string p = ref_text(pump);
  const std::vector<std::string> plain = {
      "2026-04-01 | " + p + " | Plan | 120.00 | -",
      "2026-05-01 | " + p + " | Plan | 120.00 | -",
      "2026-06-01 | " + p + " | Plan | 120.00 | -",
  };
  EXPECT_EQ(calendar("2026-03-15", R"({"from": "2026-03-15", "to": "2026-06-30"})"), plain);
  // The same report by name and through JSON: the object is a bare id, the cost a string with two
  // decimals and the absent request null.
  auto through_runner = depot.report("maintenance_calendar", R"({"from": "2026-03-15", "to": "2026-06-30"})");
  ASSERT_TRUE(through_runner) << body(through_runner.error());
  EXPECT_EQ(boost::json::serialize((*through_runner)["rows"].as_array().at(0)),
            R"(["2026-04-01",)" + std::to_string(pump) + R"(,"Plan","120.00",null])");
  auto answer = depot.report_on(maintenance_calendar, "2026-03-15");
  EXPECT_EQ(column_words(*answer), (std::vector<std::string>{
                                       "date tables.maintenance_plan.next", "object tables.maintenance_plan.object",
                                       "description tables.maintenance_plan.description",
                                       "cost tables.maintenance_plan.estimated_cost",
                                       "request tables.maintenance_request.number"}));
  // Without arguments the window is a year from today, both ends included.
  EXPECT_EQ(answer->rows.size(), 12u);
  // The window closes on the day of the twelfth date, so leaving out the closing day would give 11
  // rows.
  EXPECT_EQ(calendar("2026-03-01").size(), 12u);  // 2026-04-01 .. 2027-03-01
  // A window that ends before it starts gives an empty answer, not a refusal.
  EXPECT_TRUE(calendar("2026-03-15", R"({"from": "2026-06-30", "to": "2026-03-15"})").empty());

  // A finished request neither shows nor stands in for the plan's first date.
  request(monthly, "done", "2026-04-03");
  EXPECT_EQ(calendar("2026-03-15", R"({"from": "2026-03-15", "to": "2026-06-30"})"), plain);
  // An open one shows on its own date with its cost, and stands for the plan's next date.
  const std::uint64_t open = request(monthly, "planned", "2026-04-03");
  EXPECT_EQ(calendar("2026-03-15", R"({"from": "2026-03-15", "to": "2026-06-30"})"),
            (std::vector<std::string>{
                "2026-04-03 | " + p + " | Verzoek | 75.00 | " + ref_text(open),
                "2026-05-01 | " + p + " | Plan | 120.00 | -",
                "2026-06-01 | " + p + " | Plan | 120.00 | -",
            }));
  EXPECT_EQ(refusal_words(depot.report_on(maintenance_calendar, "2026-03-15", R"({"to": "juni"})")).substr(0, 10),
            "invalid to");
}

// The calendar steps a plan's dates as finishing its requests would: from the 31st each
// month's last day when it is shorter, and back on the 31st after it; from a 28 February
// that a step clamped, on the day it came from.
TEST_F(MaintenanceReports, TheCalendarKeepsThePlansDayOfTheMonth) {
  const std::uint64_t id = plan(pump, "2026-01-31", span(1, TimeUnit::Month), "120");
  const std::string p = ref_text(pump);
  const auto rows = [&](std::vector<const char*> dates) {
    std::vector<std::string> out;
    for (const char* date : dates) out.push_back(std::string(date) + " | " + p + " | Plan | 120.00 | -");
    return out;
  };
  const std::string window = R"({"from": "2026-01-01", "to": "2026-05-31"})";
  // Each date is counted from the 31st and clamped on its own; stepping from the clamped date
  // would turn 31 March into 28 March.
  EXPECT_EQ(calendar("2026-01-01", window),
            rows({"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}));
  // Finishing moves the plan's next date from 31 January to 28 February. The rows must still
  // return to 31 March, so the day of the month has to outlive the move and not just one run of
  // the report.
  ASSERT_TRUE(depot.call_on(finish_request, "2026-02-01", request(id, "done", "2026-02-01")));
  EXPECT_EQ(calendar("2026-01-01", window), rows({"2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}));
}

TEST_F(MaintenanceReports, OverdueDatesBeforeTheWindowAndInactivePlansGiveNoRows) {
  // Steps from 10 January pass 10 February and 10 March before the window opens on 15 March. Those
  // dates are dropped, not moved to the window's first day, so 10 April is this plan's first row.
  plan(pump, "2026-01-10", span(1, TimeUnit::Month), "10");
  const std::uint64_t idle = plan(roof, "2026-04-01", span(1, TimeUnit::Month), "10", {{"active", Value::Boolean{false}}});
  // An open request shows even when its plan is inactive, while the plan's own 1 April and 1 May
  // stay away.
  const std::uint64_t open = request(idle, "new", "2026-04-20");
  const std::string p = ref_text(pump);
  EXPECT_EQ(calendar("2026-03-15", R"({"from": "2026-03-15", "to": "2026-05-31"})"),
            (std::vector<std::string>{
                "2026-04-10 | " + p + " | Plan | 10.00 | -",
                "2026-04-20 | " + p + " | Verzoek | 75.00 | " + ref_text(open),
                "2026-05-10 | " + p + " | Plan | 10.00 | -",
            }));
}

TEST_F(MaintenanceReports, TheLongTermPlanCountsOverdueDatesInTheCurrentYear) {
  // The overdue 2025-06-01 is counted in 2026 beside 2026-06-01: 2 occurrences, 2 x 1000 =
  // 2000.00.
  plan(pump, "2025-06-01", span(1, TimeUnit::Year), "1000");
  // From 2027 the dates 1 March and 1 September add 2 x 200 to the other pump plan's 1000, giving
  // 3 occurrences and 1400.00. Plans of one object share a row per year.
  plan(pump, "2027-03-01", span(6, TimeUnit::Month), "200");
  // Nothing falls in 2027, and a year without dates gets no row instead of a zero.
  plan(roof, "2026-09-01", span(2, TimeUnit::Year), "5000");
  plan(roof, "2026-01-01", span(1, TimeUnit::Month), "1", {{"active", Value::Boolean{false}}});
  auto answer = depot.report_on(long_term_plan, "2026-05-20", R"({"years": 3})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(column_words(*answer), (std::vector<std::string>{"object tables.maintenance_plan.object", "year -",
                                                             "occurrences -",
                                                             "cost tables.maintenance_plan.estimated_cost"}));
  const std::string p = ref_text(pump), r = ref_text(roof);
  EXPECT_EQ(row_texts(*answer), (std::vector<std::string>{
                                    p + " | 2026 | 2 | 2000.00",
                                    p + " | 2027 | 3 | 1400.00",
                                    p + " | 2028 | 3 | 1400.00",
                                    r + " | 2026 | 1 | 5000.00",
                                    r + " | 2028 | 1 | 5000.00",
                                }));
  // The horizon: ten years by default, clamped to 1 .. 50.
  const auto last_year = [&](std::string_view params) {
    // Rows run by object and then by year, so the last one belongs to the roof's two-yearly plan
    // and column 1 gives the last even year within the horizon.
    auto result = depot.report_on(long_term_plan, "2026-05-20", params);
    return result->rows.empty() ? std::string("-") : cell_words(result->rows.back()[1]);
  };
  EXPECT_EQ(last_year("{}"), "2034");     // the roof every two years: 2026 .. 2034
  EXPECT_EQ(last_year(R"({"years": 0})"), "2026");
  EXPECT_EQ(last_year(R"({"years": -5})"), "2026");
  // 80 is cut to 50 years, 2026 up to 2075, whose last even year is 2074.
  EXPECT_EQ(last_year(R"({"years": 80})"), "2074");
}

// Estimated costs may reach the end of the range: an object's cost of a year that
// cannot be held is refused as too large on `cost`, from one plan's dates or several
// plans' alike.
TEST_F(MaintenanceReports, TheLongTermCostBeyondTheRangeIsTooLarge) {
  // A plan can store one such amount, but two added together are expected to go past what an
  // amount can hold.
  const Cells half = {{"estimated_cost", Value::Amount{logic_test::kOverHalfTheRange}}};
  struct Case {
    const char* what;
    bool several;  // two yearly plans, else one monthly plan
  };
  for (const Case& c : {Case{"one plan twice", false}, Case{"two plans once", true}}) {
    Depot books;
    const std::uint64_t object = books.insert("object", {{"name", text("Pomp")}});
    const auto add_plan = [&](Value interval) {
      const std::uint64_t id = books.insert("maintenance_plan", {{"object", ref(object)}, {"next", day("2026-06-01")},
                                                                 {"active", yes()}, {"interval", std::move(interval)}});
      EXPECT_TRUE(books.change("maintenance_plan", id, half));
    };
    if (c.several) {
      // Each yearly plan has one date in 2026, so the range is passed when the two plans are added
      // up. The monthly plan below has seven dates, June up to December, and passes it alone.
      add_plan(span(1, TimeUnit::Year));
      add_plan(span(1, TimeUnit::Year));
    } else {
      add_plan(span(1, TimeUnit::Month));
    }
    auto answer = books.report_on(long_term_plan, "2026-05-20", R"({"years": 1})");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text("cost")) << c.what;
  }
}

TEST_F(MaintenanceReports, ADailyPlanStopsAtAThousandDates) {
  // Five years from 2026-01-01 hold 1826 days, well beyond the cap of 1000 dates.
  plan(pump, "2026-01-01", span(1, TimeUnit::Day), "1");
  auto long_term = depot.report_on(long_term_plan, "2026-01-01", R"({"years": 5})");
  ASSERT_TRUE(long_term);
  std::int64_t counted = 0;
  // Column 2 holds the occurrences of one year. The cap spans the years together, so they are
  // summed before comparing.
  for (const auto& row : long_term->rows) counted += row[2].get<Value::Integer>().value;
  EXPECT_EQ(counted, 1000);
  EXPECT_EQ(calendar("2026-01-01", R"({"from": "2026-01-01", "to": "2030-12-31"})").size(), 1000u);
}

TEST(MaintenanceReportsBare, RefuseWithoutTheirTables) {
  // A plan table with nothing but its date is enough for the long-term plan and too little for the
  // calendar.
  const char* plans_only = R"({"maintenance_plan": {"columns": {"next": {"type": "Date"}}}})";
  EXPECT_EQ(bare_report(plans_only, maintenance_calendar), "missing");
  EXPECT_EQ(bare_report(plans_only, long_term_plan), "accepted");
  EXPECT_EQ(bare_report("{}", long_term_plan), "missing");
  EXPECT_EQ(bare_report(plans_only, long_term_plan, R"({"years": "many"})").substr(0, 13), "invalid years");
}

}  // namespace
}  // namespace tarnivel
