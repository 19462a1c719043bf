// The events module over the release the product ships: the counts of an event, its
// ticket types and its event type are zero or more, a ticket is not priced below zero,
// and an event does not end before it starts; made so or changed so, the row is refused
// on the column and stays as it was.
#include <gtest/gtest.h>

#include "logic/core/shipped_administration.h"

namespace tarnivel::events_bounds_product_release_test {
namespace {

std::string refused(const char* column, const char* why, const char* type) {
  return std::string(R"({"code":"invalid","params":{"type":")") + type + R"(","why":")" + why +
         R"("},"column":")" + column + R"("})";
}

boost::json::object merged(boost::json::object row, const boost::json::object& set) {
  for (const auto& [key, value] : set) row[key] = value;
  return row;
}

TEST(EventsInTheShippedRelease, CountsPricesAndPeriodsOutOfBoundsAreRefused) {
  logic_test::ShippedShop organiser("owner");
  const std::uint64_t v9 = organiser.shipped("vat_code", "V9");
  const boost::json::object event{{"name", "Kaasmaken"}, {"start", "2027-02-01T09:00:00Z"},
                                  {"end", "2027-02-01T16:00:00Z"}, {"seats", 20}};
  const std::uint64_t parent = organiser.made("event", event);

  struct Case {
    const char* what;
    const char* table;
    boost::json::object row;  // accepted as it is
    boost::json::object set;  // what puts it out of bounds
    std::string answer;
  };
  const Case cases[] = {
      {"seats of an event", "event", event, {{"seats", -1}}, refused("seats", "a number of zero or more", "Integer")},
      {"minimum attendees", "event", event, {{"minimum_attendees", -3}},
       refused("minimum_attendees", "a number of zero or more", "Integer")},
      {"an end before the start", "event", event, {{"end", "2027-02-01T08:59:59.999999Z"}},
       refused("end", "the event ends before it starts", "Timestamp")},
      {"seats of a ticket type", "ticket_type",
       {{"event", parent}, {"name", "Volwassene"}, {"price", "12.50"}, {"vat_code", v9}},
       {{"seats", -1}},
       refused("seats", "a number of zero or more", "Integer")},
      {"a price below zero", "ticket_type",
       {{"event", parent}, {"name", "Kind"}, {"price", "7.50"}, {"vat_code", v9}},
       {{"price", "-7.50"}},
       refused("price", "an amount of zero or more", "Price")},
      {"default seats of an event type", "event_type", {{"name", "Workshop"}, {"default_seats", 12}},
       {{"default_seats", -12}}, refused("default_seats", "a number of zero or more", "Integer")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t rows = organiser.rows(c.table).size();
    EXPECT_EQ(logic_test::answer_text(organiser.insert("owner", c.table, merged(c.row, c.set))), c.answer);
    EXPECT_EQ(organiser.rows(c.table).size(), rows);
    const std::uint64_t id = organiser.made(c.table, c.row);
    const std::string column = c.set.begin()->key();
    const std::string before = organiser.text_of(c.table, id, column);
    EXPECT_EQ(logic_test::answer_text(organiser.change("owner", c.table, id, c.set)), c.answer);
    EXPECT_EQ(organiser.text_of(c.table, id, column), before);
  }

  // At the bounds: no seats, an event of no length, a free ticket.
  const std::uint64_t closed = organiser.made(
      "event", {{"name", "Gesloten"}, {"start", "2027-03-01T09:00:00Z"}, {"end", "2027-03-01T09:00:00Z"}, {"seats", 0}});
  EXPECT_NE(closed, 0u);
  EXPECT_NE(organiser.made("ticket_type", {{"event", closed}, {"name", "Gratis"}, {"price", "0.00"}, {"seats", 0}}), 0u);
}

}  // namespace
}  // namespace tarnivel
