// Appointments on the release the product ships: staff reschedules one appointment,
// cancels another, marks a third as a no-show, and reads the no-shows per client.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::appointments_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

Value at(const char* text) { return Value(Value::Timestamp{*parse_timestamp(text)}); }

TEST(AppointmentsInTheShippedRelease, AppointmentsMoveCancelAndAreCountedAsNoShows) {
  ShippedAdministration practice;
  const char* role = "staff";
  auto chair = practice.insert(role, "resource", {{"name", "Behandelkamer 1"}, {"kind", "room"}});
  ASSERT_TRUE(chair) << answer_text(chair);
  auto client = practice.insert(role, "relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  ASSERT_TRUE(client) << answer_text(client);
  auto appointment = [&](const char* start, const char* end) {
    auto made = practice.insert(role, "appointment", {{"client", id_of(client)}, {"resource", id_of(chair)},
                                                      {"start", start}, {"end", end}, {"state", "confirmed"}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  const std::uint64_t moved = appointment("2026-03-02T09:00:00Z", "2026-03-02T09:30:00Z");
  const std::uint64_t called_off = appointment("2026-03-03T09:00:00Z", "2026-03-03T09:30:00Z");
  const std::uint64_t missed = appointment("2026-03-04T09:00:00Z", "2026-03-04T09:45:00Z");

  // Moved an hour on, it keeps its length.
  auto rescheduled = practice.run(role, "reschedule", moved, {{"start", "2026-03-02T10:00:00Z"}});
  ASSERT_TRUE(rescheduled) << answer_text(rescheduled);
  EXPECT_EQ(practice.cell_of("appointment", moved, "start"), at("2026-03-02T10:00:00Z"));
  EXPECT_EQ(practice.cell_of("appointment", moved, "end"), at("2026-03-02T10:30:00Z"));

  auto cancelled = practice.run(role, "cancel_appointment", called_off);
  ASSERT_TRUE(cancelled) << answer_text(cancelled);
  EXPECT_EQ(practice.choice_of("appointment", called_off, "state"), "cancelled");
  EXPECT_TRUE(practice.cell_of("appointment", called_off, "cancelled_on").is<Value::Timestamp>());
  // Its time is free again: another appointment takes it.
  appointment("2026-03-03T09:00:00Z", "2026-03-03T09:30:00Z");

  auto not_come = practice.run(role, "no_show", missed);
  ASSERT_TRUE(not_come) << answer_text(not_come);

  // client, appointments (not the cancelled one), no-shows, share
  auto report = practice.report(role, "no_shows", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
  ASSERT_TRUE(report) << answer_text(report);
  EXPECT_EQ(boost::json::serialize(report->at("rows")), "[[" + std::to_string(id_of(client)) + R"(,3,1,"0.333333"]])");
}

}  // namespace
}  // namespace tarnivel::appointments_product_release_test
