// A recurring blocked time longer than a day on the release the product ships: a
// resource closed every weekend, from Friday evening to Monday morning. Each repetition
// keeps its length, so the Sunday and the Monday morning of every later weekend are
// blocked too; only the repetitions that began the day before an appointment used to be
// seen, and a Sunday appointment in a closed weekend was booked.
#include <gtest/gtest.h>

#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::appointment_blocked_weekend_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;

TEST(AppointmentsInTheShippedRelease, ABlockedWeekendBlocksEveryDayOfEachLaterWeekend) {
  const std::string blocked =
      R"({"code":"invalid","params":{"type":"Timestamp","why":"the resource's time is blocked then"},"column":"start"})";
  struct Case {
    const char* what;
    const char* until;  // of the weekly repetition; none when null
    const char* start;
    const char* end;
    std::string answer;
  };
  const Case cases[] = {
      {"the first weekend's Sunday", nullptr, "2026-03-08T09:00:00Z", "2026-03-08T10:00:00Z", blocked},
      {"a later Saturday", nullptr, "2026-03-14T09:00:00Z", "2026-03-14T10:00:00Z", blocked},
      {"a later Sunday", nullptr, "2026-03-15T09:00:00Z", "2026-03-15T10:00:00Z", blocked},
      {"a later Monday before the block ends", nullptr, "2026-03-16T06:30:00Z", "2026-03-16T07:30:00Z", blocked},
      {"a later Sunday some weeks on", nullptr, "2026-06-14T09:00:00Z", "2026-06-14T10:00:00Z", blocked},
      {"a later Monday once the block has ended", nullptr, "2026-03-16T07:00:00Z", "2026-03-16T08:00:00Z", ""},
      {"a later Friday before the block begins", nullptr, "2026-03-13T16:00:00Z", "2026-03-13T17:00:00Z", ""},
      {"a Sunday after the repetition's last weekend", "2026-03-12", "2026-03-15T09:00:00Z", "2026-03-15T10:00:00Z",
       ""},
  };
  ShippedShop practice("staff");
  const std::uint64_t client = practice.made("relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t room = practice.made("resource", {{"name", c.what}, {"kind", "room"}});
    boost::json::object weekly{{"every", 1}, {"unit", "week"}};
    if (c.until != nullptr) weekly["until"] = c.until;
    // Friday 2026-03-06 17:00 to Monday 2026-03-09 07:00 (UTC), every week.
    practice.made("blocked_time", {{"resource", room},
                                   {"from", "2026-03-06T17:00:00Z"},
                                   {"to", "2026-03-09T07:00:00Z"},
                                   {"recurrence", weekly}});
    auto booked = practice.insert(practice.role(), "appointment",
                                  {{"client", client}, {"resource", room}, {"start", c.start}, {"end", c.end}});
    EXPECT_EQ(booked ? "" : answer_text(booked), c.answer);
  }
}

}  // namespace
}  // namespace tarnivel::appointment_blocked_weekend_product_release_test
