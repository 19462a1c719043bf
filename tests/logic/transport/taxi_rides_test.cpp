// Taxi rides at commit: numbers, fares from tariffs, and the booking of rides paid on the
// spot.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/taxi_rides.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::taxi_rides_test {
namespace {

using namespace transport_test;

constexpr std::int64_t kKm = 1'000'000;  // millimetres

// Each row gives rates as decimal text, a distance and a duration, and expects the fare as text.
// The first row works out as 3.50 + 2.20 × 12.345 km + 0.40 × 1000/60 minutes = 3.50 + 27.159 +
// 6.6667 = 37.3257, so 37.33. Rounding happens once, on the sum, not on each term.
TEST(TaxiFare, IsExactToTenDecimalsThenRoundedToCents) {
  struct Case {
    const char* start;
    const char* per_km;
    const char* per_minute;
    std::int64_t millimetres;
    std::int64_t seconds;
    const char* fare;
  };
  // The sign and tie rows pin rounding of halves away from zero, and 0.0049999999 uses all ten
  // decimals to stay just under the tie. The two sum rows bracket the overflow limit: 10^20 +
  // 10^20 still fits, while 10^20 + 2 × 10^20 must come back empty rather than wrapped.
  const Case cases[] = {
      {"3.50", "2.20", "0.40", 12'345'000, 1000, "37.33"},
      {"3.50", "0", "0", 0, 0, "3.50"},
      {"0.005", "0", "0", 0, 0, "0.01"},      // half a cent goes up
      {"-0.005", "0", "0", 0, 0, "-0.01"},    // and down, away from zero
      {"0.0049999999", "0", "0", 0, 0, "0.00"},
      {"0", "1", "0", 500, 0, "0.00"},        // half a metre at a euro a km
      {"0", "0", "0.60", 0, 90, "0.90"},      // a minute and a half
      // Huge rates: what fits is exact, a term or a sum that does not is refused.
      {"100000000000000000000", "0", "0", 0, 0, "100000000000000000000.00"},
      {"100000000000000000000", "0", "100000000000000000000", 0, 60, "200000000000000000000.00"},
      {"100000000000000000000", "0", "100000000000000000000", 0, 120, "too large"},
      {"0", "100000000000000000000000000", "0", 1'000'000'000'000'000'000, 0, "too large"},
      {"0", "0", "100000000000000000000000000", 0, 9'000'000'000'000'000'000, "too large"},
  };
  for (const Case& c : cases) {
    // Rates go in as integers with ten decimals, so "3.50" becomes 35'000'000'000, while the
    // result is in whole cents.
    const std::optional<i128> fare = taxi_fare(scaled_text(c.start, 10), scaled_text(c.per_km, 10),
                                               scaled_text(c.per_minute, 10), c.millimetres, c.seconds);
    // An empty optional is how the fare reports overflow; it is spelled "too large" here so that
    // refusals fit the same table.
    EXPECT_EQ(fare ? hundredths_text(*fare) : "too large", c.fare) << c.start << " " << c.millimetres << " " << c.seconds;
  }
  // The percentage is in millionths, so 90'000 is 9 %: 3733 / 1.09 = 3424.77, rounded to 3425
  // cents. Without a percentage the fare comes back whole, and a negative fare mirrors the
  // positive one.
  EXPECT_EQ(hundredths_text(fare_without_vat(3733, 90'000).value_or(0)), "34.25");
  EXPECT_EQ(hundredths_text(fare_without_vat(3733, std::nullopt).value_or(0)), "37.33");
  EXPECT_EQ(hundredths_text(fare_without_vat(-3733, 90'000).value_or(0)), "-34.25");
}

class TaxiRides : public ::testing::Test {
 protected:
  // The account and VAT code are shipped before any ride is inserted, because booking happens in
  // the ride's own commit and looks them up there. The tariff ends on 30 June so that tests can
  // step over its edge.
  void SetUp() override {
    street = depot.account("8100", "result", "credit");
    depot.ship("ledger_account", "taxi.street_taxi", street);
    depot.ship("vat_code", "V9", depot.v9);
    tariff = depot.insert("taxi_tariff", {{"start_rate", price("3.50")}, {"per_km", price("2.20")},
                                          {"per_minute", price("0.40")}, {"active", yes()},
                                          {"valid", Value::Validity{day_number("2026-01-01"), day_number("2026-06-30")}}});
  }
  std::uint64_t ride(Cells cells) { return depot.insert("ride", cells); }
  Value kind(std::string_view column, std::string_view choice) { return depot.choice("ride", column, choice); }
  // A ride without a fare reads as "", which is distinct from a fare of "0.00".
  std::string fare_of(std::uint64_t id) { return money(depot.cell_of("ride", id, "fare")); }

  Depot depot;
  std::uint64_t street = 0, tariff = 0;
};

TEST_F(TaxiRides, ARideIsNumberedAndPricedFromItsTariff) {
  // The fare is given as zero, not left out: zero counts as not yet priced and is replaced by the
  // tariff's fare.
  const std::uint64_t id = ride({{"start", when("2026-03-05T10:00:00Z")}, {"distance", Value::Distance{12'345'000}},
                                 {"duration", seconds(1000)}, {"fare", amount("0")}});
  EXPECT_EQ(serial(depot.cell_of("ride", id, "number")), "RIT2026-0001");
  EXPECT_EQ(fare_of(id), "37.33");
  // The tariff found by date is written back to the ride, so the row shows what it was priced
  // with.
  EXPECT_EQ(depot.cell_of("ride", id, "tariff"), ref(tariff));

  // A fare stays when the distance changes afterwards.
  ASSERT_TRUE(depot.change("ride", id, {{"distance", Value::Distance{50 * kKm}}}));
  // Pricing again at 50 km would give 3.50 + 110.00 + 6.67 = 120.17.
  EXPECT_EQ(fare_of(id), "37.33");

  // With neither distance nor duration the ride stays unpriced; the start rate alone is not
  // charged, although a tariff holds on that day.
  const std::uint64_t idle = ride({{"start", when("2026-03-05T10:00:00Z")}});
  EXPECT_EQ(fare_of(idle), "");
}

TEST_F(TaxiRides, TheTariffIsTheNamedOneElseTheFirstValidActiveOne) {
  const std::uint64_t inactive = depot.insert("taxi_tariff", {{"start_rate", price("10")}, {"active", Value::Boolean{false}}});
  const std::uint64_t later = depot.insert("taxi_tariff", {{"start_rate", price("20")}, {"active", yes()},
                                                           {"valid", Value::Validity{day_number("2026-07-01"), std::nullopt}}});
  // A duration of zero is a value, unlike a missing one, so the ride is priced and pays just the
  // start rate. Naming the tariff bypasses the active check.
  const std::uint64_t named = ride({{"start", when("2026-03-05T10:00:00Z")}, {"duration", seconds(0)},
                                    {"tariff", ref(inactive)}});
  EXPECT_EQ(fare_of(named), "10.00");
  // 30 June 23:30 UTC is 1 July in Amsterdam: the later tariff, not the one ending 30 June.
  const std::uint64_t midnight = ride({{"start", when("2026-06-30T23:30:00Z")}, {"duration", seconds(0)}});
  EXPECT_EQ(fare_of(midnight), "20.00");
  EXPECT_EQ(depot.cell_of("ride", midnight, "tariff"), ref(later));
  // Its last day still counts.
  const std::uint64_t last_day = ride({{"start", when("2026-06-30T21:00:00Z")}, {"duration", seconds(0)}});
  // 21:00 UTC is 23:00 in Amsterdam, still 30 June, and the end of a validity is inclusive.
  EXPECT_EQ(depot.cell_of("ride", last_day, "tariff"), ref(tariff));
  // Without a start there is no day to look a tariff up for, so the duration alone gives no fare.
  const std::uint64_t unstarted = ride({{"duration", seconds(60)}});
  EXPECT_EQ(fare_of(unstarted), "");
}

TEST_F(TaxiRides, ACashRideIsBookedOnceIntoTheCashJournal) {
  const std::uint64_t customer = depot.relation("Hotel De Wereld");
  // No fare is given: one commit has to number the ride, price it and then book it, in that order,
  // since the entry carries both the number and the fare.
  const std::uint64_t id = ride({{"start", when("2026-03-05T10:00:00Z")}, {"distance", Value::Distance{12'345'000}},
                                 {"duration", seconds(1000)}, {"payment", kind("payment", "cash")},
                                 {"state", kind("state", "driven")}, {"customer", ref(customer)}});
  const std::vector<std::uint64_t> entries = depot.entries_of("ride", id);
  ASSERT_EQ(entries.size(), 1u);
  // The cash account receives the full 37.33, revenue is credited 34.25 with its VAT of 3.08 noted
  // beside it, and 1521 is credited that VAT. The first amounts add up to zero: 37.33 - 34.25 -
  // 3.08.
  EXPECT_EQ(depot.entry_lines(entries[0]),
            (std::vector<documents_test::LedgerLineView>{{"1000", "37.33", ""}, {"8100", "-34.25", "-3.08"}, {"1521", "-3.08", ""}}));
  EXPECT_EQ(depot.cell_of("entry", entries[0], "journal"), ref(depot.cash_journal));
  EXPECT_EQ(depot.cell_of("entry", entries[0], "date"), day("2026-03-05"));
  EXPECT_EQ(depot.cell_of("entry", entries[0], "description"), text("RIT2026-0001"));

  // Both the fare and the payment change on a ride already booked, and still no second entry
  // appears.
  ASSERT_TRUE(depot.change("ride", id, {{"fare", amount("50")}, {"payment", kind("payment", "card")}}));
  EXPECT_EQ(depot.entries_of("ride", id).size(), 1u);
}

TEST_F(TaxiRides, ACardRideGoesToTheBankJournalAndWithoutV9AllIsRevenue) {
  const std::uint64_t card = ride({{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("20")},
                                   {"payment", kind("payment", "card")}, {"state", kind("state", "driven")}});
  const std::vector<std::uint64_t> entries = depot.entries_of("ride", card);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(depot.cell_of("entry", entries[0], "journal"), ref(depot.bank_journal));
  // 20.00 / 1.09 = 18.35, which leaves 1.65 of VAT.
  EXPECT_EQ(depot.entry_lines(entries[0]),
            (std::vector<documents_test::LedgerLineView>{{"1100", "20.00", ""}, {"8100", "-18.35", "-1.65"}, {"1521", "-1.65", ""}}));

  // Before any V9 percentage holds the whole fare is revenue.
  const std::uint64_t early = ride({{"start", when("1999-03-05T10:00:00Z")}, {"fare", amount("20")},
                                    {"payment", kind("payment", "card")}, {"state", kind("state", "driven")}});
  ASSERT_EQ(depot.entries_of("ride", early).size(), 1u);
  // The VAT line is left out altogether, and the revenue line notes "0.00" rather than an empty
  // VAT amount.
  EXPECT_EQ(depot.entry_lines(depot.entries_of("ride", early)[0]),
            (std::vector<documents_test::LedgerLineView>{{"1100", "20.00", ""}, {"8100", "-20.00", "0.00"}}));
}

TEST_F(TaxiRides, RidesNotPaidOnTheSpotOrNotDrivenAreNotBooked) {
  // Each ride misses one condition for booking: the first is paid by invoice, the second is only
  // planned, the third has no start to date the entry by, and the fourth has no fare and nothing
  // to price one from.
  const std::vector<std::vector<std::pair<std::string_view, Value>>> rides = {
      {{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("20")}, {"payment", kind("payment", "invoice")},
       {"state", kind("state", "driven")}},
      {{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("20")}, {"payment", kind("payment", "cash")},
       {"state", kind("state", "planned")}},
      {{"fare", amount("20")}, {"payment", kind("payment", "cash")}, {"state", kind("state", "driven")}},
      {{"start", when("2026-03-05T10:00:00Z")}, {"payment", kind("payment", "cash")}, {"state", kind("state", "driven")}},
  };
  for (const auto& cells : rides) EXPECT_TRUE(depot.entries_of("ride", depot.insert_cells("ride", cells)).empty());
}

TEST_F(TaxiRides, TheFirstCashJournalMustHaveAnAccount) {
  // A cash journal without an account before the shop's own.
  Depot other;
  other.ship("vat_code", "V9", other.v9);
  auto w = other.write();
  FoundTable journals = other.table("journal");
  set_row_column(w, journals, other.cash_journal, "account", Value{});
  ASSERT_TRUE(other.commit_answer(std::move(w)));
  // This second cash journal does have an account, yet the ride is still refused: the first
  // journal of the type is taken, without searching on for a usable one.
  other.insert("journal", {{"code", code("KAS2")}, {"type", other.choice("journal", "type", "cash")},
                           {"account", ref(other.cash_account)}});
  FoundTable rides = other.table("ride");
  auto ride_write = other.write();
  // The row goes into a write directly, so that the refusal of the commit can be inspected.
  add_row(ride_write, rides.number,
          make_row(rides.table, {{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("20")},
                                 {"payment", other.choice("ride", "payment", "cash")},
                                 {"state", other.choice("ride", "state", "driven")}}));
  auto refused = other.commit_answer(std::move(ride_write));
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            documents_test::invalid_body("payment", "no journal with an account to receive the fare in", "Enum"));
  // The refusal undoes the ride as well, so no paid ride is left without its entry.
  EXPECT_TRUE(other.rows("ride").empty());
}

TEST_F(TaxiRides, WithoutARevenueAccountTheCommitIsRefused) {
  // A fresh depot is needed because the fixture ships a street taxi account. With none shipped,
  // revenue falls back to the account in the settings, so that one is cleared too.
  Depot bare;
  ASSERT_TRUE(bare.change("settings", 1, {{"revenue_account", Value{}}}));
  FoundTable rides = bare.table("ride");
  auto w = bare.write();
  add_row(w, rides.number,
          make_row(rides.table, {{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("20")},
                                 {"payment", bare.choice("ride", "payment", "cash")},
                                 {"state", bare.choice("ride", "state", "driven")}}));
  auto refused = bare.commit_answer(std::move(w));
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), documents_test::invalid_body("fare", "no revenue account", "Amount"));
}

}  // namespace
}  // namespace tarnivel
