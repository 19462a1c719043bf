// The appointments hook: the end from the service, and the refusals of an appointment
// that ends before it starts, overfills its resource or falls in a blocked time.
#include <gtest/gtest.h>

#include "logic/care/appointment_hook.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::appointment_hook_test {
namespace {

using namespace care_test;

const std::string kBooked = "invalid start: the resource is booked at this time";
const std::string kBlocked = "invalid start: the resource's time is blocked then";
const std::string kBackwards = "invalid start: the appointment ends before it starts";

class AppointmentHook : public ::testing::Test {
 protected:
  std::string book(std::uint64_t resource, std::string_view start, std::string_view end,
                   std::string_view state = "confirmed", Value service = Value()) {
    return refusal(agenda.book(resource, start, end, state, std::move(service)).first);
  }
  Agenda agenda;
};

TEST_F(AppointmentHook, OneAtATimeOnACapacityOfOne) {
  for (std::int64_t capacity : {1, 0, -4}) {
    const std::uint64_t chair = agenda.resource(capacity);
    EXPECT_EQ(book(chair, "2026-01-12T08:00:00Z", "2026-01-12T09:00:00Z"), "") << capacity;
    EXPECT_EQ(book(chair, "2026-01-12T09:00:00Z", "2026-01-12T10:00:00Z"), "") << capacity;
    EXPECT_EQ(book(chair, "2026-01-12T08:30:00Z", "2026-01-12T09:30:00Z"), kBooked) << capacity;
  }
}

TEST_F(AppointmentHook, AtMostTheCapacityAtAnyInstant) {
  const std::uint64_t room = agenda.resource(2);
  EXPECT_EQ(book(room, "2026-01-12T08:00:00Z", "2026-01-12T09:00:00Z"), "");
  EXPECT_EQ(book(room, "2026-01-12T08:30:00Z", "2026-01-12T09:30:00Z"), "");
  EXPECT_EQ(book(room, "2026-01-12T09:00:00Z", "2026-01-12T10:00:00Z"), "");
  EXPECT_EQ(book(room, "2026-01-12T08:45:00Z", "2026-01-12T09:15:00Z"), kBooked);
  // One that starts when one of two ends fits beside them.
  const std::uint64_t other = agenda.resource(2);
  EXPECT_EQ(book(other, "2026-01-12T07:00:00Z", "2026-01-12T09:00:00Z"), "");
  EXPECT_EQ(book(other, "2026-01-12T09:00:00Z", "2026-01-12T11:00:00Z"), "");
  EXPECT_EQ(book(other, "2026-01-12T08:00:00Z", "2026-01-12T10:00:00Z"), "");
}

TEST_F(AppointmentHook, OnlyOccupyingStatesCount) {
  const std::uint64_t chair = agenda.resource(1);
  EXPECT_EQ(book(chair, "2026-01-12T08:00:00Z", "2026-01-12T09:00:00Z", "cancelled"), "");
  EXPECT_EQ(book(chair, "2026-01-12T08:00:00Z", "2026-01-12T09:00:00Z", "no_show"), "");
  EXPECT_EQ(book(chair, "2026-01-12T08:00:00Z", "2026-01-12T09:00:00Z", "requested"), "");
  EXPECT_EQ(book(chair, "2026-01-12T08:30:00Z", "2026-01-12T09:30:00Z", "done"), kBooked);
  // A cancelled appointment is not weighed, but it may not end before it starts.
  EXPECT_EQ(book(chair, "2026-01-12T08:30:00Z", "2026-01-12T08:45:00Z", "cancelled"), "");
  EXPECT_EQ(book(chair, "2026-01-12T08:30:00Z", "2026-01-12T08:15:00Z", "cancelled"), kBackwards);
  // An empty span with no buffer never overfills.
  EXPECT_EQ(book(chair, "2026-01-12T08:30:00Z", "2026-01-12T08:30:00Z"), "");
}

TEST_F(AppointmentHook, TheServiceGivesTheEndAndTheBuffer) {
  const std::uint64_t chair = agenda.resource(1);
  const std::uint64_t treatment =
      agenda.insert("product", {{"name", text("Behandeling")}, {"duration", seconds(3600)}, {"buffer", seconds(900)}});
  const std::uint64_t quick = agenda.insert("product", {{"name", text("Kort")}, {"duration", seconds(1800)}});
  const std::uint64_t timeless = agenda.insert("product", {{"name", text("Vrij")}});

  auto [answer, id] = agenda.book(chair, "2026-01-12T08:00:00Z", std::nullopt, "confirmed", ref(treatment));
  ASSERT_TRUE(answer) << refusal(answer);
  EXPECT_EQ(cell_words(agenda.cell_of("appointment", id, "end")), "2026-01-12T09:00:00Z");
  EXPECT_EQ(book(chair, "2026-01-12T09:00:00Z", "2026-01-12T09:30:00Z"), kBooked);
  EXPECT_EQ(book(chair, "2026-01-12T09:15:00Z", "2026-01-12T09:45:00Z"), "");

  // The buffer of the weighed appointment counts too.
  EXPECT_EQ(book(chair, "2026-01-12T07:00:00Z", "2026-01-12T07:50:00Z", "confirmed", ref(treatment)), kBooked);

  auto [short_answer, short_id] = agenda.book(chair, "2026-01-13T08:00:00Z", std::nullopt, "confirmed", ref(quick));
  ASSERT_TRUE(short_answer);
  EXPECT_EQ(cell_words(agenda.cell_of("appointment", short_id, "end")), "2026-01-13T08:30:00Z");
  auto [no_end, unused] = agenda.book(chair, "2026-01-14T08:00:00Z", std::nullopt, "confirmed", ref(timeless));
  ASSERT_FALSE(no_end);
  EXPECT_EQ(no_end.error().code, "required");
  EXPECT_EQ(no_end.error().column(), "end");

  // A buffer below zero keeps no time free, and takes none from the appointment.
  const std::uint64_t backwards =
      agenda.insert("product", {{"name", text("Terug")}, {"duration", seconds(3600)}, {"buffer", seconds(-3600)}});
  auto [negative, negative_id] = agenda.book(chair, "2026-01-15T08:00:00Z", std::nullopt, "confirmed", ref(backwards));
  ASSERT_TRUE(negative) << refusal(negative);
  EXPECT_EQ(book(chair, "2026-01-15T08:00:00Z", "2026-01-15T09:00:00Z"), kBooked);
  EXPECT_EQ(book(chair, "2026-01-15T09:00:00Z", "2026-01-15T10:00:00Z"), "");
}

TEST_F(AppointmentHook, BlockedTimesAndTheirRepetitions) {
  const std::uint64_t chair = agenda.resource(3);
  // Mondays 12:00-13:00 local time, weekly until the end of February.
  agenda.insert("blocked_time", {{"resource", ref(chair)}, {"from", stamp("2026-01-05T11:00:00Z")},
                                 {"to", stamp("2026-01-05T12:00:00Z")},
                                 {"recurrence", Value::Recurrence{{1, TimeUnit::Week, 1, day_number("2026-02-28")}}}});
  // Every night 22:00-02:00 local time from 5 January.
  agenda.insert("blocked_time", {{"resource", ref(chair)}, {"from", stamp("2026-01-05T21:00:00Z")},
                                 {"to", stamp("2026-01-06T01:00:00Z")},
                                 {"recurrence", Value::Recurrence{{1, TimeUnit::Day, 0, std::nullopt}}}});
  const struct {
    const char* start;
    const char* end;
    const std::string& answer;
  } cases[] = {
      {"2026-01-05T11:30:00Z", "2026-01-05T12:30:00Z", kBlocked},  // the block itself
      {"2026-01-19T11:30:00Z", "2026-01-19T12:30:00Z", kBlocked},  // a later Monday
      {"2026-01-19T12:00:00Z", "2026-01-19T13:00:00Z", ""},        // touching its end
      {"2026-01-20T11:30:00Z", "2026-01-20T12:30:00Z", ""},        // a Tuesday
      {"2026-03-02T11:30:00Z", "2026-03-02T12:30:00Z", ""},        // after its until
      {"2026-01-10T00:00:00Z", "2026-01-10T00:30:00Z", kBlocked},  // 01:00 at night
      {"2026-01-04T23:00:00Z", "2026-01-04T23:30:00Z", ""},        // the night before the first
      {"2026-01-12T06:00:00Z", "2026-01-12T06:00:00Z", ""},        // an empty span outside
      {"2026-01-12T22:00:00Z", "2026-01-12T22:00:00Z", kBlocked},  // an empty span inside
  };
  for (const auto& c : cases) EXPECT_EQ(book(chair, c.start, c.end), c.answer) << c.start;

  // A block written over a stored appointment refuses nothing; the appointment is only
  // weighed again when it is written.
  auto [answer, id] = agenda.book(chair, "2026-01-13T08:00:00Z", "2026-01-13T09:00:00Z");
  ASSERT_TRUE(answer);
  agenda.insert("blocked_time", {{"resource", ref(chair)}, {"from", stamp("2026-01-13T07:00:00Z")},
                                 {"to", stamp("2026-01-13T10:00:00Z")}});
  EXPECT_EQ(refusal(agenda.change("appointment", id, {{"reminder_sent", stamp("2026-01-12T08:00:00Z")}})), kBlocked);
  EXPECT_TRUE(agenda.remove("appointment", id));
}

TEST(AppointmentHookRelease, WithoutTheTableNothingIsChecked) {
  std::string tables = kAppointmentTables;
  const std::string state = R"("state": {"type": "Enum", "values": ["requested", "confirmed", "arrived", "done", "no_show", "cancelled"],
              "required": true, "default": "confirmed"},)";
  tables.erase(tables.find(state), state.size());
  Agenda agenda(tables);
  const std::uint64_t chair = agenda.resource(1);
  EXPECT_TRUE(agenda.book(chair, "2026-01-12T08:00:00Z", "2026-01-12T07:00:00Z").first);
}

}  // namespace
}  // namespace tarnivel
