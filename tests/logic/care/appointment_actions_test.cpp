// Moving and cancelling appointments through the action runner, with the hook weighing
// the moved appointment again.
#include <gtest/gtest.h>

#include "logic/care/appointment_actions.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::appointment_actions_test {
namespace {

using namespace care_test;

// Checks how the reschedule and cancel_appointment actions change a stored appointment and what
// they refuse. The constructor books 45 minutes on a chair that takes one appointment at a time,
// and googletest builds the fixture anew for each test, so a move in one test is not seen by
// another. The tests pass an action its parameters as JSON text, then read the cells back or
// compare the error's code, column or reason.
class AppointmentActions : public ::testing::Test {
 protected:
  AppointmentActions() {
    chair = agenda.resource(1);
    auto [answer, id] = agenda.book(chair, "2026-01-12T08:00:00Z", "2026-01-12T08:45:00Z");
    EXPECT_TRUE(answer);
    appointment = id;
  }
  std::string time_of(std::uint64_t id, std::string_view column) { return cell_words(agenda.cell_of("appointment", id, column)); }
  std::expected<boost::json::object, ApiError> reschedule_to(std::uint64_t id, std::string_view params) {
    return agenda.run("reschedule", id, params);
  }

  Agenda agenda;
  std::uint64_t chair = 0, appointment = 0;
};

TEST_F(AppointmentActions, ReschedulingKeepsTheLengthAndClearsTheReminder) {
  ASSERT_TRUE(agenda.change("appointment", appointment, {{"reminder_sent", stamp("2026-01-11T08:00:00Z")}}));
  // With no end given, the new end is the new start plus the old length: 10:00 plus 45 minutes is
  // 10:45.
  auto moved = reschedule_to(appointment, R"({"start": "2026-01-13T10:00:00Z"})");
  ASSERT_TRUE(moved) << body(moved.error());
  EXPECT_EQ(time_of(appointment, "start"), "2026-01-13T10:00:00Z");
  EXPECT_EQ(time_of(appointment, "end"), "2026-01-13T10:45:00Z");
  EXPECT_EQ(time_of(appointment, "reminder_sent"), "-");
  EXPECT_EQ(agenda.choice_of("appointment", appointment, "state"), "confirmed");

  // A given end replaces the kept length, so the 45 minutes become two hours.
  ASSERT_TRUE(reschedule_to(appointment, R"({"start": "2026-01-14T10:00:00Z", "end": "2026-01-14T12:00:00Z"})"));
  EXPECT_EQ(time_of(appointment, "end"), "2026-01-14T12:00:00Z");

  // Nothing to change: nothing written.
  const std::uint64_t before = agenda.row("appointment", appointment)->tx;
  ASSERT_TRUE(reschedule_to(appointment, R"({"start": "2026-01-14T10:00:00Z", "end": "2026-01-14T12:00:00Z"})"));
  // An equal tx shows that no new version of the row was written.
  EXPECT_EQ(agenda.row("appointment", appointment)->tx, before);
}

TEST_F(AppointmentActions, AMoveTheHookRefusesLeavesTheAppointment) {
  auto [answer, other] = agenda.book(chair, "2026-01-15T08:00:00Z", "2026-01-15T09:00:00Z");
  ASSERT_TRUE(answer);
  (void)other;
  // The kept 45 minutes make this 08:30 to 09:15, which overlaps the 08:00 to 09:00 booking on a
  // chair with room for one.
  auto taken = reschedule_to(appointment, R"({"start": "2026-01-15T08:30:00Z"})");
  ASSERT_FALSE(taken);
  EXPECT_EQ(std::string(taken.error().params().at("why").as_string()), "the resource is booked at this time");
  auto backwards = reschedule_to(appointment, R"({"start": "2026-01-16T08:30:00Z", "end": "2026-01-16T08:00:00Z"})");
  ASSERT_FALSE(backwards);
  EXPECT_EQ(std::string(backwards.error().params().at("why").as_string()), "the appointment ends before it starts");
  // Neither refusal may leave half a move behind: a start written before the check would show
  // here.
  EXPECT_EQ(time_of(appointment, "start"), "2026-01-12T08:00:00Z");
}

TEST_F(AppointmentActions, RescheduleRefusals) {
  const struct {
    const char* params;
    const char* code;
    const char* column;
  } cases[] = {
      {"{}", "required", "start"},
      {R"({"start": null})", "required", "start"},
      {R"({"start": "morgen"})", "invalid", "start"},
      {R"({"start": "2026-01-13T10:00:00Z", "end": 5})", "invalid", "end"},
  };
  // A missing start and a null one are answered alike, and the column names the parameter at
  // fault.
  for (const auto& c : cases) {
    auto answer = reschedule_to(appointment, c.params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(answer.error().code, c.code) << c.params;
    EXPECT_EQ(answer.error().column(), c.column) << c.params;
  }
  // An id that no appointment has and no id at all get the same 404.
  EXPECT_EQ(body(agenda.call_on(reschedule, "2026-01-12", 999, R"({"start": "2026-01-13T10:00:00Z"})").error()),
            body(make_error(404, "missing")));
  EXPECT_EQ(body(agenda.call_on(reschedule, "2026-01-12", std::nullopt).error()), body(make_error(404, "missing")));
}

TEST_F(AppointmentActions, CancellingStampsTheMomentOnce) {
  // Taken before the action runs, so it is a lower bound for the stamp, whose exact moment the
  // test cannot know.
  const std::int64_t before = system_now_micros();
  auto cancelled = agenda.run("cancel_appointment", appointment);
  ASSERT_TRUE(cancelled) << body(cancelled.error());
  EXPECT_EQ(agenda.choice_of("appointment", appointment, "state"), "cancelled");
  const Value cancelled_on = agenda.cell_of("appointment", appointment, "cancelled_on");
  const auto* stamped = cancelled_on.get_if<Value::Timestamp>();
  ASSERT_NE(stamped, nullptr);
  EXPECT_GE(stamped->micros, before);
  // A cancelled appointment can be neither cancelled again nor moved; both are refused on its
  // state.
  auto again = agenda.run("cancel_appointment", appointment);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
  auto moved = reschedule_to(appointment, R"({"start": "2026-01-13T10:00:00Z"})");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "state");
  // The freed time can be booked again.
  EXPECT_TRUE(agenda.book(chair, "2026-01-12T08:00:00Z", "2026-01-12T08:45:00Z").first);
}

}  // namespace
}  // namespace tarnivel
