// Ranges a caller chooses, on the release the product ships: a report or action that works
// day by day or month by month, and an appointment tried against recurring blocked times
// day by day, take at most ten years of days; beyond that the argument (or the
// appointment's end) is refused with the reason, before any work is done.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"

namespace tarnivel::day_span_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

TEST(DaySpans, ARangeOfMoreThanTenYearsIsRefusedOnItsArgument) {
  ShippedAdministration books;
  const std::string beyond = R"({"code":"invalid","params":{"why":"more than 3660 days"},"column":"to"})";
  struct Case {
    const char* name;
    bool action;
    const char* what;
    boost::json::object params;
    std::string refusal;  // empty: answered
  };
  const Case cases[] = {
      {"occupancy over ten years", false, "occupancy", {{"from", "2020-01-01"}, {"to", "2029-12-28"}}, ""},
      {"occupancy over thirty years", false, "occupancy", {{"from", "2000-01-01"}, {"to", "2029-12-31"}}, beyond},
      {"occupancy ending in year 9999", false, "occupancy", {{"from", "0001-01-01"}, {"to", "9999-12-31"}}, beyond},
      {"list growth over ten years", false, "list_growth", {{"from", "2020-01-01"}, {"to", "2029-12-28"}}, ""},
      {"list growth over thirty years", false, "list_growth", {{"from", "2000-01-01"}, {"to", "2029-12-31"}}, beyond},
      {"runs planned for a week", true, "plan_runs", {{"from", "2026-01-05"}, {"to", "2026-01-11"}}, ""},
      {"runs planned for thirty years", true, "plan_runs", {{"from", "2000-01-01"}, {"to", "2029-12-31"}}, beyond},
  };
  for (const Case& c : cases) {
    auto answer = c.action ? books.run("owner", c.what, std::nullopt, c.params) : books.report("owner", c.what, c.params);
    EXPECT_EQ(answer ? std::string() : answer_text(answer), c.refusal) << c.name;
  }

  // An appointment of more than ten years, where recurring blocked times are tried per day.
  auto client = books.insert("owner", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto chair = books.insert("owner", "resource", {{"name", "Stoel 1"}});
  ASSERT_TRUE(chair) << answer_text(chair);
  struct Booking {
    const char* start;
    const char* end;
    const char* refusal;  // empty: stored
  };
  const Booking bookings[] = {{"2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", ""},
                              {"2027-03-02T09:00:00Z", "2040-03-02T10:00:00Z", "more than 3660 days"}};
  for (const auto& [start, end, refusal] : bookings) {
    auto appointment = books.insert("owner", "appointment",
                                    {{"client", id_of(client)}, {"resource", id_of(chair)}, {"start", start}, {"end", end}});
    const std::string text = appointment ? std::string() : answer_text(appointment);
    EXPECT_TRUE(*refusal == '\0' ? text.empty() : text.find(refusal) != std::string::npos) << end << ": " << text;
  }
}

}  // namespace
}  // namespace tarnivel::day_span_product_release_test
