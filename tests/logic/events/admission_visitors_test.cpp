// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/admission_visitors.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::admission_visitors_test {
namespace {

using namespace events_test;

// Adds ticket and scan rows to the fixture's shop, so that a test spells out just the cells the
// report depends on.
struct Gate : EventShop {
  // An empty date leaves the date cell empty instead of parsing it. The returned id is what
  // scanned() takes to tie a scan to its ticket.
  std::uint64_t ticket(std::string_view date, Value persons, std::string_view state = "valid") {
    return insert("admission_ticket", {{"date", date.empty() ? Value() : day(date)},
                                       {"persons", std::move(persons)},
                                       {"state", choice("admission_ticket", "state", state)}});
  }
  // Without a ticket the scan's ticket cell stays empty. By default the scan is an admitted one
  // going in, the kind the report counts.
  void scanned(std::string_view when, std::optional<std::uint64_t> of_ticket, std::string_view result = "admitted",
               std::string_view direction = "in") {
    insert("admission_scan", {{"scanned", at(when)},
                              {"direction", choice("admission_scan", "direction", direction)},
                              {"result", choice("admission_scan", "result", result)},
                              {"ticket", of_ticket ? ref(*of_ticket) : Value()}});
  }
};

// Sold follows the ticket's own date, admitted follows the day of the scan, so one ticket can
// count on two different days.
TEST(VisitorsPerDay, SoldBesideAdmitted) {
  Gate gate;
  const std::uint64_t two = gate.ticket("2026-05-01", whole(2));
  const std::uint64_t three = gate.ticket("2026-05-01", whole(3));
  gate.ticket("2026-05-01", whole(4), "cancelled");
  const std::uint64_t nobody = gate.ticket("2026-05-02", Value());
  const std::uint64_t undated = gate.ticket("", whole(6));
  gate.scanned("2026-05-01T09:00:00Z", two);
  gate.scanned("2026-05-01T09:10:00Z", three);
  gate.scanned("2026-05-01T15:00:00Z", three, "admitted", "out");
  gate.scanned("2026-05-01T10:00:00Z", std::nullopt);  // a pass or a registration
  gate.scanned("2026-05-01T11:00:00Z", two, "already_used");
  gate.scanned("2026-05-02T08:00:00Z", nobody);
  // 23:30 UTC is the next day in Amsterdam.
  gate.scanned("2026-05-02T22:30:00Z", undated);

  // On 1 May 2 + 3 persons are sold, the cancelled 4 left out. Admitted is 2 + 3 for the tickets
  // plus 1 for the scan without one; the scan out and the refused second scan add nothing. A
  // ticket without persons counts as 0, yet its day keeps a row. The undated ticket is sold on no
  // day, but its 6 persons enter on 3 May, Amsterdam being two hours ahead of UTC in summer.
  EXPECT_EQ(gate.report_rows("visitors_per_day"),
            R"([["2026-05-01",5,6],["2026-05-02",0,0],["2026-05-03",0,6]])");
  EXPECT_EQ(gate.report_rows("visitors_per_day", R"({"from": "2026-05-02"})"),
            R"([["2026-05-02",0,0],["2026-05-03",0,6]])");
  // Both bounds are inclusive: the same day twice still yields that day.
  EXPECT_EQ(gate.report_rows("visitors_per_day", R"({"from": "2026-05-02", "to": "2026-05-02"})"),
            R"([["2026-05-02",0,0]])");
  // A range that ends before it starts is empty, not an error.
  EXPECT_EQ(gate.report_rows("visitors_per_day", R"({"from": "2026-05-03", "to": "2026-05-01"})"), "[]");

  auto answer = gate.report("visitors_per_day");
  ASSERT_TRUE(answer);
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"date","type":"Date","label":"tables.admission_ticket.date"},)"
            R"({"key":"sold","type":"Integer","label":"sold"},{"key":"admitted","type":"Integer","label":"admitted"}])");
  // The error carries the name of the parameter that could not be read as a date.
  auto bad = gate.report("visitors_per_day", R"({"to": "mei"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column().value_or(""), "to");
}

// This release has the ticket table but no scan table, and the report is refused as missing rather
// than shown with zeros.
TEST(VisitorsPerDay, NeedsTicketsAndScans) {
  Bookings shop(modules_with({49}), bookings_release_text(R"({"admission_ticket": {"columns": {
    "date": {"type": "Date"}, "persons": {"type": "Integer"}}}})", "{}", R"({"visitors_per_day": {}})"));
  EXPECT_EQ(shop.report_rows("visitors_per_day"), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
