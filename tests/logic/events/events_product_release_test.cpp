// The events module over the release the product ships, with the whole registry: a
// registration keeps to the seats of the event it moves to, and a deleted one leaves the
// booker's draft invoice.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnivel
