// A shift tried against recurring unavailability on the release the product ships: the
// recurrence is tried day by day over the shift, so a shift of more than 3660 days is
// refused on its end, as the other day-by-day work is bounded, rather than bought with
// that many days of work inside the commit.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::shift_day_span_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::shifted;
using logic_test::ShippedShop;

TEST(ShiftsInTheShippedRelease, AShiftTriedAgainstRecurringUnavailabilityIsBoundedInDays) {
  const std::string unavailable =
      R"({"code":"invalid","params":{"type":"Reference","why":"the employee is unavailable at this time"},"column":"employee"})";
  const std::string too_long =
      R"({"code":"invalid","params":{"type":"Timestamp","why":"more than 3660 days"},"column":"end"})";
  struct Case {
    const char* what;
    std::string start, end;
    std::string answer;
  };
  const Case cases[] = {
      {"on a Monday evening that the unavailability covers", "2026-03-02T20:30:00Z", "2026-03-02T23:00:00Z",
       unavailable},
      {"3660 days after its recurrence ended", "2030-01-01T08:00:00Z",
       shifted("2030-01-01", 3659, TimeUnit::Day) + "T08:00:00Z", ""},
      {"3661 days after its recurrence ended", "2030-01-01T08:00:00Z",
       shifted("2030-01-01", 3660, TimeUnit::Day) + "T08:00:00Z", too_long},
  };
  ShippedShop shop("staff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t employee = shop.made("owner", "relation", {{"kind", "employee"}, {"name", c.what}});
    // Every Monday of 2026 from 20:00 to 22:00 UTC.
    shop.made("unavailability", {{"employee", employee},
                                 {"from", "2026-02-02T20:00:00Z"},
                                 {"to", "2026-02-02T22:00:00Z"},
                                 {"recurrence", {{"every", 1}, {"unit", "week"}, {"until", "2026-12-31"}}}});
    auto shift = shop.insert(shop.role(), "shift", {{"employee", employee}, {"start", c.start}, {"end", c.end}});
    EXPECT_EQ(shift ? "" : answer_text(shift), c.answer);
  }
}

}  // namespace
}  // namespace tarnivel::shift_day_span_product_release_test
