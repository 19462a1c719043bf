// The appointments module's reports: the occupancy of resources and the no-shows per
// client.
#include <gtest/gtest.h>

#include "logic/care/appointment_reports.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::appointment_reports_test {
namespace {

using namespace care_test;

// Checks the figures of the occupancy and no_shows reports against bookings made through the
// fixture. Opening hours are local clock times and bookings are UTC instants, an hour apart on
// these winter dates, so a booking near midnight can fall on another local day than its UTC date.
// The tests store hours and appointments, run a report as of a given day, and compare whole rows
// as text.
Value time_of_day(std::string_view text) { return Value::Time{*parse_time(text)}; }

class AppointmentReports : public ::testing::Test {
 protected:
  // Leaving out the validity stores an empty value, and such hours still count in the report.
  std::uint64_t available(std::uint64_t resource, std::string_view weekday, std::string_view from, std::string_view to,
                          Value validity = Value()) {
    return agenda.insert("availability", {{"resource", ref(resource)},
                                          {"weekday", agenda.choice("availability", "weekday", weekday)},
                                          {"from", time_of_day(from)}, {"to", time_of_day(to)},
                                          {"valid", std::move(validity)}});
  }
  // Books for the client that agenda.client holds at that moment. A refused booking fails the test
  // but does not stop it.
  void book(std::uint64_t resource, std::string_view start, std::string_view end, std::string_view state = "confirmed") {
    auto answer = agenda.book(resource, start, end, state).first;
    EXPECT_TRUE(answer) << refusal(answer);
  }
  Agenda agenda;
};

TEST_F(AppointmentReports, OccupancyOfAResource) {
  const std::uint64_t room = agenda.resource(2);
  available(room, "monday", "09:00", "17:00");
  available(room, "monday", "18:00", "19:00", valid("2025-01-01", "2025-12-31"));  // over before the period
  available(room, "monday", "20:00", "19:00");                                     // ends before it starts
  available(room, "tuesday", "09:00", "17:00");
  book(room, "2026-01-12T08:00:00Z", "2026-01-12T10:00:00Z");            // Monday 09:00-11:00
  // Cut at local midnight: the hour on Monday counts, the one on Sunday does not.
  book(room, "2026-01-11T22:00:00Z", "2026-01-12T00:00:00Z");            // 23:00 Sunday to 01:00 Monday
  book(room, "2026-01-12T11:00:00Z", "2026-01-12T12:00:00Z", "requested");
  book(room, "2026-01-12T12:00:00Z", "2026-01-12T13:00:00Z", "no_show");
  book(room, "2026-01-12T13:00:00Z", "2026-01-12T14:00:00Z", "cancelled");
  // A resource without hours or bookings still gets a row, with 0 as its share although nothing is
  // available to divide by.
  const std::uint64_t idle = agenda.resource(1);

  auto report = agenda.report_on(occupancy, "2026-01-20", R"({"from": "2026-01-12", "to": "2026-01-12"})");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report), (std::vector<std::string>{"resource:tables.appointment.resource", "available:-",
                                                             "booked:-", "occupancy:-"}));
  // Eight open hours times a capacity of 2 give 57600s. Booked are two hours plus one after
  // midnight, 10800s, as the requested, no-show and cancelled bookings add nothing; 10800 / 57600
  // is 0.1875.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(room) + " | 57600s | 10800s | 0.1875",
                                                          ref_text(idle) + " | 0s | 0s | 0"}));

  // A period that ends before it starts is no error: the resources keep their rows, with zeros.
  auto backwards = agenda.report_on(occupancy, "2026-01-20", R"({"from": "2026-01-13", "to": "2026-01-12"})");
  ASSERT_TRUE(backwards);
  EXPECT_EQ(row_texts(*backwards), (std::vector<std::string>{ref_text(room) + " | 0s | 0s | 0",
                                                             ref_text(idle) + " | 0s | 0s | 0"}));
}

TEST_F(AppointmentReports, TheDefaultPeriodIsThirtyDaysUpToToday) {
  const std::uint64_t room = agenda.resource(1);
  book(room, "2025-12-31T08:00:00Z", "2025-12-31T09:00:00Z");  // 30 days before 30 January
  book(room, "2026-01-01T08:00:00Z", "2026-01-01T09:00:00Z");  // 29 days before
  book(room, "2026-01-02T08:00:00Z", "2026-01-02T09:30:00Z");
  book(room, "2026-01-31T08:00:00Z", "2026-01-31T09:00:00Z");  // tomorrow
  auto report = agenda.report_on(occupancy, "2026-01-30");
  ASSERT_TRUE(report);
  // The period is 1 to 30 January, both days included: 3600s plus 5400s is 9000s.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(room) + " | 0s | 9000s | 0"}));
  auto bad = agenda.report_on(occupancy, "2026-01-30", R"({"to": "gisteren"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "to");
}

TEST_F(AppointmentReports, NoShowsPerClient) {
  const std::uint64_t room = agenda.resource(5);
  const std::uint64_t steady = agenda.insert("relation", {{"name", text("Trouw")}});
  book(room, "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z", "no_show");
  book(room, "2026-01-06T08:00:00Z", "2026-01-06T09:00:00Z", "done");
  book(room, "2026-01-07T08:00:00Z", "2026-01-07T09:00:00Z", "confirmed");
  book(room, "2026-01-31T22:30:00Z", "2026-01-31T23:00:00Z", "arrived");  // 23:30 local on the last day
  book(room, "2026-01-31T23:30:00Z", "2026-02-01T00:00:00Z", "no_show");  // 00:30 local the day after
  book(room, "2026-01-08T08:00:00Z", "2026-01-08T09:00:00Z", "cancelled");
  book(room, "2026-01-09T08:00:00Z", "2026-01-09T09:00:00Z", "requested");
  // Bookings from here on belong to the second client; those above keep the first.
  agenda.client = steady;
  book(room, "2026-01-10T08:00:00Z", "2026-01-10T09:00:00Z", "done");

  auto report = agenda.report_on(no_shows, "2026-02-10", R"({"from": "2026-01-01", "to": "2026-01-31"})");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report), (std::vector<std::string>{"client:tables.appointment.client", "appointments:-",
                                                             "no_shows:-", "share:-"}));
  // Counted are the no-show of the 5th and the done, confirmed and arrived ones, so 1 / 4 is 0.25.
  // The no-show at 00:30 local on 1 February is outside the period, and the client without a
  // no-show gets no row.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{"#1 | 4 | 1 | 0.25"}));
}

TEST(AppointmentReportsRelease, NoShowsNeedTheAppointmentColumns) {
  std::string tables = kAppointmentTables;
  const std::string client = R"("client": {"type": "Reference", "table": "relation"},)";
  // The text must match the table definition exactly, or find returns npos and erase throws. Its
  // trailing comma goes too, which keeps the JSON well formed.
  tables.erase(tables.find(client), client.size());
  Agenda agenda(tables);
  auto report = agenda.report_on(no_shows, "2026-02-10");
  ASSERT_FALSE(report);
  EXPECT_EQ(body(report.error()), body(make_error(404, "missing")));
}

}  // namespace
}  // namespace tarnivel
