// Planning a shop's weeks on the release the product ships: the break of a shift, an
// employee's weekend off every week, and rosters whose days run backwards or span more
// than ten years.
//   - A break below zero used to be added to the shift's hours, planning an eight-hour
//     shift as eighteen and hiding the overtime worked on it; it now takes nothing off.
//   - An unavailability repeated every week from Friday evening to Monday morning used to
//     be seen only on the Friday and Saturday of later weekends (repetitions were looked
//     for from the day before the shift only), so a Sunday shift was planned in it.
//   - A roster ending before it begins used to be copied onto the days before it, and
//     its contract time was counted negative; a roster of thousands of years was copied
//     onto dates past the year 9999.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::planning_times_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::rows_text;
using logic_test::ShippedTest;

using boost::json::object;

class PlanningInTheShippedRelease : public ShippedTest {
 protected:
  std::uint64_t employee(std::string_view name) {
    return shop.made("owner", "relation", {{"kind", "employee"}, {"name", name}, {"is_person", true}});
  }
};

TEST_F(PlanningInTheShippedRelease, ABreakTakesItsLengthOffTheShiftAndABreakBelowZeroNothing) {
  struct Case {
    const char* what;
    std::int64_t pause;
    std::int64_t hours;     // of the shift from 08:00 to 16:00
    std::int64_t overtime;  // of a record from 08:00 to 17:00 on it
  };
  const Case cases[] = {
      {"half an hour", 1800, 27000, 5400},
      {"none", 0, 28800, 3600},
      {"below zero", -36000, 28800, 3600},
      {"longer than the shift", 40000, 0, 32400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t anna = employee(c.what);
    const std::uint64_t week = shop.made("staff", "roster", {{"from", "2026-03-02"}, {"to", "2026-03-08"}});
    const std::uint64_t shift = shop.made("staff", "shift", {{"roster", week}, {"employee", anna},
                                                              {"start", "2026-03-02T08:00:00Z"},
                                                              {"end", "2026-03-02T16:00:00Z"}, {"break", c.pause}});
    EXPECT_EQ(shop.text_of("shift", shift, "hours"), std::to_string(c.hours));
    EXPECT_EQ(rows_text(shop.report("owner", "planned_versus_contract", {{"roster", week}})),
              "[[" + std::to_string(anna) + "," + std::to_string(c.hours) + ",0," + std::to_string(c.hours) + "]]");
    const std::uint64_t record = shop.made("staff", "attendance", {{"employee", anna}, {"shift", shift},
                                                                   {"check_in", "2026-03-02T08:00:00Z"},
                                                                   {"check_out", "2026-03-02T17:00:00Z"}});
    EXPECT_EQ(shop.text_of("attendance", record, "overtime"), std::to_string(c.overtime));
    EXPECT_EQ(shop.choice_of("attendance", record, "overtime_state"), "to_approve");
  }
}

TEST_F(PlanningInTheShippedRelease, AWeekendOffEveryWeekKeepsEveryLaterWeekendFree) {
  const std::string unavailable =
      R"({"code":"invalid","params":{"type":"Reference","why":"the employee is unavailable at this time"},"column":"employee"})";
  struct Case {
    const char* what;
    const char* until;  // of the weekly repetition; none when null
    const char* start;
    const char* end;
    std::string answer;
  };
  const Case cases[] = {
      {"the first weekend's Sunday", nullptr, "2026-03-08T09:00:00Z", "2026-03-08T13:00:00Z", unavailable},
      {"a later Saturday", nullptr, "2026-03-14T09:00:00Z", "2026-03-14T13:00:00Z", unavailable},
      {"a later Sunday", nullptr, "2026-03-15T09:00:00Z", "2026-03-15T13:00:00Z", unavailable},
      {"a later Monday before the weekend ends", nullptr, "2026-03-16T05:00:00Z", "2026-03-16T09:00:00Z",
       unavailable},
      {"a Sunday some weeks on", nullptr, "2026-06-14T09:00:00Z", "2026-06-14T13:00:00Z", unavailable},
      {"a later Monday once the weekend has ended", nullptr, "2026-03-16T07:00:00Z", "2026-03-16T15:00:00Z", ""},
      {"a later Friday up to the weekend", nullptr, "2026-03-13T09:00:00Z", "2026-03-13T17:00:00Z", ""},
      {"a Sunday after the repetition's last weekend", "2026-03-12", "2026-03-15T09:00:00Z", "2026-03-15T13:00:00Z",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t bram = employee(c.what);
    object weekly{{"every", 1}, {"unit", "week"}};
    if (c.until != nullptr) weekly["until"] = c.until;
    // Friday 2026-03-06 17:00 to Monday 2026-03-09 07:00 (UTC), every week.
    shop.made("staff", "unavailability", {{"employee", bram},
                                          {"from", "2026-03-06T17:00:00Z"},
                                          {"to", "2026-03-09T07:00:00Z"},
                                          {"recurrence", weekly}});
    auto shift = shop.insert("staff", "shift", {{"employee", bram}, {"start", c.start}, {"end", c.end}});
    EXPECT_EQ(shift ? "" : answer_text(shift), c.answer);
  }
}

TEST_F(PlanningInTheShippedRelease, ARosterEndingBeforeItBeginsOrOfMoreThanTenYearsIsNotCopied) {
  const std::uint64_t cor = employee("Cor");
  shop.made("owner", "contract", {{"relation", cor}, {"valid", {{"from", "2025-01-01"}, {"to", nullptr}}},
                                  {"hours_per_week", 38 * 3600}});
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* day;      // of the roster's one shift, from 08:00 to 16:00
    std::string copied;   // the refusal of copy_roster; "" when it copies
    const char* planned;  // planned, contract and difference of planned_versus_contract
  };
  const Case cases[] = {
      {"a week", "2026-05-04", "2026-05-10", "2026-05-04", "", "28800,136800,-108000"},
      {"a single day", "2026-06-01", "2026-06-01", "2026-06-01", "", "28800,19542,9258"},
      {"ending before it begins", "2026-07-10", "2026-07-04", "2026-07-06",
       R"({"code":"invalid","params":{"why":"the roster ends before it starts"},"column":"to"})", "28800,0,28800"},
      {"of more than ten years", "0001-01-01", "9999-12-31", "2026-08-03",
       R"({"code":"invalid","params":{"why":"more than 3660 days"},"column":"to"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t roster = shop.made("staff", "roster", {{"from", c.from}, {"to", c.to}});
    shop.made("staff", "shift", {{"roster", roster}, {"employee", cor}, {"start", std::string(c.day) + "T08:00:00Z"},
                                 {"end", std::string(c.day) + "T16:00:00Z"}});
    if (c.planned != nullptr) {
      EXPECT_EQ(rows_text(shop.report("owner", "planned_versus_contract", {{"roster", roster}})),
                "[[" + std::to_string(cor) + "," + c.planned + "]]");
    }
    const std::size_t rosters = shop.rows("roster").size();
    const std::size_t shifts = shop.rows("shift").size();
    auto copy = shop.run("staff", "copy_roster", roster);
    EXPECT_EQ(copy ? "" : answer_text(copy), c.copied);
    const std::size_t made = c.copied.empty() ? 1 : 0;
    EXPECT_EQ(shop.rows("roster").size(), rosters + made);
    EXPECT_EQ(shop.rows("shift").size(), shifts + made);
  }
}

}  // namespace
}  // namespace tarnivel::planning_times_product_release_test
