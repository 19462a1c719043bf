/*
 * Follows work orders through the life of a production order: confirming makes one for each
 * operation of the bill, planning and starting release them, finishing one releases the next, and
 * cancelling stops what is left. Routing supplies a bill, an oven and helpers that add operations
 * and orders. The tests run the named commands and compare the states of an order's work orders as
 * one line of text. Where a test needs a situation halfway through, set_states writes the states
 * directly, which is possible only once the work orders exist.
 */
#include "logic/trade/manufacturing_work_orders.h"

#include <gtest/gtest.h>

#include "logic/core/lookups.h"
#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_work_orders_test {
namespace {

using namespace trade_test;

// A bill for one product and an oven with an efficiency, a set-up and a clean-up time. Operations
// are added by each test, so a fresh Routing has a bill without steps.
struct Routing {
  Plant plant;
  std::uint64_t bread = 0, bom = 0, oven = 0;
  explicit Routing(std::string_view batch = "10") {
    bread = plant.product("Brood");
    bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty(batch)}});
    oven = plant.insert("work_centre", {{"name", text("Oven")}, {"efficiency", fraction("0.8")},
                                        {"setup", seconds(300)}, {"cleanup", seconds(120)}});
  }
  // A centre of 0 means that none was passed, and the oven is used.
  std::uint64_t operation(std::int64_t duration, Value position = Value(), std::uint64_t centre = 0) {
    return plant.insert("operation", {{"bom", ref(bom)}, {"name", text("Bakken")}, {"position", std::move(position)},
                                      {"work_centre", ref(centre ? centre : oven)}, {"duration", seconds(duration)}});
  }
  // The state is written as given, without running the command that normally leads to it.
  std::uint64_t order(std::string_view quantity, std::string_view state = "draft") {
    return plant.insert("production_order", {{"product", ref(bread)}, {"quantity", qty(quantity)},
                                             {"state", plant.choice("production_order", "state", state)}});
  }
  std::vector<Row> work_orders(std::uint64_t order_id) {
    return plant.rows_where("work_order", "production", ref(order_id));
  }
  // The states of the order's work orders in id order, as "ready,waiting".
  std::string states(std::uint64_t order_id) {
    std::string out;
    for (const Row& row : work_orders(order_id))
      out += (out.empty() ? "" : ",") + plant.choice_of("work_order", row.id, "state");
    return out;
  }
  // Writes the states in id order, past the commands. A shorter list leaves the remaining work
  // orders as they are. A failed assertion here ends only this helper, and the calling test
  // carries on.
  void set_states(std::uint64_t order_id, std::initializer_list<std::string_view> states) {
    auto rows = work_orders(order_id);
    auto state = states.begin();
    for (const Row& row : rows) {
      if (state == states.end()) break;
      ASSERT_TRUE(plant.change("work_order", row.id, {{"state", plant.choice("work_order", "state", *state++)}}));
    }
  }
};

TEST(WorkOrders, OneForEveryOperationInRoutingOrderWithItsExpectedTime) {
  Routing routing;
  // Operations are inserted out of order, at positions 2, empty and 1, so sorting by id would give
  // a different result. The empty position comes first.
  const std::uint64_t third = routing.operation(600, whole(2));
  const std::uint64_t first = routing.operation(1, Value());
  const std::uint64_t second = routing.operation(600, whole(1));
  const std::uint64_t order = routing.order("25");
  ASSERT_TRUE(routing.plant.run("confirm_production", order));
  const Table table = routing.plant.table("work_order").table;
  auto rows = routing.work_orders(order);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(cell(table, rows[0], "operation"), ref(first));
  // Work orders are numbered from 1 without gaps and do not copy the operation's position: the
  // first one had none, and the one at position 2 becomes 3.
  EXPECT_EQ(cell(table, rows[0], "position"), whole(1));
  EXPECT_EQ(cell(table, rows[1], "operation"), ref(second));
  EXPECT_EQ(cell(table, rows[2], "operation"), ref(third));
  EXPECT_EQ(cell(table, rows[2], "position"), whole(3));
  // 600 s * 25 / (0.8 * 10) = 1875 s, with 300 s set-up and 120 s clean-up.
  EXPECT_EQ(cell(table, rows[1], "expected_duration"), seconds(2295));
  // 1 s * 25 / 8 = 3.125 s.
  EXPECT_EQ(cell(table, rows[0], "expected_duration"), seconds(423));
  // Confirming only makes the steps. None is ready until the order is planned or started.
  EXPECT_EQ(routing.plant.choice_of("work_order", rows[0].id, "state"), "pending");

  // Made once: a second confirmation adds nothing, even when they are cancelled.
  ASSERT_TRUE(routing.plant.run("cancel_production", order));
  // The order is put back to draft by hand so that it can be confirmed a second time.
  ASSERT_TRUE(routing.plant.change("production_order", order,
                                   {{"state", routing.plant.choice("production_order", "state", "draft")}}));
  ASSERT_TRUE(routing.plant.run("confirm_production", order));
  EXPECT_EQ(routing.work_orders(order).size(), 3u);
}

TEST(WorkOrders, TheOperationTimeRoundsHalfAwayFromZero) {
  struct Case {
    const char* batch;
    std::int64_t duration;
    const char* ordered;
    std::int64_t expected;
  };
  // In turn: 1 * 1 / 3 = 0.33 gives 0; 3 * 1 / 2 = 1.5 gives 2; nothing ordered gives 0; and a
  // batch of 0 counts as 1, so 60 * 2 = 120 without a division by zero.
  for (const Case& c : {Case{"3", 1, "1", 0}, Case{"2", 3, "1", 2}, Case{"10", 600, "0", 0}, Case{"0", 60, "2", 120}}) {
    Routing routing(c.batch);
    // Clearing these three leaves only the operation's own time to round. An empty efficiency
    // counts as full, as the 120 of the last case shows.
    ASSERT_TRUE(routing.plant.change("work_centre", routing.oven,
                                     {{"setup", Value()}, {"cleanup", Value()}, {"efficiency", Value()}}));
    routing.operation(c.duration);
    const std::uint64_t order = routing.order(c.ordered);
    ASSERT_TRUE(routing.plant.run("confirm_production", order));
    auto rows = routing.work_orders(order);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(routing.plant.cell_of("work_order", rows[0].id, "expected_duration"), seconds(c.expected))
        << c.batch << " " << c.duration << " " << c.ordered;
  }
}

TEST(WorkOrders, AnOrderWithoutBillOrRoutingGetsNone) {
  Routing routing;
  // This order has a bill without operations, the next one a product without a bill. Both are
  // confirmed without complaint.
  const std::uint64_t no_steps = routing.order("10");
  const std::uint64_t no_bill =
      routing.plant.insert("production_order", {{"product", ref(routing.plant.product("Los"))}});
  for (std::uint64_t order : {no_steps, no_bill}) {
    EXPECT_EQ(routing.plant.refusal("confirm_production", order), "");
    EXPECT_TRUE(routing.work_orders(order).empty());
  }
}

TEST(WorkOrders, PlanWorkReleasesTheFirstOpenOneAndQueuesTheRest) {
  struct Case {
    std::initializer_list<std::string_view> before;
    const char* after;
  };
  // Planning makes the first pending or waiting step ready and the later ones waiting. A step that
  // is already ready is not counted as that first one, so planning again releases one more, as in
  // the third case. Done, cancelled and running steps keep their state.
  for (const Case& c : {Case{{"pending", "pending", "pending"}, "ready,waiting,waiting"},
                        Case{{"done", "pending", "pending"}, "done,ready,waiting"},
                        Case{{"ready", "waiting", "waiting"}, "ready,ready,waiting"},
                        Case{{"in_progress", "cancelled", "pending"}, "in_progress,cancelled,ready"}}) {
    Routing routing;
    // Positions follow the order of insertion, so the states, read by id, are also in routing
    // order.
    for (int i = 0; i < 3; ++i) routing.operation(60, whole(i + 1));
    const std::uint64_t order = routing.order("10");
    ASSERT_TRUE(routing.plant.run("confirm_production", order));
    routing.set_states(order, c.before);
    ASSERT_TRUE(routing.plant.run("plan_work", order));
    EXPECT_EQ(routing.states(order), c.after);
  }
}

TEST(WorkOrders, PlanWorkKeepsAPlannedDayAndFillsAnEmptyOne) {
  Routing routing;
  const std::uint64_t order = routing.order("10", "confirmed");
  // The bill has no operations here, so filling the day is all that planning has to do.
  ASSERT_TRUE(routing.plant.run("plan_work", order));
  const Value planned = routing.plant.cell_of("production_order", order, "planned");
  // Only the type is checked, because the day filled in depends on when the test runs.
  ASSERT_TRUE(planned.is<Value::Date>());
  ASSERT_TRUE(routing.plant.change("production_order", order, {{"planned", day("2026-05-01")}}));
  // Planning an already planned order is accepted and keeps the day set by hand.
  ASSERT_TRUE(routing.plant.run("plan_work", order));
  EXPECT_EQ(routing.plant.cell_of("production_order", order, "planned"), day("2026-05-01"));
  EXPECT_TRUE(routing.work_orders(order).empty());
}

TEST(WorkOrders, StartProductionReleasesOnlyWhenNothingIsReleased) {
  struct Case {
    std::initializer_list<std::string_view> before;
    const char* after;
  };
  // One ready or running step is enough to hold the rest back. Here "ready,waiting" stays as it
  // is, where plan_work would release the second step as well.
  for (const Case& c : {Case{{"ready", "waiting"}, "ready,waiting"},
                        Case{{"in_progress", "waiting"}, "in_progress,waiting"},
                        Case{{"waiting", "waiting"}, "ready,waiting"}}) {
    Routing routing;
    for (int i = 0; i < 2; ++i) routing.operation(60, whole(i + 1));
    const std::uint64_t order = routing.order("10");
    ASSERT_TRUE(routing.plant.run("confirm_production", order));
    routing.set_states(order, c.before);
    ASSERT_TRUE(routing.plant.run("start_production", order));
    EXPECT_EQ(routing.states(order), c.after);
    // The order's start is stamped in all three cases, whether or not a step was released.
    EXPECT_TRUE(routing.plant.cell_of("production_order", order, "started").is<Value::Timestamp>());
  }
}

TEST(WorkOrders, StartingAndFinishingWorkMovesTheOrderAndTheNextStep) {
  Routing routing;
  for (int i = 0; i < 3; ++i) routing.operation(60, whole(i + 1));
  // The order is inserted as confirmed without running confirm_production, yet it has its three
  // work orders once plan_work has run.
  const std::uint64_t order = routing.order("10", "confirmed");
  ASSERT_TRUE(routing.plant.run("plan_work", order));
  auto rows = routing.work_orders(order);
  ASSERT_EQ(rows.size(), 3u);

  // Starting the first step moves the order from confirmed to in_progress and stamps its start.
  ASSERT_TRUE(routing.plant.run("start_work", rows[0].id));
  EXPECT_EQ(routing.plant.choice_of("production_order", order, "state"), "in_progress");
  const Value started = routing.plant.cell_of("production_order", order, "started");
  ASSERT_TRUE(started.is<Value::Timestamp>());
  // The second step is still waiting but may be started, so steps can overlap. The order keeps the
  // start it got from the first one.
  ASSERT_TRUE(routing.plant.run("start_work", rows[1].id));
  EXPECT_EQ(routing.plant.cell_of("production_order", order, "started"), started);

  // A step started an hour ago and finished now takes its time from the clock.
  const std::int64_t hour_ago = now_value().get<Value::Timestamp>().micros - 3'600'000'000;
  // The start is moved back by 3,600,000,000 microseconds, one hour, so the test need not wait for
  // time to pass.
  ASSERT_TRUE(routing.plant.change("work_order", rows[0].id, {{"started", Value::Timestamp{hour_ago}}}));
  ASSERT_TRUE(routing.plant.run("finish_work", rows[0].id));
  const Value duration = routing.plant.cell_of("work_order", rows[0].id, "duration");
  const auto* taken = duration.get_if<Value::Duration>();
  // Ends the test if the cell holds no duration, since the checks below go through this pointer.
  ASSERT_NE(taken, nullptr);
  // The range leaves 100 seconds for the test itself to run between reading the clock and
  // finishing the step.
  EXPECT_GE(taken->seconds, 3600);
  EXPECT_LT(taken->seconds, 3700);
  // Finishing the first step releases the third: the second is already running, so the third is
  // the next one that waits.
  EXPECT_EQ(routing.states(order), "done,in_progress,ready");

  // Logged time stays; a step never started keeps its zero.
  ASSERT_TRUE(routing.plant.change("work_order", rows[1].id, {{"duration", seconds(5400)}}));
  // This step was started too, but its 5400 logged seconds win over the time from the clock.
  ASSERT_TRUE(routing.plant.run("finish_work", rows[1].id));
  EXPECT_EQ(routing.plant.cell_of("work_order", rows[1].id, "duration"), seconds(5400));
  ASSERT_TRUE(routing.plant.change("work_order", rows[2].id, {{"duration", seconds(0)}}));
  // A step can be finished without being started. It gets its finish time, but there is no start
  // to measure from.
  ASSERT_TRUE(routing.plant.run("finish_work", rows[2].id));
  EXPECT_EQ(routing.plant.cell_of("work_order", rows[2].id, "duration"), seconds(0));
  EXPECT_TRUE(routing.plant.cell_of("work_order", rows[2].id, "finished").is<Value::Timestamp>());
}

TEST(WorkOrders, StartWorkOnAnOrderInAnotherStateOnlyFillsItsStart) {
  Routing routing;
  routing.operation(60);
  const std::uint64_t order = routing.order("10");
  ASSERT_TRUE(routing.plant.run("confirm_production", order));
  auto rows = routing.work_orders(order);
  ASSERT_FALSE(rows.empty());
  // Sets the order back to draft by hand while its work orders exist.
  ASSERT_TRUE(routing.plant.change("production_order", order,
                                   {{"state", routing.plant.choice("production_order", "state", "draft")}}));
  ASSERT_TRUE(routing.plant.run("start_work", rows[0].id));
  // Starting work moved a confirmed order to in_progress in the test above. A draft order keeps
  // its state and only gets its start time.
  EXPECT_EQ(routing.plant.choice_of("production_order", order, "state"), "draft");
  EXPECT_TRUE(routing.plant.cell_of("production_order", order, "started").is<Value::Timestamp>());
}

TEST(WorkOrders, CancellingStopsEveryStepThatIsNotDone) {
  Routing routing;
  for (int i = 0; i < 4; ++i) routing.operation(60, whole(i + 1));
  const std::uint64_t order = routing.order("10");
  ASSERT_TRUE(routing.plant.run("confirm_production", order));
  routing.set_states(order, {"done", "in_progress", "ready", "waiting"});
  ASSERT_TRUE(routing.plant.run("cancel_production", order));
  // Running work is cancelled just like work that was ready or waiting. Only the finished step
  // keeps its state.
  EXPECT_EQ(routing.states(order), "done,cancelled,cancelled,cancelled");

  // This product has no bill, so the order has no work orders to stop, and cancelling it is still
  // accepted.
  const std::uint64_t empty = routing.plant.insert("production_order", {{"product", ref(routing.plant.product("Niets"))}});
  EXPECT_EQ(routing.plant.refusal("cancel_production", empty), "");
}

}  // namespace
}  // namespace tarnivel
