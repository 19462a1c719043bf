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

}  // namespace
}  // namespace tarnivel
