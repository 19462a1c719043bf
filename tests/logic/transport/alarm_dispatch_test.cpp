// Alarms: numbered by the local year they came in, and stamped once per moment.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/alarm_dispatch.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::alarm_dispatch_test {
namespace {

using namespace transport_test;

TEST(AlarmDispatch, AlarmsAreNumberedByTheLocalYearTheyCameIn) {
  Depot depot;
  const FoundTable alarms = depot.table("alarm");
  auto w = depot.write();
  const std::uint64_t first = add_row(w, alarms.number, make_row(alarms.table, {{"received", when("2026-06-01T10:00:00Z")}}));
  const std::uint64_t second = add_row(w, alarms.number, make_row(alarms.table, {{"received", when("2026-06-01T09:00:00Z")}}));
  const std::uint64_t next_year = add_row(w, alarms.number, make_row(alarms.table, {{"received", when("2026-12-31T23:30:00Z")}}));
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  EXPECT_EQ(serial(depot.cell_of("alarm", first, "number")), "AL2026-0001");
  EXPECT_EQ(serial(depot.cell_of("alarm", second, "number")), "AL2026-0002");
  EXPECT_EQ(serial(depot.cell_of("alarm", next_year, "number")), "AL2027-0001");
}

TEST(AlarmDispatch, EachMomentIsStampedOnce) {
  Depot depot;
  const std::uint64_t alarm = depot.insert("alarm", {{"received", when("2026-06-01T10:00:00Z")}});
  const std::int64_t before = system_now_micros();
  ASSERT_TRUE(depot.run("dispatch_alarm", alarm));
  const Value dispatched = depot.cell_of("alarm", alarm, "dispatched");
  ASSERT_TRUE(dispatched.is<Value::Timestamp>());
  EXPECT_GE(dispatched.get<Value::Timestamp>().micros, before);
  ASSERT_TRUE(depot.run("dispatch_alarm", alarm));
  EXPECT_EQ(depot.cell_of("alarm", alarm, "dispatched"), dispatched);

  const std::uint64_t quiet = depot.insert("alarm", {{"arrived", when("2026-06-01T10:30:00Z")}});
  ASSERT_TRUE(depot.run("arrive_at_alarm", quiet));
  EXPECT_EQ(depot.cell_of("alarm", quiet, "arrived"), when("2026-06-01T10:30:00Z"));
  ASSERT_TRUE(depot.run("close_alarm", quiet));
  EXPECT_TRUE(depot.cell_of("alarm", quiet, "finished").is<Value::Timestamp>());
  EXPECT_TRUE(depot.cell_of("alarm", quiet, "dispatched").is_null());
}

TEST(AlarmDispatch, RefusesWithoutItsAlarm) {
  Depot depot;
  EXPECT_EQ(depot.call_on(close_alarm, "2026-06-01", std::nullopt).error().code, "missing");
  // A row that is gone leaves nothing to stamp.
  EXPECT_TRUE(depot.call_on(close_alarm, "2026-06-01", 42));
}

}  // namespace
}  // namespace tarnivel
