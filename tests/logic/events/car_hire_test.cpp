// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/car_hire.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::car_hire_test {
namespace {

using namespace events_test;

using Lines = std::vector<std::vector<std::string>>;

// A reference as the shop's word() and its invoice lines print it.
std::string id_word(std::uint64_t id) { return "#" + std::to_string(id); }

// Charging on makes an invoice for the customer of the rental order and notes it on the service
// row. That note is what stops a second invoice for the same costs.
TEST(CarHire, FinesAndDamageAreChargedOnToTheHirer) {
  RentalShop shop;
  // Fines and damage go to different accounts; the fourth word of the invoice line tells which was
  // used.
  const std::uint64_t fines = shop.shipped_account("car_hire.recoverable_from_hirers", "1390");
  const std::uint64_t damage = shop.shipped_account("hire.damage_charged_on", "8150");
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z");
  // Description and cost are the same throughout, so only the kind and the order make a
  // difference.
  auto service = [&](std::string_view kind, Value of_order) {
    return shop.insert("vehicle_service", {{"kind", shop.choice("vehicle_service", "kind", kind)},
                                           {"description", text("Boete snelheid")},
                                           {"cost", amount("125.50")},
                                           {"rental_order", std::move(of_order)}});
  };
  const std::uint64_t fine = service("fine", ref(order));
  ASSERT_EQ(shop.act("reinvoice", fine), "ok");
  const std::uint64_t invoice = shop.ids_of("sales_document").back();
  EXPECT_EQ(shop.word("sales_document", invoice, "client"), id_word(shop.customer));
  // The action is given no date, so the invoice takes the shop's today.
  EXPECT_EQ(shop.word("sales_document", invoice, "date"), format_date(shop.today()));
  EXPECT_EQ(shop.last_document_lines(), (Lines{{"Boete snelheid", "1", "125.50", id_word(fines), id_word(shop.vvr)}}));
  EXPECT_EQ(shop.word("vehicle_service", fine, "invoice"), id_word(invoice));
  // The second attempt is refused by state, and the count after it shows that no document was
  // added.
  EXPECT_EQ(shop.act("reinvoice", fine), state_body("invoiced"));
  EXPECT_EQ(shop.ids_of("sales_document").size(), 1u);

  // A repair takes the same path as a fine, but lands on the damage account.
  ASSERT_EQ(shop.act("reinvoice", service("repair", ref(order))), "ok");
  EXPECT_EQ(shop.last_document_lines()[0][3], id_word(damage));

  const std::string nobody =
      invalid_body("rental_order", "a fine or damage is charged on to the customer of its rental order");
  EXPECT_EQ(shop.act("reinvoice", service("fine", Value())), nobody);
  // The order is still there but has lost its customer, which is refused with the same words as
  // having no order at all.
  ASSERT_TRUE(shop.change("rental_order", order, {{"customer", Value()}}));
  EXPECT_EQ(shop.act("reinvoice", service("fine", ref(order))), nobody);
  // The two invoices from before; neither refusal left one behind.
  EXPECT_EQ(shop.ids_of("sales_document").size(), 2u);
}

// Time is charged in whole units, rounded up, and an end that is already filled in is kept.
TEST(CarHire, ARideIsEndedAndPricedOnce) {
  struct Case {
    const char* name;
    const char* unit;
    const char* end;
    const char* amount;
  };
  // All rides start on 1 May at 10:00 and a unit costs 10.00. Half an hour is one hour, 61 minutes
  // are two, 25 hours are two days, and 8 days are two weeks. A product priced by the month is
  // counted in days here, so 25 hours are again two.
  const Case cases[] = {
      {"half an hour", "hour", "2026-05-01T10:30:00Z", "10.00"},
      {"an hour and a minute", "hour", "2026-05-01T11:01:00Z", "20.00"},
      {"a day and an hour", "day", "2026-05-02T11:00:00Z", "20.00"},
      {"by the month is by the day here", "month", "2026-05-02T11:00:00Z", "20.00"},
      {"by the week", "week", "2026-05-09T10:00:00Z", "20.00"},
  };
  RentalShop shop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t car = shop.product("Auto", c.unit, {{"rental_price", price("10.00")}});
    const std::uint64_t vehicle = shop.unit_of(car);
    const std::uint64_t ride = shop.insert("ride", {{"vehicle", ref(vehicle)}, {"start", at("2026-05-01T10:00:00Z")},
                                                    {"end", at(c.end)}});
    ASSERT_EQ(shop.act("end_ride", ride), "ok");
    EXPECT_EQ(shop.word("ride", ride, "end"), c.end);
    EXPECT_EQ(shop.word("ride", ride, "amount"), c.amount);
  }
}

TEST(CarHire, DistanceBeyondWhatIsIncluded) {
  RentalShop shop;
  // 100 km a day are included; every further km costs 0.30.
  const std::uint64_t car = shop.product("Auto", "day", {{"rental_price", price("50.00")},
                                                         {"included_distance", Value::Distance{100'000'000}},
                                                         {"excess_distance_price", price("0.30")}});
  const std::uint64_t vehicle = shop.unit_of(car);
  // Two days exactly, so 200 km are included and the time costs 100.00. Odometer values are in
  // millimetres.
  auto ride_of = [&](std::int64_t out, std::int64_t in) {
    return shop.insert("ride", {{"vehicle", ref(vehicle)}, {"start", at("2026-05-01T10:00:00Z")},
                                {"end", at("2026-05-03T10:00:00Z")}, {"odometer_start", Value::Distance{out}},
                                {"odometer_end", Value::Distance{in}}});
  };
  // 200.5 km were driven, half a km more than included: 2 * 50.00 + 0.5 * 0.30 = 100.15.
  const std::uint64_t beyond = ride_of(5'000'000'000, 5'200'500'000);
  ASSERT_EQ(shop.act("end_ride", beyond), "ok");
  EXPECT_EQ(shop.word("ride", beyond, "distance"), "200500000mm");
  EXPECT_EQ(shop.word("ride", beyond, "duration"), "172800s");
  EXPECT_EQ(shop.word("ride", beyond, "amount"), "100.15");

  // Exactly the included distance, which adds nothing to the price.
  const std::uint64_t within = ride_of(0, 200'000'000);
  ASSERT_EQ(shop.act("end_ride", within), "ok");
  EXPECT_EQ(shop.word("ride", within, "amount"), "100.00");

  // An odometer that runs backwards gives no distance. The ride is still priced, on its time
  // alone.
  const std::uint64_t backwards = ride_of(300'000'000, 100'000'000);
  ASSERT_EQ(shop.act("end_ride", backwards), "ok");
  EXPECT_EQ(shop.word("ride", backwards, "distance"), "-");
  EXPECT_EQ(shop.word("ride", backwards, "amount"), "100.00");

  // Once priced, a ride keeps its amount; the duration follows the cells again.
  ASSERT_TRUE(shop.change("ride", beyond, {{"end", at("2026-05-04T10:00:00Z")}}));
  // Three days now, so 259200 seconds, yet the amount is still the one for two.
  ASSERT_EQ(shop.act("end_ride", beyond), "ok");
  EXPECT_EQ(shop.word("ride", beyond, "duration"), "259200s");
  EXPECT_EQ(shop.word("ride", beyond, "amount"), "100.15");
}

// An amount that cannot be held is refused on its column rather than wrapped.
TEST(CarHire, AmountsBeyondTheRangeAreTooLarge) {
  RentalShop shop;
  // The order has a customer, so that the refusal below can come only from the cost.
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z");
  const std::uint64_t service =
      shop.insert("vehicle_service", {{"kind", shop.choice("vehicle_service", "kind", "fine")},
                                      {"description", text("Boete")},
                                      {"cost", amount("999999999999999999999999999999.00")},
                                      {"rental_order", ref(order)}});
  EXPECT_EQ(shop.act("reinvoice", service), invalid_body("cost", "too large"));

  // A price of 10^27 a km over 9 * 10^12 km.
  const std::uint64_t car = shop.product("Auto", "day",
                                         {{"rental_price", price("50.00")},
                                          {"included_distance", Value::Distance{0}},
                                          {"excess_distance_price", price("1000000000000000000000000000")}});
  // Nothing is included, so the whole distance is charged. The 9 * 10^18 mm still fit a signed
  // 64-bit integer, which ends near 9.22 * 10^18; it is the amount, about 9 * 10^39, that is too
  // large.
  const std::uint64_t ride = shop.insert("ride", {{"vehicle", ref(shop.unit_of(car))},
                                                  {"start", at("2026-05-01T10:00:00Z")},
                                                  {"end", at("2026-05-02T10:00:00Z")},
                                                  {"odometer_start", Value::Distance{0}},
                                                  {"odometer_end", Value::Distance{9'000'000'000'000'000'000}}});
  EXPECT_EQ(shop.act("end_ride", ride), invalid_body("amount", "too large"));
  // The refused ride keeps its amount empty, so no partial result is stored.
  EXPECT_EQ(shop.word("ride", ride, "amount"), "-");
}

// A vehicle without a product has no price, so the ride ends with its duration and distance but
// without an amount.
TEST(CarHire, RidesWithoutAnEndOrAProduct) {
  RentalShop shop;
  const std::uint64_t loose = shop.insert("object", {{"name", text("Aanhanger")}});
  // The end lies an hour before the start. Ending the ride replaces it with a later time, which
  // keeps the duration above zero.
  const std::uint64_t ride = shop.insert("ride", {{"vehicle", ref(loose)}, {"start", at("2026-01-01T10:00:00Z")},
                                                  {"end", at("2026-01-01T09:00:00Z")},
                                                  {"odometer_start", Value::Distance{0}},
                                                  {"odometer_end", Value::Distance{1'000'000}}});
  ASSERT_EQ(shop.act("end_ride", ride), "ok");
  // The new end is not a fixed moment, so the test asks only that it comes after the start.
  EXPECT_GT(shop.cell_of("ride", ride, "end").get<Value::Timestamp>().micros, *parse_timestamp("2026-01-01T10:00:00Z"));
  EXPECT_GT(shop.cell_of("ride", ride, "duration").get<Value::Duration>().seconds, 0);
  EXPECT_EQ(shop.word("ride", ride, "distance"), "1000000mm");
  EXPECT_EQ(shop.word("ride", ride, "amount"), "-");

  // Without a start there is nothing to measure from, and the ride is refused.
  const std::uint64_t unstarted = shop.insert("ride", {{"vehicle", ref(loose)}});
  EXPECT_EQ(shop.act("end_ride", unstarted), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
