// Events on the release the product ships: staff opens an event with a paid ticket,
// registers attendees (one cancels), reads the attendee list and the event's result, and
// copies the event to a later date with its tickets unsold.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::events_reports_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// Three registrations are made and one cancelled, and each later step reads what the earlier ones
// left: first the stored count, then the two reports, then the copy. The copy comes last because
// it adds a second event and a second ticket type to the tables.
TEST(EventsInTheShippedRelease, AnEventIsListedResultedAndCopied) {
  ShippedAdministration theatre;
  const char* role = "staff";
  auto kind = theatre.insert(role, "event_type",
                             {{"name", "Voorstelling"},
                              {"revenue_account", theatre.shipped("ledger_account", "events.events_and_tickets")}});
  ASSERT_TRUE(kind) << answer_text(kind);
  // Only the length of this event matters later: it runs two hours, and the copy is expected to
  // keep that length.
  auto event = theatre.insert(role, "event", {{"name", "Matinee"}, {"type", id_of(kind)},
                                              {"start", "2026-05-01T12:00:00Z"}, {"end", "2026-05-01T14:00:00Z"},
                                              {"seats", 10}, {"state", "open"}});
  ASSERT_TRUE(event) << answer_text(event);
  auto ticket = theatre.insert(role, "ticket_type", {{"event", id_of(event)}, {"name", "Volwassene"},
                                                     {"price", "12.50"}, {"vat_code", theatre.shipped("vat_code", "V9")}});
  ASSERT_TRUE(ticket) << answer_text(ticket);
  auto booker = theatre.insert(role, "relation", {{"kind", "client"}, {"name", "Familie de Vries"}});
  ASSERT_TRUE(booker) << answer_text(booker);
  // Registers one attendee and returns the new id. The check is an EXPECT because googletest's
  // ASSERT macros return without a value and so can't stand in a lambda that returns one. Event,
  // ticket, booker and email are the same for each call; only the attendee differs.
  auto registered = [&](const char* attendee) {
    auto made = theatre.insert(role, "registration",
                               {{"event", id_of(event)}, {"ticket_type", id_of(ticket)}, {"booker", id_of(booker)},
                                {"attendee", attendee}, {"email", "gast@example.nl"}, {"state", "registered"},
                                {"booked", "2026-04-01T09:00:00Z"}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  // The lower-case "bert" goes in before "Anna", so the list can't pass by merely keeping the
  // order of insertion.
  const std::uint64_t bert = registered("bert");
  const std::uint64_t anna = registered("Anna");
  const std::uint64_t carla = registered("Carla");
  // The cancellation goes through the action instead of a change of the state cell, so what
  // follows tests the action's effects too.
  auto cancelled = theatre.run(role, "cancel_registration", carla);
  ASSERT_TRUE(cancelled) << answer_text(cancelled);
  // The event keeps its own count of registrations: three were made and one cancelled, which
  // leaves 2.
  EXPECT_EQ(theatre.cell_of("event", id_of(event), "registered"), Value(Value::Integer{2}));

  // The attendees by name, the cancelled one left out.
  auto list = theatre.report(role, "attendee_list", {{"event", id_of(event)}});
  ASSERT_TRUE(list) << answer_text(list);
  const boost::json::array& attendees = list->at("rows").as_array();
  // The size is asserted before the rows are indexed, since a shorter list would make the lines
  // below read past its end.
  ASSERT_EQ(attendees.size(), 2u) << answer_text(list);
  EXPECT_EQ(attendees[0].at(0), "Anna");
  EXPECT_EQ(attendees[1].at(0), "bert");
  EXPECT_EQ(attendees[0].at(1), "gast@example.nl");
  // Cells are found by position: 0 is the name, 1 the email, 3 the ticket type, 4 the state and 6
  // the booker. A column added or moved in the report breaks these checks.
  EXPECT_EQ(attendees[0].at(3), boost::json::value(id_of(ticket)));
  EXPECT_EQ(attendees[0].at(4), "registered");
  EXPECT_EQ(attendees[0].at(6), boost::json::value(id_of(booker)));
  (void)anna;
  (void)bert;

  // event, seats, registered, attended, no_show, waiting, cancelled, revenue (net)
  auto result = theatre.report(role, "event_result", {{"event", id_of(event)}});
  ASSERT_TRUE(result) << answer_text(result);
  // Comparing serialized text also fixes the column order and the revenue being a string with two
  // decimals. Two remaining registrations at 12.50 give 25.00; Carla counts under cancelled and
  // adds no revenue.
  EXPECT_EQ(boost::json::serialize(result->at("rows")),
            "[[" + std::to_string(id_of(event)) + R"(,10,2,0,0,0,1,"25.00"]])");

  // A week later, as a draft with nobody registered and its ticket unsold.
  auto copied = theatre.run(role, "duplicate_event", id_of(event), {{"start", "2026-05-08T12:00:00Z"}});
  ASSERT_TRUE(copied) << answer_text(copied);
  const std::vector<Row> events = theatre.rows("event");
  // This must hold before back() is called, which is undefined on an empty vector. The copy is
  // taken to be the last row, so the test relies on rows coming back with the newest at the end.
  ASSERT_EQ(events.size(), 2u);
  const std::uint64_t copy = events.back().id;
  EXPECT_EQ(theatre.choice_of("event", copy, "state"), "draft");
  EXPECT_EQ(theatre.cell_of("event", copy, "registered"), Value(Value::Integer{0}));
  EXPECT_EQ(theatre.cell_of("event", copy, "start"), Value(Value::Timestamp{*parse_timestamp("2026-05-08T12:00:00Z")}));
  // Only a new start was passed. The end follows from the original's length: 12:00 to 14:00 is two
  // hours, so a start at 12:00 on 8 May ends at 14:00 that day.
  EXPECT_EQ(theatre.cell_of("event", copy, "end"), Value(Value::Timestamp{*parse_timestamp("2026-05-08T14:00:00Z")}));
  std::vector<std::uint64_t> tickets;
  // The original's ticket type is in the same table, so the rows are narrowed to those that refer
  // to the copy.
  for (const Row& row : theatre.rows("ticket_type"))
    if (theatre.cell_of("ticket_type", row.id, "event") == ref(copy)) tickets.push_back(row.id);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(theatre.cell_of("ticket_type", tickets[0], "sold"), Value(Value::Integer{0}));
  // The price is compared with the original's stored cell, so the check doesn't depend on how a
  // price is written as text.
  EXPECT_EQ(theatre.cell_of("ticket_type", tickets[0], "price"), theatre.cell_of("ticket_type", id_of(ticket), "price"));
}

// Two tickets whose invoice lines each hold 10^20 seats at 9 * 10^15: each line and its
// draft invoice fit, but the event's revenue leaves the range and is refused on its
// column rather than wrapped.
TEST(EventsInTheShippedRelease, RevenueBeyondTheRangeIsTooLarge) {
  ShippedAdministration theatre;
  const char* role = "staff";
  auto event = theatre.insert(role, "event", {{"name", "Gala"}, {"start", "2026-05-01T12:00:00Z"},
                                              {"end", "2026-05-01T14:00:00Z"}, {"seats", 10}, {"state", "open"}});
  ASSERT_TRUE(event) << answer_text(event);
  auto ticket = theatre.insert(role, "ticket_type", {{"event", id_of(event)}, {"name", "Loge"}, {"price", "12.50"},
                                                     {"vat_code", theatre.shipped("vat_code", "V9")}});
  ASSERT_TRUE(ticket) << answer_text(ticket);
  // Each pass makes a booker, a registration and a line worth 10^20 * 9 * 10^15 = 9 * 10^35. Only
  // the sum of the two, 1.8 * 10^36, is too large.
  for (const char* booker_name : {"Familie de Vries", "Familie Jansen"}) {
    auto booker = theatre.insert(role, "relation", {{"kind", "client"}, {"name", booker_name}});
    ASSERT_TRUE(booker) << answer_text(booker);
    auto registration = theatre.insert(role, "registration",
                                       {{"event", id_of(event)}, {"ticket_type", id_of(ticket)},
                                        {"booker", id_of(booker)}, {"attendee", booker_name}, {"state", "registered"},
                                        {"booked", "2026-04-01T09:00:00Z"}});
    ASSERT_TRUE(registration) << answer_text(registration);
    // The registration refers to the sales line that was made for it. The kind of the value is
    // asserted before the id is taken from it.
    const Value line = theatre.cell_of("registration", id_of(registration), "sales_line");
    ASSERT_TRUE(line.is<Value::Reference>());
    // The figures are written straight onto the line, in the bookkeeper's role instead of the
    // staff's. They are passed as text because 10^20 doesn't fit a 64-bit integer.
    auto priced = theatre.change("bookkeeper", "sales_line", line.get<Value::Reference>().id,
                                 {{"quantity", "100000000000000000000"}, {"price", "9000000000000000"}});
    // This assertion shows that one such line is accepted, so the refusal below can only come from
    // adding them up.
    ASSERT_TRUE(priced) << answer_text(priced);
  }
  auto result = theatre.report(role, "event_result", {{"event", id_of(event)}});
  // The whole report is answered with the refusal, which names the revenue column; no partial row
  // is returned.
  EXPECT_EQ(answer_text(result), logic_test::too_large_text("revenue"));
}

}  // namespace
}  // namespace tarnivel::events_reports_product_release_test
