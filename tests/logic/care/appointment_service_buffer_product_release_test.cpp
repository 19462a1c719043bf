// A service's buffer on the release the product ships (`product.buffer`): the time kept
// free after an appointment of that service. A buffer below zero keeps no time free; it
// used to end the occupied span before the appointment itself ended, so that a second
// appointment could be booked on the same chair at the same hour.
#include <gtest/gtest.h>

#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::appointment_service_buffer_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;

TEST(AppointmentsInTheShippedRelease, AServiceBufferKeepsTimeFreeAfterTheAppointmentAndABufferBelowZeroNone) {
  const std::string booked =
      R"({"code":"invalid","params":{"type":"Timestamp","why":"the resource is booked at this time"},"column":"start"})";
  struct Case {
    const char* what;
    std::int64_t buffer;
    const char* start;
    const char* end;
    std::string answer;  // of the second appointment, after one from 08:00 to 09:00
  };
  const Case cases[] = {
      {"a quarter of an hour kept free: just after the end", 900, "2026-01-15T09:00:00Z", "2026-01-15T09:30:00Z",
       booked},
      {"a quarter of an hour kept free: after it", 900, "2026-01-15T09:15:00Z", "2026-01-15T09:45:00Z", ""},
      {"below zero: the same hour", -3600, "2026-01-15T08:00:00Z", "2026-01-15T09:00:00Z", booked},
      {"below zero: the second half hour", -3600, "2026-01-15T08:30:00Z", "2026-01-15T09:00:00Z", booked},
      {"below zero: right after the end", -3600, "2026-01-15T09:00:00Z", "2026-01-15T10:00:00Z", ""},
  };
  ShippedShop practice("staff");
  const std::uint64_t client = practice.made("relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t service =
        practice.made("owner", "product", {{"name", c.what}, {"bookable", true}, {"duration", 3600}, {"buffer", c.buffer}});
    const std::uint64_t chair = practice.made("resource", {{"name", c.what}, {"kind", "room"}});
    // The service gives the first appointment its end.
    const std::uint64_t first = practice.made(
        "appointment", {{"client", client}, {"resource", chair}, {"service", service}, {"start", "2026-01-15T08:00:00Z"}});
    EXPECT_EQ(practice.text_of("appointment", first, "end"), "2026-01-15T09:00:00Z");
    auto second = practice.insert(practice.role(), "appointment",
                                  {{"client", client}, {"resource", chair}, {"start", c.start}, {"end", c.end}});
    EXPECT_EQ(second ? "" : answer_text(second), c.answer);
  }
}

}  // namespace
}  // namespace tarnivel::appointment_service_buffer_product_release_test
