/*
 * Sets quota rows against catches and checks the uptake report of a year, with one row per species
 * holding quota, landed, remainder and the share used. Quota rows carry their own year, while a
 * catch takes its year from the departure of its trip.
 */
#include "logic/trade/farm_quota.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::farm_quota_test {
namespace {

using namespace trade_test;

TEST(QuotaUptake, QuotaAgainstTheYearsLandingsPerSpecies) {
  Plant plant;
  auto quota = [&](std::string_view species, std::string_view kind, std::string_view quantity, std::int64_t year = 2026) {
    plant.insert("quota", {{"year", whole(year)}, {"species", code(species)},
                           {"kind", plant.choice("quota", "kind", kind)}, {"quantity", qty(quantity)}});
  };
  // An allocation counts as plus and a lease-out as minus whatever sign was entered, but a swap
  // keeps its own: 1000 - 200 - 50 = 750.
  quota("COD", "allocation", "-1000");
  quota("COD", "lease_out", "-200");
  quota("COD", "swap", "-50");
  quota("SOL", "allocation", "3");
  quota("HER", "allocation", "500");
  quota("COD", "allocation", "99999", 2025);
  auto trip = [&](std::string_view departure) {
    return plant.insert("fishing_trip", {{"departure", stamp(departure)}});
  };
  auto caught = [&](std::uint64_t trip_id, std::string_view species, Value landed, Value quantity) {
    plant.insert("catch", {{"trip", ref(trip_id)}, {"species", code(species)}, {"landed", std::move(landed)},
                           {"quantity", std::move(quantity)}});
  };
  const std::uint64_t spring = trip("2026-04-01T04:00:00Z");
  // 23:30 UTC on New Year's Eve is already 2026 in Amsterdam.
  const std::uint64_t new_year = trip("2025-12-31T23:30:00Z");
  const std::uint64_t old = trip("2025-06-01T04:00:00Z");
  // The landed weight goes before the quantity: 250 counts, not 999. The quantity steps in when
  // landed is empty (SOL, 2), but not when landed is 0 (HER stays at 0, not 80).
  caught(spring, "COD", qty("250"), qty("999"));
  caught(new_year, "SOL", Value(), qty("2"));
  caught(spring, "PLE", qty("40"), Value());
  // Species codes are case-sensitive, so "cod" gets a row of its own, sorted after the capitals.
  caught(spring, "cod", qty("1"), Value());
  caught(spring, "HER", qty("0"), qty("80"));
  caught(old, "COD", qty("5000"), Value());
  // Uptake is landed over quota, 250 / 750 = 0.333333, and null where there is no quota to divide
  // by.
  EXPECT_EQ(plant.report_rows("quota_uptake", R"({"year": 2026})"),
            R"([["COD","750","250","500","0.333333"],["HER","500","0","500","0.00"],)"
            R"(["PLE","0","40","-40",null],["SOL","3","2","1","0.666667"],["cod","0","1","-1",null]])");
  EXPECT_EQ(plant.report_rows("quota_uptake", R"({"year": 2030})"), "[]");
  EXPECT_EQ(plant.report_rows("quota_uptake"), R"({"code":"required","params":{},"column":"year"})");
}

}  // namespace
}  // namespace tarnivel
