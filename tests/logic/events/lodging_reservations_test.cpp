// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/lodging_reservations.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "logic/events/events_fixture.h"

namespace tarnivel::lodging_reservations_test {
namespace {

using namespace events_test;

TEST(LodgingDeriveOnCommit, NightsCountLocalDays) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Value persons;
    const char* derived;
  };
  // Amsterdam is two hours ahead of UTC in summer.
  const Case cases[] = {
      {"late arrival, early departure", "2026-07-01T21:30:00Z", "2026-07-01T22:30:00Z", Value(), "1 1 - - -"},
      {"within one local day", "2026-06-30T22:30:00Z", "2026-07-01T21:30:00Z", Value(), "0 0 - - -"},
      {"departure before arrival", "2026-07-05T10:00:00Z", "2026-07-01T10:00:00Z", whole(2), "0 0 - - -"},
      {"three nights, one person", "2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", Value(), "3 3 - - -"},
      {"three nights, four persons", "2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", whole(4), "3 12 - - -"},
  };
  LodgingShop shop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t id = shop.booked(c.from, c.to, {{"persons", c.persons}});
    EXPECT_EQ(shop.derived(id), c.derived);
  }

  // A reservation without both instants is left as it is.
  const std::uint64_t open = shop.insert("reservation", {{"from", at("2026-07-01T12:00:00Z")}, {"nights", whole(9)}});
  EXPECT_EQ(shop.word("reservation", open, "nights"), "9");
}

TEST(LodgingDeriveOnCommit, GuestNightsFollowTheGuests) {
  LodgingShop shop;
  const std::uint64_t stay = shop.booked("2026-07-01T12:00:00Z", "2026-07-06T10:00:00Z", {{"persons", whole(8)}});
  EXPECT_EQ(shop.word("reservation", stay, "guest_nights"), "40");
  auto guest = [&](std::uint64_t of, Cells cells) {
    const std::uint64_t id = shop.insert("stay_guest", {{"reservation", ref(of)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(shop.change("stay_guest", id, cells));
    }
    return id;
  };
  guest(stay, {});
  const std::uint64_t late = guest(stay, {{"arrival", day("2026-07-03")}});
  guest(stay, {{"departure", day("2026-07-10")}});
  EXPECT_EQ(shop.word("reservation", stay, "guest_nights"), "13");

  // A rate in force on the arrival day exempts the young; the tax follows the settings.
  shop.insert("tourist_tax_rate", {{"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}},
                                   {"exempt_under", whole(12)}, {"amount", price("2.35")}});
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "per_person_night")}});
  guest(stay, {{"birth_date", day("2014-07-02")}});
  EXPECT_EQ(shop.derived(stay), "5 13 - - 30.55");
  const std::uint64_t twelve = guest(stay, {{"birth_date", day("2014-07-02")}, {"arrival", day("2026-07-02")}});
  EXPECT_EQ(shop.derived(stay), "5 17 - - 39.95");

  // Deleting a guest, or moving one elsewhere, derives every reservation concerned.
  ASSERT_TRUE(shop.remove("stay_guest", twelve));
  EXPECT_EQ(shop.word("reservation", stay, "guest_nights"), "13");
  const std::uint64_t other = shop.booked("2026-07-02T12:00:00Z", "2026-07-04T10:00:00Z");
  ASSERT_TRUE(shop.change("stay_guest", late, {{"reservation", ref(other)}}));
  EXPECT_EQ(shop.word("reservation", stay, "guest_nights"), "10");
  EXPECT_EQ(shop.derived(other), "2 1 - - 2.35");

  // A birthday on 29 February comes on 1 March in common years.
  ASSERT_TRUE(shop.change("tourist_tax_rate", 1, {{"exempt_under", whole(10)}}));
  auto leap_guest = [&](std::string_view from) {
    const std::uint64_t id = shop.booked(from, "2026-03-05T10:00:00Z");
    guest(id, {{"birth_date", day("2016-02-29")}});
    return shop.word("reservation", id, "guest_nights");
  };
  EXPECT_EQ(leap_guest("2026-02-28T12:00:00Z"), "0");
  EXPECT_EQ(leap_guest("2026-03-01T12:00:00Z"), "4");
}

TEST(LodgingDeriveOnCommit, SeasonPricesTheNights) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> first_season;  // per, price
    const char* amount;
  };
  const Case cases[] = {
      {"a price per night", {{"night", "100.00"}}, "300.00"},
      {"night before week", {{"week", "560.00"}, {"night", "90.00"}}, "270.00"},
      {"a week's price per night", {{"week", "560.00"}}, "240.00"},
      {"a seventh cut at ten decimals", {{"week", "100.00"}}, "42.86"},
      {"no price per night or week", {{"stay", "500.00"}}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LodgingShop shop;
    const std::uint64_t summer = shop.season("2026-07-01", "2026-07-31");
    for (const auto& [per, text] : c.first_season) shop.season_price(summer, per, text);
    const std::uint64_t id = shop.booked("2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", {{"space", ref(shop.space)}});
    EXPECT_EQ(shop.word("reservation", id, "amount"), c.amount);
  }

  LodgingShop shop;
  const std::uint64_t low = shop.season("2026-06-01", "2026-07-01");
  const std::uint64_t high = shop.season("2026-07-02", "2026-07-20");
  shop.season_price(low, "night", "100.00");
  shop.season_price(high, "night", "120.00");
  shop.season_price(high, "week", "700.00", 3);
  const Cells on_space{{"space", ref(shop.space)}};
  const std::uint64_t split = shop.booked("2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", on_space);
  EXPECT_EQ(shop.word("reservation", split, "amount"), "340.00");
  // Seven nights of the high season take its price per night, not its week price.
  const std::uint64_t week = shop.booked("2026-07-02T12:00:00Z", "2026-07-09T10:00:00Z", on_space);
  EXPECT_EQ(shop.word("reservation", week, "amount"), "840.00");

  // The minimum stay holds whatever the amount; a night in no season leaves the amount empty.
  auto short_stay = shop.book("2026-07-10T12:00:00Z", "2026-07-12T10:00:00Z",
                              {{"space", ref(shop.space)}, {"amount", amount("150.00")}});
  ASSERT_FALSE(short_stay.first);
  EXPECT_EQ(body(short_stay.first.error()), invalid_body("to", "the season asks at least 3 nights", "Timestamp"));
  const std::uint64_t beyond = shop.booked("2026-07-18T12:00:00Z", "2026-07-22T10:00:00Z", {{"space", ref(shop.space)}});
  EXPECT_EQ(shop.word("reservation", beyond, "amount"), "-");
}

// A stay of thousands of years is priced a season at a time, exactly, or refused as too
// large when its total leaves the range; a night in no season leaves the amount empty.
TEST(LodgingDeriveOnCommit, AVeryLongStayIsPricedOrTooLarge) {
  const std::int64_t nights = std::int64_t{day_number("9999-12-30")} - day_number("0001-01-02");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> seasons;  // from, to; each at the price
    const char* price;
    std::string answer;  // the amount, or the refusal
  };
  const Case cases[] = {
      {"one season over every night", {{"0001-01-01", "9999-12-31"}}, "1.00", std::to_string(nights) + ".00"},
      {"two seasons of five thousand years", {{"0001-01-01", "5000-12-31"}, {"5001-01-01", "9999-12-31"}}, "0.50",
       std::to_string(nights / 2) + (nights % 2 == 0 ? ".00" : ".50")},
      {"a night beyond every season", {{"0001-01-01", "9999-12-28"}}, "1.00", "-"},
      {"a total beyond the range", {{"0001-01-01", "9999-12-31"}}, "1000000000000000000000000000",
       R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"amount"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LodgingShop shop;
    for (const auto& [from, to] : c.seasons) shop.season_price(shop.season(from, to), "night", c.price);
    auto [done, id] = shop.book("0001-01-02T12:00:00Z", "9999-12-30T10:00:00Z", {{"space", ref(shop.space)}});
    EXPECT_EQ(done ? shop.word("reservation", id, "amount") : body(done.error()), c.answer);
  }
}

TEST(LodgingDeriveOnCommit, CommissionAndTaxOnTheAmount) {
  LodgingShop shop;
  const std::uint64_t channel = shop.insert("booking_channel", {{"commission", percentage("0.15")}});
  shop.insert("tourist_tax_rate", {{"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}},
                                   {"percentage", percentage("0.05")}, {"amount", price("1.00")}});
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "percentage")}});
  const std::uint64_t stay = shop.booked("2026-07-01T12:00:00Z", "2026-07-03T10:00:00Z",
                                         {{"channel", ref(channel)}, {"amount", amount("250.00")}});
  EXPECT_EQ(shop.derived(stay), "2 2 250.00 37.50 12.50");
  // The commission and amount are the user's once set; the tax follows the amount.
  ASSERT_TRUE(shop.change("reservation", stay, {{"amount", amount("333.33")}, {"commission", amount("1.00")}}));
  EXPECT_EQ(shop.derived(stay), "2 2 333.33 1.00 16.67");
  ASSERT_TRUE(shop.change("reservation", stay, {{"commission", Value()}, {"nights", whole(7)}}));
  EXPECT_EQ(shop.derived(stay), "2 2 333.33 50.00 16.67");

  // Per guest night, and no tax at all when the settings choose none.
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "per_person_night")}});
  ASSERT_TRUE(shop.change("reservation", stay, {{"persons", whole(3)}}));
  EXPECT_EQ(shop.word("reservation", stay, "tourist_tax"), "6.00");
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "none")}});
  ASSERT_TRUE(shop.change("reservation", stay, {{"persons", whole(2)}}));
  EXPECT_EQ(shop.word("reservation", stay, "tourist_tax"), "-");
}

// Reservations written in one commit are each priced by the seasons and taxed by the
// rate of their own days, the first rate by id valid on the arrival.
TEST(LodgingDeriveOnCommit, OneCommitOfSeveralStays) {
  LodgingShop shop;
  shop.season_price(shop.season("2026-06-01", "2026-06-30"), "night", "100.00");
  shop.season_price(shop.season("2026-07-01", "2026-07-31"), "night", "120.00");
  auto rate = [&](const char* from, const char* to, const char* amount_text) {
    shop.insert("tourist_tax_rate", {{"valid", Value::Validity{day_number(from), day_number(to)}},
                                     {"amount", price(amount_text)}});
  };
  rate("2026-06-01", "2026-06-30", "2.00");
  rate("2026-06-15", "2026-07-31", "3.00");
  rate("2026-07-01", "2026-07-31", "9.00");  // valid, but after the one before it
  shop.settings({{"tourist_tax", shop.choice("settings", "tourist_tax", "per_person_night")}});
  FoundTable t = shop.table("reservation");
  auto w = shop.write();
  std::vector<std::uint64_t> ids;
  for (const auto& [from, to] : {std::pair{"2026-06-10T12:00:00Z", "2026-06-12T10:00:00Z"},
                                 std::pair{"2026-06-29T12:00:00Z", "2026-07-02T10:00:00Z"},
                                 std::pair{"2026-07-10T12:00:00Z", "2026-07-11T10:00:00Z"}})
    ids.push_back(add_row(w, t.number, make_row(t.table, {{"from", at(from)}, {"to", at(to)},
                                                          {"space", ref(shop.space)}, {"persons", whole(2)}})));
  ASSERT_TRUE(shop.commit_answer(std::move(w)));
  EXPECT_EQ(shop.derived(ids[0]), "2 4 200.00 - 8.00");
  EXPECT_EQ(shop.derived(ids[1]), "3 6 320.00 - 12.00");
  EXPECT_EQ(shop.derived(ids[2]), "1 2 120.00 - 6.00");
}

TEST(LodgingDeriveOnCommit, GuestNightsOutOfRangeAreRefused) {
  LodgingShop shop;
  auto [done, id] = shop.book("2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z",
                              {{"persons", whole(std::numeric_limits<std::int64_t>::max() / 2)}});
  ASSERT_FALSE(done);
  EXPECT_EQ(body(done.error()), R"({"code":"invalid","params":{"type":"Integer","why":"too large"},"column":"guest_nights"})");
}

// Persons below zero would count guest nights, and so the tourist tax, below zero: made
// so or changed so, the reservation is refused and keeps its persons. None is a count.
TEST(LodgingDeriveOnCommit, PersonsBelowZeroAreRefused) {
  LodgingShop shop;
  const std::string refused = invalid_body("persons", "a number of zero or more", "Integer");
  auto [done, id] = shop.book("2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", {{"persons", whole(-4)}});
  EXPECT_EQ(done ? "ok" : body(done.error()), refused);
  EXPECT_FALSE(shop.row("reservation", id));

  const std::uint64_t stay = shop.booked("2026-07-01T12:00:00Z", "2026-07-04T10:00:00Z", {{"persons", whole(0)}});
  EXPECT_EQ(shop.word("reservation", stay, "guest_nights"), "0");
  auto changed = shop.change("reservation", stay, {{"persons", whole(-1)}});
  EXPECT_EQ(changed ? "ok" : body(changed.error()), refused);
  EXPECT_EQ(shop.cell_of("reservation", stay, "persons"), whole(0));
}

}  // namespace
}  // namespace tarnivel
