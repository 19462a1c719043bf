// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/rental_lines.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/events/events_fixture.h"

namespace tarnivel::rental_lines_test {
namespace {

using namespace events_test;

// Shows what the commit fills in on a line that gives no period: the order's start and end, then
// the amount. Three bikes for two days at 12.50 make 75.00.
TEST(RentalDeriveOnCommit, ALineTakesItsOrdersPeriodAndIsPriced) {
  RentalShop shop;
  const std::uint64_t bike = shop.product("Fiets", "day");
  const std::uint64_t order = shop.order("2026-03-02T09:00:00Z", "2026-03-04T09:00:00Z");
  const std::uint64_t line = shop.lined(order, {{"product", ref(bike)}, {"quantity", quantity("3")}, {"price", price("12.50")}});
  EXPECT_EQ(shop.word("rental_line", line, "from"), "2026-03-02T09:00:00Z");
  EXPECT_EQ(shop.word("rental_line", line, "to"), "2026-03-04T09:00:00Z");
  EXPECT_EQ(shop.word("rental_line", line, "amount"), "75.00");

  // Without an end anywhere the line is left as written.
  const std::uint64_t open = shop.order("2026-03-02T09:00:00Z", "");
  const std::uint64_t unpriced = shop.lined(open, {{"product", ref(bike)}, {"quantity", quantity("1")}});
  // The order does have a start, but the line does not take it alone: the period is copied as a
  // whole or not at all, and without a period there is nothing to price.
  EXPECT_EQ(shop.word("rental_line", unpriced, "from"), "-");
  EXPECT_EQ(shop.word("rental_line", unpriced, "amount"), "-");

  // A line that ends before it starts is refused, whatever its order's state.
  const std::uint64_t draft = shop.order("2026-03-02T09:00:00Z", "2026-03-04T09:00:00Z", "draft");
  // The line brings its own period, which lies inside the order's two days but runs backwards, so
  // it is the line's own dates that are checked. It names no product, so the check does not depend
  // on pricing.
  auto reversed = shop.line(draft, {{"from", at("2026-03-03T09:00:00Z")}, {"to", at("2026-03-02T09:00:00Z")}});
  ASSERT_FALSE(reversed.first);
  EXPECT_EQ(body(reversed.first.error()), invalid_body("to", "the line ends before it starts", "Timestamp"));
}

// An order or a downtime whose end lies before its start is refused on `to`, made so or
// changed so, and stays as it was; ending at its start is kept. A reversed downtime would
// overlap no rental, so the unit would be let while out of service.
TEST(RentalDeriveOnCommit, AnOrderOrDowntimeEndingBeforeItStartsIsRefused) {
  RentalShop shop;
  const std::uint64_t unit = shop.unit_of(shop.product("Fiets", "day"));
  const Value reserved = shop.choice("rental_order", "state", "reserved");
  // `add` is a function because the two tables need different columns beside the period; the loop
  // can then put both through the same steps.
  struct Case {
    const char* table;
    std::function<std::pair<std::expected<void, ApiError>, std::uint64_t>(const Value&, const Value&)> add;
    const char* why;
  };
  const Case cases[] = {
      {"rental_order",
       [&](const Value& from, const Value& to) {
         return shop.add("rental_order",
                         {{"customer", ref(shop.customer)}, {"state", reserved}, {"from", from}, {"to", to}});
       },
       "the order ends before it starts"},
      {"rental_downtime",
       [&](const Value& from, const Value& to) {
         return shop.add("rental_downtime", {{"object", ref(unit)}, {"from", from}, {"to", to}});
       },
       "the downtime ends before it starts"},
  };
  const Value start = at("2026-03-02T09:00:00Z");
  // One microsecond before the start, so the refusal does not depend on a whole second or day of
  // difference.
  const Value before = at("2026-03-02T08:59:59.999999Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string refused = invalid_body("to", c.why, "Timestamp");
    // Counted before the refused insert, so that the comparison after it shows no row was left
    // behind.
    const std::size_t rows = shop.rows(c.table).size();
    auto made = c.add(start, before);
    EXPECT_EQ(made.first ? "ok" : body(made.first.error()), refused);
    EXPECT_EQ(shop.rows(c.table).size(), rows);

    // An empty period, start equal to end, is the boundary that must pass. The row then serves for
    // the second half, where the same reversed end arrives through a change.
    auto kept = c.add(start, start);
    ASSERT_TRUE(kept.first);
    auto changed = shop.change(c.table, kept.second, {{"to", before}});
    EXPECT_EQ(changed ? "ok" : body(changed.error()), refused);
    // The refused change must leave the old end in place, not a half-applied row.
    EXPECT_EQ(shop.cell_of(c.table, kept.second, "to"), start);
  }
}

// Quantity and price are mostly 1, so the amount reads as the number of units counted. A started
// unit counts as a whole one, and a period of no length still counts as one.
TEST(RentalDeriveOnCommit, RentalUnitsOfAPeriod) {
  struct Case {
    const char* unit;
    const char* from;
    const char* to;
    Value price;
    const char* amount;  // quantity 1: the units times the price
  };
  // One second past two days makes 3 days, 90 minutes make 2 hours and 8 days make 2 weeks. No
  // unit counts as days, and a season is 1 even over six months. A month from 31 January is full
  // on 28 February, so 1 March begins a second. The last two rows differ in sign alone and round
  // to a cent away from zero.
  const Case cases[] = {
      {"day", "2026-03-02T09:00:00Z", "2026-03-04T09:00:01Z", price("1"), "3.00"},
      {"day", "2026-03-02T09:00:00Z", "2026-03-02T09:00:00Z", price("1"), "1.00"},
      {"", "2026-03-02T09:00:00Z", "2026-03-04T09:00:00Z", price("1"), "2.00"},
      {"hour", "2026-03-02T09:00:00Z", "2026-03-02T10:30:00Z", price("1"), "2.00"},
      {"week", "2026-03-02T09:00:00Z", "2026-03-10T09:00:00Z", price("1"), "2.00"},
      {"season", "2026-03-02T09:00:00Z", "2026-09-02T09:00:00Z", price("1"), "1.00"},
      {"month", "2026-01-31T12:00:00Z", "2026-02-28T12:00:00Z", price("1"), "1.00"},
      {"month", "2026-01-31T12:00:00Z", "2026-03-01T12:00:00Z", price("1"), "2.00"},
      {"year", "2026-06-01T12:00:00Z", "2027-06-01T12:00:00Z", price("1"), "1.00"},
      {"year", "2026-06-01T12:00:00Z", "2027-06-02T12:00:00Z", price("1"), "2.00"},
      {"day", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", Value::Price{50'000'000}, "0.01"},
      {"day", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", Value::Price{-50'000'000}, "-0.01"},
  };
  RentalShop shop;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.from + " " + c.to);
    // The unit belongs to the product, so each case makes its own. None of these products has
    // units of stock, so the overlapping periods cannot refuse each other.
    const std::uint64_t product = shop.product("Ding", c.unit);
    const std::uint64_t order = shop.order(c.from, c.to);
    const std::uint64_t line =
        shop.lined(order, {{"product", ref(product)}, {"quantity", quantity("1")}, {"price", c.price}});
    EXPECT_EQ(shop.word("rental_line", line, "amount"), c.amount);
  }
}

// Shows where a line without a price gets one: the price list row that fits the product, its
// rental unit and the number of units, else the product's own price. A price given on the line is
// kept.
TEST(RentalDeriveOnCommit, PriceListTiersByUnits) {
  RentalShop shop;
  const std::uint64_t van = shop.product("Bus", "day", {{"rental_price", price("99.00")}});
  const Value day_unit = shop.choice("rental_price", "unit", "day");
  auto tier = [&](Value up_to, std::string_view text, Value valid = Value()) {
    shop.insert("rental_price", {{"product", ref(van)}, {"unit", day_unit}, {"up_to", std::move(up_to)},
                                 {"price", price(text)}, {"valid", std::move(valid)}});
  };
  // The tiers go in from widest to narrowest, and an empty up_to has no upper limit. The unlimited
  // row fits every length, so the choice must fall on the tightest fitting limit, not on the first
  // row found.
  tier(Value(), "6.00");
  tier(quantity("7"), "8.00");
  tier(quantity("3"), "10.00");
  tier(quantity("1"), "1.00", Value::Validity{day_number("2026-01-01"), day_number("2026-02-28")});
  struct Case {
    const char* to;
    const char* price;
  };
  // From 1 March these ends make 2, 5 and 10 days: 2 falls under the limit of 3, 5 under the limit
  // of 7, and 10 is beyond both and takes the unlimited row. The product's own 99.00 never
  // appears, since a row fits each time.
  for (const Case& c : {Case{"2026-03-03T09:00:00Z", "10.00"}, Case{"2026-03-06T09:00:00Z", "8.00"},
                        Case{"2026-03-11T09:00:00Z", "6.00"}}) {
    SCOPED_TRACE(c.to);
    const std::uint64_t order = shop.order("2026-03-01T09:00:00Z", c.to, "draft");
    const std::uint64_t line = shop.lined(order, {{"product", ref(van)}, {"quantity", quantity("1")}});
    EXPECT_EQ(shop.word("rental_line", line, "price"), c.price);
  }

  // A product let by the week finds no daily row and takes its own price; a line's own price stays.
  const std::uint64_t weekly = shop.product("Aanhanger", "week", {{"rental_price", price("40.00")}});
  shop.insert("rental_price", {{"product", ref(weekly)}, {"unit", day_unit}, {"price", price("5.00")}});
  // Eight days, used in two ways below: the weekly product counts them as 2 weeks, so 80.00, and
  // the van as 8 days, past the tier of 7, so 6.00.
  const std::uint64_t order = shop.order("2026-03-01T09:00:00Z", "2026-03-09T09:00:00Z", "draft");
  const std::uint64_t own = shop.lined(order, {{"product", ref(weekly)}, {"quantity", quantity("1")}});
  EXPECT_EQ(shop.word("rental_line", own, "price"), "40.00");
  EXPECT_EQ(shop.word("rental_line", own, "amount"), "80.00");
  // The other product's daily row is not the van's.
  const std::uint64_t listed = shop.lined(order, {{"product", ref(van)}, {"quantity", quantity("1")}});
  EXPECT_EQ(shop.word("rental_line", listed, "price"), "6.00");
  const std::uint64_t given = shop.lined(order, {{"product", ref(van)}, {"quantity", quantity("2")}, {"price", price("1.25")}});
  EXPECT_EQ(shop.word("rental_line", given, "price"), "1.25");
  // The given price is still multiplied out: 2 vans for 8 days at 1.25 make 20.00.
  EXPECT_EQ(shop.word("rental_line", given, "amount"), "20.00");
}

// Checks one particular unit against rentals and downtimes. Periods are half open: the end is not
// part of them, so a rental may begin at the moment the one before it ends.
TEST(RentalDeriveOnCommit, AUnitIsRentedOnceAndNotWhileOutOfService) {
  RentalShop shop;
  const std::uint64_t bike = shop.product("Fiets", "hour");
  const std::uint64_t unit = shop.unit_of(bike);
  // The order is committed before its line, so it remains even when the line is refused. The
  // returned pair is the line's answer and its id.
  auto rent = [&](std::string_view from, std::string_view to, std::string_view state = "reserved") {
    const std::uint64_t order = shop.order(from, to, state);
    return shop.line(order, {{"product", ref(bike)}, {"object", ref(unit)}, {"quantity", quantity("1")}});
  };
  EXPECT_TRUE(rent("2026-05-01T10:00:00Z", "2026-05-01T12:00:00Z").first);
  EXPECT_TRUE(rent("2026-05-01T12:00:00Z", "2026-05-01T14:00:00Z").first);
  // Overlaps the rental of 12:00 to 14:00 by a single minute, which is enough to be refused.
  auto twice = rent("2026-05-01T13:59:00Z", "2026-05-01T15:00:00Z");
  ASSERT_FALSE(twice.first);
  EXPECT_EQ(body(twice.first.error()), invalid_body("object", "the unit is rented out at this time", "Reference"));

  // A draft order neither blocks nor is blocked, until it is reserved.
  auto drafted = rent("2026-05-01T11:00:00Z", "2026-05-01T13:00:00Z", "draft");
  ASSERT_TRUE(drafted.first);
  // rent() gives back the id of the line, and the order to reserve has to be read from it.
  const std::uint64_t draft_order = shop.cell_of("rental_line", drafted.second, "order").get<Value::Reference>().id;
  EXPECT_TRUE(rent("2026-05-02T10:00:00Z", "2026-05-02T12:00:00Z").first);
  // No line is touched here, yet the order's lines are checked again when its state changes, and
  // the refusal names the line's column "object". Without that check a draft would be a way round
  // the double booking rule.
  auto reserved = shop.change("rental_order", draft_order, {{"state", shop.choice("rental_order", "state", "reserved")}});
  ASSERT_FALSE(reserved);
  EXPECT_EQ(body(reserved.error()), invalid_body("object", "the unit is rented out at this time", "Reference"));

  // A downtime holds the unit until its end; one without an end, from its start on.
  shop.insert("rental_downtime", {{"object", ref(unit)}, {"from", at("2026-05-04T08:00:00Z")},
                                  {"to", at("2026-05-04T10:00:00Z")}});
  shop.insert("rental_downtime", {{"object", ref(unit)}, {"from", at("2026-05-06T08:00:00Z")}});
  const std::string out_of_service = invalid_body("object", "the unit is out of service at this time", "Reference");
  const std::string rented_out = invalid_body("object", "the unit is rented out at this time", "Reference");
  // An empty answer means the rental is accepted. The periods that pass start exactly at the end
  // of the first downtime or lie between the two; those in 2027 show that a downtime without an
  // end does not run out.
  struct Case {
    const char* from;
    const char* to;
    std::string answer;
  } cases[] = {
      {"2026-05-04T10:00:00Z", "2026-05-04T12:00:00Z", ""},
      {"2026-05-04T09:00:00Z", "2026-05-04T09:30:00Z", out_of_service},
      {"2026-05-05T10:00:00Z", "2026-05-05T12:00:00Z", ""},
      {"2026-05-06T10:00:00Z", "2026-05-06T12:00:00Z", out_of_service},
      {"2027-01-01T10:00:00Z", "2027-01-01T12:00:00Z", out_of_service},
  };
  for (const Case& c : cases) {
    auto answer = rent(c.from, c.to).first;
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer) << c.from;
  }

  // An order without an end holds its unit from its start on, and a unit that is out
  // from the start of such an order cannot be rented out later.
  const std::uint64_t second = shop.unit_of(bike);
  const std::uint64_t open_ended = shop.order("2026-05-07T10:00:00Z", "");
  // A line of an order without an end stays without a period of its own, as the first test shows,
  // so the unit must be held by way of the order's start.
  ASSERT_TRUE(shop.line(open_ended, {{"product", ref(bike)}, {"object", ref(second)}, {"quantity", quantity("1")}}).first);
  auto later = shop.line(shop.order("2026-06-01T10:00:00Z", "2026-06-01T12:00:00Z"),
                         {{"product", ref(bike)}, {"object", ref(second)}, {"quantity", quantity("1")}});
  EXPECT_EQ(later.first ? "" : body(later.first.error()), rented_out);
  // Ends at 10:00, the very moment the open order starts, so the two do not overlap.
  auto earlier = shop.line(shop.order("2026-05-07T08:00:00Z", "2026-05-07T10:00:00Z"),
                           {{"product", ref(bike)}, {"object", ref(second)}, {"quantity", quantity("1")}});
  EXPECT_TRUE(earlier.first) << body(earlier.first.error());
}

// Here lines name a product and not a unit, and the limit is the number of units that can be let.
// Two count: the inactive third unit and the other product's unit do not. What is compared with it
// is the number out at one moment, not the number of overlapping lines.
TEST(RentalDeriveOnCommit, AProductIsNotRentedBeyondItsUnits) {
  RentalShop shop;
  const std::uint64_t kayak = shop.product("Kano", "hour");
  const std::uint64_t first_unit = shop.unit_of(kayak);
  shop.unit_of(kayak);
  shop.insert("object", {{"product", ref(kayak)}, {"rental", yes()}, {"active", Value::Boolean{false}}});
  shop.unit_of(shop.product("Roeiboot", "hour"));  // another product's unit counts not
  auto rent = [&](std::string_view from, std::string_view to, Cells more) {
    const std::uint64_t order = shop.order(from, to);
    FoundTable t = shop.table("rental_line");
    auto w = shop.write();
    std::vector<Value> values = make_row(t.table, {{"order", ref(order)}, {"product", ref(kayak)}, {"quantity", quantity("1")}});
    // Applied after the defaults, so a quantity in `more` replaces the 1 set above.
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    add_row(w, t.number, std::move(values));
    return shop.commit_answer(std::move(w));
  };
  // These three periods chain: 10 to 12, 11 to 13, 12 to 14. The middle one overlaps both others,
  // yet no more than two are out at once, so all three pass. The fourth falls at 11:30, when two
  // are already out.
  EXPECT_TRUE(rent("2026-05-01T10:00:00Z", "2026-05-01T12:00:00Z", {}));
  EXPECT_TRUE(rent("2026-05-01T11:00:00Z", "2026-05-01T13:00:00Z", {}));
  EXPECT_TRUE(rent("2026-05-01T12:00:00Z", "2026-05-01T14:00:00Z", {}));
  auto third = rent("2026-05-01T11:30:00Z", "2026-05-01T11:45:00Z", {});
  ASSERT_FALSE(third);
  EXPECT_EQ(body(third.error()),
            invalid_body("quantity", "more than the product's units are rented out at this time", "Quantity"));
  // A line of a particular unit counts one in the product's total, whatever its quantity.
  EXPECT_TRUE(rent("2026-05-02T10:00:00Z", "2026-05-02T12:00:00Z", {{"object", ref(first_unit)}, {"quantity", quantity("5")}}));
  // The line of the particular unit takes one of the two, so 2 more would make 3 and is refused,
  // while the 1 after it fits. Had the quantity of 5 counted, the line above would not have passed
  // either.
  auto beside = rent("2026-05-02T11:00:00Z", "2026-05-02T12:00:00Z", {{"quantity", quantity("2")}});
  ASSERT_FALSE(beside);
  EXPECT_TRUE(rent("2026-05-02T11:00:00Z", "2026-05-02T12:00:00Z", {}));

  // A product without units of its own is not limited.
  const std::uint64_t unlimited = shop.product("Zwemvest", "hour");
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-01T12:00:00Z");
  EXPECT_TRUE(shop.line(order, {{"product", ref(unlimited)}, {"quantity", quantity("50")}}).first);
}

// Occupations counted together beyond the range: refused on the quantity rather than
// compared as a wrapped count (two returns of 9 * 10^27 each, as a negative line holds).
TEST(RentalDeriveOnCommit, AnOccupationBeyondTheRangeIsTooLarge) {
  RentalShop shop;
  const std::uint64_t kayak = shop.product("Kano", "hour");
  // The product needs a unit for this test: one without units is not limited, and its occupations
  // would not have to be compared with anything.
  shop.unit_of(kayak);
  auto rent = [&]() {
    return shop.line(shop.order("2026-05-01T10:00:00Z", "2026-05-01T12:00:00Z"),
                     {{"product", ref(kayak)}, {"quantity", quantity("-9000000000000000000000000000")}})
        .first;
  };
  // The first line is accepted, which shows that the quantity fits by itself; it is the sum with
  // the second that leaves the range.
  EXPECT_TRUE(rent());
  auto second = rent();
  ASSERT_FALSE(second);
  EXPECT_EQ(body(second.error()), invalid_body("quantity", "too large", "Quantity"));
}

// Numbers run per year of the order's start and begin again at 0001. The second order ends in 2027
// but starts in 2026, so it takes the second number of 2026.
TEST(RentalDeriveOnCommit, OrdersAreNumberedByTheYearOfTheirStart) {
  RentalShop shop;
  const std::uint64_t a = shop.order("2026-03-02T09:00:00Z", "2026-03-04T09:00:00Z");
  const std::uint64_t b = shop.order("2026-12-31T09:00:00Z", "2027-01-04T09:00:00Z");
  const std::uint64_t c = shop.order("2027-01-02T09:00:00Z", "2027-01-04T09:00:00Z");
  EXPECT_EQ(shop.word("rental_order", a, "number"), "VH2026-0001");
  EXPECT_EQ(shop.word("rental_order", b, "number"), "VH2026-0002");
  EXPECT_EQ(shop.word("rental_order", c, "number"), "VH2027-0001");
  // Both ends move in one change, since a start in 2027 with the end still in 2026 would be
  // refused. The number stays as given, even though its year no longer matches the start.
  ASSERT_TRUE(shop.change("rental_order", a, {{"from", at("2027-03-02T09:00:00Z")}, {"to", at("2027-03-04T09:00:00Z")}}));
  EXPECT_EQ(shop.word("rental_order", a, "number"), "VH2026-0001");
}

}  // namespace
}  // namespace tarnivel
