// Durations a client stores, on the release the product ships: a Duration cell holds any
// 64-bit number of seconds, so two of them may sum beyond what one holds. The hours of a
// year, the daywork register, the weekly hours of the contracts in force and the time
// of a work order's logs refuse such a sum as too large on their column instead of
// wrapping it (the last by refusing the commit).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::duration_sums_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::too_large_text;

// Half the range and one more: two of it leave 64 bits.
constexpr std::int64_t kOverHalf = std::numeric_limits<std::int64_t>::max() / 2 + 1;

TEST(DurationSums, ASumBeyondSixtyFourBitsIsTooLarge) {
  logic_test::ShippedShop books("owner");
  auto employee = [&](const char* name) {
    return books.made("relation", {{"kind", "employee"}, {"name", name}, {"is_person", true}});
  };
  auto project = [&](const char* code) { return books.made("project", {{"code", code}, {"name", code}}); };
  const std::uint64_t anna = employee("Anna"), bram = employee("Bram"), carla = employee("Carla"),
                      dirk = employee("Dirk");
  const std::uint64_t bridge = project("P-BRUG"), tunnel = project("P-TUNNEL");
  auto hour = [&](std::uint64_t who, const char* date, std::uint64_t on, std::int64_t seconds) {
    books.made("hour", {{"employee", who}, {"date", date}, {"project", on}, {"duration", seconds}});
  };
  auto contract = [&](std::uint64_t who, const char* from, const char* to) {
    books.made("contract", {{"relation", who}, {"valid", {{"from", from}, {"to", to}}}, {"hours_per_week", kOverHalf}});
  };
  auto report = [&](const char* name, const boost::json::object& params) {
    return answer_text(books.report("owner", name, params));
  };

  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string refusal;
  };
  const Case cases[] = {
      {"a year's hours of one employee",
       [&] {
         hour(anna, "2026-03-02", bridge, kOverHalf);
         hour(anna, "2026-03-02", bridge, kOverHalf);
         return report("urencriterium", {{"year", 2026}});
       },
       too_large_text("hours")},
      {"what is short of the threshold",
       [&] {
         hour(bram, "2027-03-02", tunnel, std::numeric_limits<std::int64_t>::min());
         return report("urencriterium", {{"year", 2027}});
       },
       too_large_text("short")},
      {"a worker's day in the daywork register",
       [&] { return report("mandagenstaat", {{"project", bridge}}); },
       too_large_text("duration")},
      {"the contracts in force of one employee",
       [&] {
         contract(carla, "2026-01-01", "2026-12-31");
         contract(carla, "2026-01-01", "2026-12-31");
         return report("headcount", {{"date", "2026-06-30"}});
       },
       too_large_text("hours_per_week")},
      {"the employees of one department",
       [&] {
         contract(dirk, "2027-01-01", "2027-12-31");
         contract(anna, "2027-01-01", "2027-12-31");
         return report("headcount", {{"date", "2027-06-30"}});
       },
       too_large_text("hours_per_week")},
      // A log's time is derived from its times of day, so no client form reaches the end
      // of the range; a stored file may hold any.
      {"a work order's logs",
       [&] {
         const std::uint64_t bread = books.made("product", {{"name", "Brood"}});
         const std::uint64_t order = books.made("production_order", {{"product", bread}, {"quantity", "10"}});
         const std::uint64_t step = books.made("work_order", {{"production", order}});
         std::string stored;
         for (int log = 0; log < 2; ++log)
           stored += books.store_cells("work_log", books.made("work_log", {{"work_order", step}}),
                                       {{"duration", Value::Duration{kOverHalf}}});
         return stored;
       },
       "work_order.duration too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.refusal) << c.what;
}

}  // namespace
}  // namespace tarnivel::duration_sums_product_release_test
