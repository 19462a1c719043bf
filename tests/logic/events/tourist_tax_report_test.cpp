/*
 * Books reservations into a fresh shop and compares the tourist tax report with exact JSON text: a
 * row for each arrival that counts, by time of arrival, then a row of totals. Rates and bookings
 * are stored before the report is asked, since its rows are worked out from them. The other tests
 * cover sums beyond the range of an amount and a release where the report answers as missing.
 */
#include "logic/events/tourist_tax_report.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::tourist_tax_report_test {
namespace {

using namespace events_test;

TEST(TouristTaxReport, ArrivalsOfThePeriodWithTheirTotals) {
  LodgingShop shop;
  // The rate is valid on 1 July alone. The first booking arrives that day and owes 2 x 1.50 = 3.00
  // although its second night starts on 2 July, so the day of arrival picks the rate; arrivals on
  // 31 July find none and show null.
  shop.insert("tourist_tax_rate", {{"valid", Value::Validity{day_number("2026-07-01"), day_number("2026-07-01")}},
                                   {"amount", price("1.50")}});
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "per_person_night")}});
  auto in_state = [&](std::string_view state) { return shop.choice("reservation", "state", state); };
  // 00:30 in Amsterdam on 1 July, still 30 June in UTC.
  const std::uint64_t first = shop.booked("2026-06-30T22:30:00Z", "2026-07-03T10:00:00Z");
  shop.booked("2026-06-30T10:00:00Z", "2026-07-02T10:00:00Z");
  // Arrives on the last day of the period and leaves in August, yet both nights count: the period
  // selects arrivals and does not cut stays.
  const std::uint64_t last = shop.booked("2026-07-31T12:00:00Z", "2026-08-02T10:00:00Z", {{"amount", amount("100.00")}});
  for (std::string_view state : {"cancelled", "requested", "no_show"}) {
    shop.booked("2026-07-10T12:00:00Z", "2026-07-12T10:00:00Z", {{"state", in_state(state)}});
  }
  // Arrives at the same instant as the booking before it, so the expected text also fixes the
  // order of equal arrivals.
  const std::uint64_t twin = shop.booked("2026-07-31T12:00:00Z", "2026-08-01T10:00:00Z",
                                         {{"state", in_state("checked_in")}, {"amount", amount("50.50")}});
  const auto line = [](std::uint64_t id, const char* rest) { return "[" + std::to_string(id) + "," + rest + "]"; };
  const std::string july = "[" + line(first, R"("2026-06-30T22:30:00Z",2,2,null,"3.00")") + "," +
                           line(last, R"("2026-07-31T12:00:00Z",2,2,"100.00",null)") + "," +
                           line(twin, R"("2026-07-31T12:00:00Z",1,1,"50.50",null)") + "," +
                           R"([null,null,5,5,"150.50","3.00"]])";
  EXPECT_EQ(shop.report_rows("tourist_tax", R"({"from": "2026-07-01", "to": "2026-07-31"})"), july);
  EXPECT_EQ(shop.report_rows("tourist_tax", R"({"from": "2026-08-01", "to": "2026-07-01"})"),
            R"([[null,null,0,0,"0.00","0.00"]])");
  // Without bounds every arrival that counts, the one of 30 June too.
  auto all = shop.report("tourist_tax");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("rows").as_array().size(), 5u);

  auto answer = shop.report("tourist_tax", R"({"from": "2026-07-01"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(boost::json::serialize(answer->at("columns").as_array().front()),
            R"({"key":"reservation","type":"Reference","label":"tables.stay_guest.reservation","table":"reservation"})");
  EXPECT_NE(shop.report_rows("tourist_tax", R"({"to": "juli"})").find(R"("column":"to")"), std::string::npos);
}

// Stored amounts may reach the end of their range: a total the report cannot hold is
// refused as too large on the column that would show it.
TEST(TouristTaxReport, TotalsBeyondTheRangeAreTooLarge) {
  // Two amounts of half together pass the upper end of the range, two of -half - 1 the lower end.
  const i128 half = logic_test::kOverHalfTheRange;
  for (i128 each : {half, -half - 1}) {
    LodgingShop shop;
    for (const char* arrival : {"2026-07-01T12:00:00Z", "2026-07-02T12:00:00Z"})
      shop.booked(arrival, "2026-07-03T10:00:00Z", {{"amount", Value::Amount{each}}});
    EXPECT_EQ(shop.report_rows("tourist_tax"), logic_test::too_large_text("amount"));
  }
}

TEST(TouristTaxReport, NeedsReservations) {
  Bookings shop(modules_with({57}), bookings_release_text("{}", "{}", R"({"tourist_tax": {}})"));
  EXPECT_EQ(shop.report_rows("tourist_tax"), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
