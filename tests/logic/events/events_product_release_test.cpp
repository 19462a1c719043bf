// The events module over the release the product ships, with the whole registry: a
// registration keeps to the seats of the event it moves to, and a deleted one leaves the
// booker's draft invoice; once that invoice is sent, the registration it bills stays.
#include <gtest/gtest.h>

#include "logic/core/shipped_administration.h"
#include "logic/events/events_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::events_product_release_test {
namespace {

using namespace events_test;

using release_test::product_release_text;

TEST(EventsInTheProductRelease, SeatsHoldOnEveryMoveAndADeletedRegistrationIsNotBilled) {
  Books books(MODULES, product_release_text());
  books.settings({{"name", text("Jeugdtheater De Uil")}});
  const std::uint64_t v9 = books.insert("vat_code", {{"code", code("V9")}, {"name", text("Laag")}});
  books.insert("vat_percentage", {{"vat_code", ref(v9)}, {"percentage", Value::Percentage{90000}},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  const std::uint64_t booker = books.insert("relation", {{"name", text("Jeugdtheater De Uil")}});
  auto event = [&](const char* name, std::int64_t seats) {
    return books.insert("event", {{"name", text(name)}, {"start", at("2026-05-01T08:00:00Z")},
                                  {"end", at("2026-05-01T16:00:00Z")}, {"seats", Value::Integer{seats}},
                                  {"state", books.choice("event", "state", "open")}});
  };
  const std::uint64_t matinee = event("Matinee", 5);
  const std::uint64_t full = event("Avond", 1);
  const std::uint64_t adult = books.insert("ticket_type", {{"event", ref(matinee)}, {"name", text("Volwassene")},
                                                           {"price", price("12.50")}, {"vat_code", ref(v9)}});
  const std::uint64_t evening = books.insert("ticket_type", {{"event", ref(full)}, {"name", text("Vrij")},
                                                             {"price", price("0")}});
  auto registered = [&](std::uint64_t of_event, std::uint64_t ticket, const char* attendee) {
    return books.insert("registration", {{"event", ref(of_event)}, {"ticket_type", ref(ticket)},
                                         {"attendee", text(attendee)}, {"booker", ref(booker)},
                                         {"state", books.choice("registration", "state", "registered")}});
  };
  registered(full, evening, "Bram");
  const std::uint64_t anna = registered(matinee, adult, "Anna");

  // Moved into the full evening while keeping her seat: refused, the seat stays.
  auto moved = books.change("registration", anna, {{"event", ref(full)}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(body(moved.error()), invalid_body("event", "every seat is taken", "Reference"));
  EXPECT_EQ(books.cell_of("event", full, "registered"), Value::Integer{1});

  // Her line is on the booker's draft invoice until she is deleted.
  const Value line = books.cell_of("registration", anna, "sales_line");
  ASSERT_TRUE(line.is<Value::Reference>());
  const std::uint64_t invoice = books.cell_of("sales_line", line.get<Value::Reference>().id, "document")
                                    .get<Value::Reference>()
                                    .id;
  EXPECT_EQ(books.choice_of("sales_document", invoice, "state"), "draft");
  ASSERT_TRUE(books.remove("registration", anna));
  EXPECT_FALSE(books.row("sales_line", line.get<Value::Reference>().id));
  EXPECT_TRUE(books.ids_where("sales_line", "document", ref(invoice)).empty());
  EXPECT_EQ(books.cell_of("event", matinee, "registered"), Value::Integer{0});
}

// A registration billed on an invoice that was sent cannot be deleted: the line stays
// billed, so the delete is refused with the invoice's state and both stay. On a draft
// invoice the delete takes the line with it.
TEST(EventsInTheShippedRelease, ARegistrationBilledOnASentInvoiceIsNotDeleted) {
  logic_test::ShippedShop theatre("owner");
  const std::uint64_t booker = theatre.made("relation", {{"kind", "client"}, {"name", "Familie de Vries"}});
  // An event with one paid ticket, and a registration on it that is billed to the booker.
  auto billed = [&](const char* name) {
    const std::uint64_t event = theatre.made("event", {{"name", name}, {"start", "2026-05-01T12:00:00Z"},
                                                       {"end", "2026-05-01T14:00:00Z"}, {"state", "open"}});
    const std::uint64_t ticket = theatre.made(
        "ticket_type", {{"event", event}, {"name", "Volwassene"}, {"price", "12.50"},
                        {"vat_code", theatre.shipped("vat_code", "V9")}});
    return theatre.made("registration", {{"event", event}, {"ticket_type", ticket}, {"booker", booker},
                                         {"attendee", "Anna"}, {"state", "registered"}});
  };
  struct Case {
    const char* event;
    bool send;
    std::string answer;  // of the delete
  };
  const Case cases[] = {
      {"Matinee", false, "null"},
      {"Avondvoorstelling", true, R"({"code":"state","params":{},"column":null,"state":"sent"})"},
  };
  for (const Case& c : cases) {
    const std::uint64_t registration = billed(c.event);
    const Value line = theatre.cell_of("registration", registration, "sales_line");
    ASSERT_TRUE(line.is<Value::Reference>()) << c.event;
    const Value invoice = theatre.cell_of("sales_line", line.get<Value::Reference>().id, "document");
    ASSERT_TRUE(invoice.is<Value::Reference>()) << c.event;
    if (c.send) {
      ASSERT_TRUE(theatre.act("send", invoice.get<Value::Reference>().id)) << c.event;
    }
    EXPECT_EQ(logic_test::answer_text(theatre.remove("owner", "registration", registration)), c.answer) << c.event;
    const bool stays = c.send;
    EXPECT_EQ(theatre.row("registration", registration).has_value(), stays) << c.event;
    EXPECT_EQ(theatre.row("sales_line", line.get<Value::Reference>().id).has_value(), stays) << c.event;
  }
}

// A line on a draft invoice bills the booker, ticket type and event the registration
// names: another of them takes the line off and bills it anew, and a ticket type of
// another event is refused, as is a ticket type moved away from its registrations. A line on an invoice that went out stays as it was sent.
TEST(EventsInTheShippedRelease, ADraftLineFollowsWhatTheRegistrationNames) {
  logic_test::ShippedShop theatre("owner");
  const std::uint64_t v9 = theatre.shipped("vat_code", "V9");
  const std::uint64_t jansen = theatre.made("relation", {{"kind", "client"}, {"name", "Familie Jansen"}});
  const std::uint64_t pieters = theatre.made("relation", {{"kind", "client"}, {"name", "Familie Pieters"}});
  auto event = [&](const char* name) {
    return theatre.made("event", {{"name", name}, {"start", "2026-05-01T12:00:00Z"},
                                  {"end", "2026-05-01T14:00:00Z"}, {"state", "open"}});
  };
  auto ticket = [&](std::uint64_t of_event, const char* name, const char* price) {
    return theatre.made("ticket_type", {{"event", of_event}, {"name", name}, {"price", price}, {"vat_code", v9}});
  };
  const std::uint64_t matinee = event("Matinee");
  const std::uint64_t evening = event("Avond");
  const std::uint64_t child = ticket(matinee, "Kind", "7.50");
  const std::uint64_t adult = ticket(matinee, "Volwassene", "12.50");
  const std::uint64_t late = ticket(evening, "Laat", "15.00");
  // The document and description of the registration's line, and its price.
  auto billed = [&](std::uint64_t registration) -> std::string {
    const Value line = theatre.cell_of("registration", registration, "sales_line");
    if (!line.is<Value::Reference>()) return "none";
    const std::uint64_t id = line.get<Value::Reference>().id;
    return theatre.text_of("sales_document", theatre.cell_of("sales_line", id, "document").get<Value::Reference>().id,
                           "client") +
           " " + theatre.text_of("sales_line", id, "description") + " " + theatre.text_of("sales_line", id, "price");
  };
  auto lines_of = [&](std::uint64_t client) {
    std::size_t lines = 0;
    for (std::uint64_t document : theatre.where("sales_document", "client", client))
      lines += theatre.where("sales_line", "document", document).size();
    return lines;
  };

  struct Case {
    const char* what;
    boost::json::object set;
    bool send;  // the invoice goes out before the change
    std::string after;
  };
  const std::string j = std::to_string(jansen), p = std::to_string(pieters);
  const Case cases[] = {
      {"booker", {{"booker", pieters}}, false, p + " Matinee \u2014 Kind \u2014 Anna 7.50"},
      {"ticket type", {{"ticket_type", adult}}, false, j + " Matinee \u2014 Volwassene \u2014 Anna 12.50"},
      {"event", {{"event", evening}, {"ticket_type", late}}, false, j + " Avond \u2014 Laat \u2014 Anna 15.00"},
      {"remarks", {{"remarks", "rolstoel"}}, false, j + " Matinee \u2014 Kind \u2014 Anna 7.50"},
      {"booker once sent", {{"booker", pieters}}, true, j + " Matinee \u2014 Kind \u2014 Anna 7.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t anna = theatre.made("registration", {{"event", matinee}, {"ticket_type", child},
                                                             {"booker", jansen}, {"attendee", "Anna"}});
    const Value first = theatre.cell_of("registration", anna, "sales_line");
    ASSERT_TRUE(first.is<Value::Reference>());
    const Value invoice = theatre.cell_of("sales_line", first.get<Value::Reference>().id, "document");
    if (c.send) {
      ASSERT_TRUE(theatre.act("send", invoice.get<Value::Reference>().id));
    }
    const std::size_t lines = lines_of(jansen) + lines_of(pieters);
    ASSERT_TRUE(theatre.changed("registration", anna, c.set));
    EXPECT_EQ(billed(anna), c.after);
    // The line moved, or stayed: never a second one.
    EXPECT_EQ(lines_of(jansen) + lines_of(pieters), lines);
    ASSERT_TRUE(theatre.act("cancel_registration", anna));
  }

  // A ticket type of another event, given at first or later.
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Reference","why":"a ticket type of the registration's event"},"column":"ticket_type"})";
  EXPECT_EQ(logic_test::answer_text(theatre.insert("owner", "registration",
                                                   {{"event", matinee}, {"ticket_type", late},
                                                    {"booker", jansen}, {"attendee", "Bram"}})),
            refused);
  const std::uint64_t bram = theatre.made("registration", {{"event", matinee}, {"ticket_type", child},
                                                           {"booker", jansen}, {"attendee", "Bram"}});
  EXPECT_EQ(logic_test::answer_text(theatre.change("owner", "registration", bram, {{"ticket_type", late}})), refused);
  EXPECT_EQ(logic_test::answer_text(theatre.change("owner", "registration", bram, {{"event", evening}})), refused);
  EXPECT_EQ(theatre.cell_of("ticket_type", late, "sold"), Value::Integer{0});
  EXPECT_EQ(billed(bram), j + " Matinee \u2014 Kind \u2014 Bram 7.50");

  // Nor does a ticket type leave the event its registrations are of; one without them may.
  EXPECT_EQ(logic_test::answer_text(theatre.change("owner", "ticket_type", child, {{"event", evening}})),
            R"({"code":"invalid","params":{"type":"Reference","why":"a ticket type stays with the event registered for it"},"column":"event"})");
  EXPECT_EQ(theatre.cell_of("ticket_type", child, "event"), Value(Value::Reference{matinee}));
  const std::uint64_t spare = ticket(matinee, "Reserve", "5.00");
  EXPECT_TRUE(theatre.changed("ticket_type", spare, {{"event", evening}}));
}

// A copy keeps the length of the event, within the years a timestamp is written in.
TEST(EventsInTheShippedRelease, ADuplicateEndsWithinTheYearsOfATimestamp) {
  logic_test::ShippedShop organiser("owner");
  const std::uint64_t workshop =
      organiser.made("event", {{"name", "Kaasmaken"}, {"start", "2027-02-01T09:00:00Z"}, {"end", "2027-02-01T16:00:00Z"}});
  const std::size_t events = organiser.rows("event").size();
  EXPECT_EQ(logic_test::answer_text(
                organiser.run("owner", "duplicate_event", workshop, {{"start", "9999-12-31T20:00:00Z"}})),
            R"({"code":"invalid","params":{"why":"too large"},"column":"start"})");
  EXPECT_EQ(organiser.rows("event").size(), events);
  ASSERT_TRUE(organiser.act("duplicate_event", workshop, {{"start", "9999-12-31T16:59:59.999999Z"}}));
  const std::uint64_t copy = organiser.rows("event").back().id;
  EXPECT_EQ(organiser.text_of("event", copy, "end"), "9999-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace tarnivel
