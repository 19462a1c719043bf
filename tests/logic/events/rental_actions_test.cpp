// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/rental_actions.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::rental_actions_test {
namespace {

using namespace events_test;

// An extension moves the order's end and, with it, the lines that ended at the same moment; a line
// with an earlier end of its own stays put. Amounts are derived again from the new end.
TEST(RentalActions, ExtendingMovesTheLinesThatEndWithTheOrder) {
  RentalShop shop;
  const std::uint64_t bike = shop.product("Fiets", "day", {{"rental_price", price("10.00")}});
  const std::uint64_t unit = shop.unit_of(bike);
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-10T12:00:00Z");
  // No end is given here, so the line takes the order's. The unit is named because the clash
  // further down is about this one object.
  const std::uint64_t whole_stay = shop.lined(order, {{"product", ref(bike)}, {"object", ref(unit)}, {"quantity", quantity("1")}});
  const std::uint64_t helmet = shop.product("Helm", "day");
  const std::uint64_t shorter = shop.lined(order, {{"product", ref(helmet)}, {"quantity", quantity("1")},
                                                  {"to", at("2026-05-09T12:00:00Z")}});
  // From 1 May 10:00 to 10 May 12:00 is 9 days and 2 hours, charged as 10 days at 10.00. Two days
  // more make it 120.00 below.
  EXPECT_EQ(shop.word("rental_line", whole_stay, "amount"), "100.00");

  EXPECT_EQ(shop.act("extend_rental", order, "{}"), required_body("to"));
  // The present end itself is refused: the new one must be strictly later.
  EXPECT_EQ(shop.act("extend_rental", order, R"({"to": "2026-05-10T12:00:00Z"})"),
            invalid_body("to", "an extension ends later than the order does"));
  EXPECT_EQ(shop.act("extend_rental", order, R"({"to": "2026-05-12T12:00:00Z"})"), "ok");
  EXPECT_EQ(shop.word("rental_order", order, "to"), "2026-05-12T12:00:00Z");
  EXPECT_EQ(shop.word("rental_line", whole_stay, "to"), "2026-05-12T12:00:00Z");
  EXPECT_EQ(shop.word("rental_line", whole_stay, "amount"), "120.00");
  EXPECT_EQ(shop.word("rental_line", shorter, "to"), "2026-05-09T12:00:00Z");

  // An extension into another rental of the unit is refused at commit; nothing moves.
  const std::uint64_t next = shop.order("2026-05-13T10:00:00Z", "2026-05-14T10:00:00Z");
  shop.lined(next, {{"product", ref(bike)}, {"object", ref(unit)}, {"quantity", quantity("1")}});
  // The next rental of the unit starts on 13 May at 10:00, so an end at 12:00 that day overlaps it
  // by two hours.
  EXPECT_EQ(shop.act("extend_rental", order, R"({"to": "2026-05-13T12:00:00Z"})"),
            invalid_body("object", "the unit is rented out at this time", "Reference"));
  EXPECT_EQ(shop.word("rental_order", order, "to"), "2026-05-12T12:00:00Z");
}

// The four lines differ in what is already filled in: a quantity only, no quantity, a return
// counted by hand, and a return of zero.
TEST(RentalActions, StartingAndReturning) {
  RentalShop shop;
  const std::uint64_t bike = shop.product("Fiets", "day");
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-03T10:00:00Z");
  const std::uint64_t two = shop.lined(order, {{"product", ref(bike)}, {"quantity", quantity("2")}});
  const std::uint64_t none = shop.lined(order, {{"product", ref(bike)}});
  const std::uint64_t by_hand = shop.lined(order, {{"product", ref(bike)}, {"quantity", quantity("3")}, {"returned", quantity("1")}});
  const std::uint64_t zero = shop.lined(order, {{"product", ref(bike)}, {"quantity", quantity("4")}, {"returned", quantity("0")}});

  EXPECT_EQ(shop.act("start_rental", order), "ok");
  EXPECT_EQ(shop.word("rental_line", two, "picked_up"), "2");
  // Without a quantity there is nothing to copy, so the cell stays empty instead of becoming zero.
  EXPECT_EQ(shop.word("rental_line", none, "picked_up"), "-");

  EXPECT_EQ(shop.act("return_rental", order), "ok");
  EXPECT_EQ(shop.word("rental_line", two, "returned"), "2");
  // A count above zero is kept, even below the quantity: 1 of 3 stays 1. A zero is treated like an
  // empty cell and becomes the full 4.
  EXPECT_EQ(shop.word("rental_line", by_hand, "returned"), "1");
  EXPECT_EQ(shop.word("rental_line", zero, "returned"), "4");
  const std::string returned_on = shop.word("rental_order", order, "returned_on");
  EXPECT_NE(returned_on, "-");
  // Returning twice is allowed, and the second time keeps the first return's moment.
  EXPECT_EQ(shop.act("return_rental", order), "ok");
  EXPECT_EQ(shop.word("rental_order", order, "returned_on"), returned_on);

  EXPECT_EQ(shop.act("start_rental", 999), kMissingBody);
}

TEST(RentalActions, NothingWithoutTheLines) {
  // This release has the order table and the three actions but no table of rental lines.
  Bookings shop(modules_with({28}), bookings_release_text(R"({"rental_order": {"columns": {
    "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"}}}})", R"({"start_rental": {"table": "rental_order"},
    "return_rental": {"table": "rental_order"}, "extend_rental": {"table": "rental_order"}})"));
  const std::uint64_t order = shop.insert("rental_order", {{"to", at("2026-05-03T10:00:00Z")}});
  for (const char* action : {"start_rental", "return_rental", "extend_rental"}) {
    SCOPED_TRACE(action);
    // The new end is later than the order's, so extend_rental can't be refused for its parameter;
    // each action must answer that something is missing.
    EXPECT_EQ(shop.act(action, order, R"({"to": "2026-05-05T10:00:00Z"})"), kMissingBody);
  }
}

}  // namespace
}  // namespace tarnivel
