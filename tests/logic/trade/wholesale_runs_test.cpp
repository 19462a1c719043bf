/*
 * Exercises the plan_runs and finish_run actions on two routes that share a customer. Planning
 * turns the weekly pattern of each route into delivery_run rows for a window of dates, and also
 * puts waiting deliveries on runs that exist. Several tests therefore call it twice: once with a
 * real window to create runs, then, after inserting transfers, with a window that ends before it
 * starts, which adds no run but still places the transfers. Finishing a run then validates the
 * transfers on it, or refuses and changes none of them.
 */
#include "logic/trade/wholesale_runs.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::wholesale_runs_test {
namespace {

using namespace trade_test;

// Weekday mask with Monday in bit 0, so Thursday is bit 3, value 8. Monday and Thursday together
// make 9.
constexpr std::uint8_t kMonday = 1, kThursday = 1 << 3;

// Two routes and their stops: north runs on Monday and Thursday and calls at baker, then butcher;
// south runs on Thursday and calls at butcher only. The plant's own client is on neither, which
// the tests use for a delivery that no run can take.
struct Routes {
  Plant plant;
  std::uint64_t north = 0, south = 0, baker = 0, butcher = 0;
  Routes() {
    // North goes in before south, so on a shared Thursday its run is expected to have the lower
    // id.
    north = route("Noord", Value::Recurrence{{1, TimeUnit::Week, kMonday | kThursday, std::nullopt}});
    south = route("Zuid", Value::Recurrence{{1, TimeUnit::Week, kThursday, std::nullopt}});
    baker = plant.insert("relation", {{"name", text("Bakker")}});
    butcher = plant.insert("relation", {{"name", text("Slager")}});
    plant.insert("route_stop", {{"route", ref(north)}, {"relation", ref(baker)}, {"position", whole(1)}});
    plant.insert("route_stop", {{"route", ref(north)}, {"relation", ref(butcher)}, {"position", whole(2)}});
    plant.insert("route_stop", {{"route", ref(south)}, {"relation", ref(butcher)}, {"position", whole(1)}});
  }
  std::uint64_t route(std::string_view name, Value days) {
    return plant.insert("delivery_route", {{"name", text(name)}, {"days", std::move(days)}, {"vehicle", text("Bus 1")}});
  }
  // The date is fixed at 1 March while scheduled varies, so a test can tell which of the two
  // decides the run.
  std::uint64_t transfer(std::uint64_t relation, Value scheduled, std::string_view state = "ready") {
    return plant.insert("stock_transfer", {{"relation", ref(relation)}, {"date", day("2026-03-01")},
                                           {"scheduled", std::move(scheduled)},
                                           {"kind", plant.choice("stock_transfer", "kind", "delivery")},
                                           {"state", plant.choice("stock_transfer", "state", state)}});
  }
  // The runs as "route date state" in id order.
  std::string runs() {
    // Only two routes exist here, so any run that is not north's is written as S.
    const Table table = plant.table("delivery_run").table;
    std::string out;
    for (const Row& run : plant.rows("delivery_run")) {
      const std::uint64_t route_id = *reference_id(cell(table, run, "route"));
      out += std::string(route_id == north ? "N" : "S") + " " + format_date(cell(table, run, "date").get<Value::Date>().day) +
             " " + plant.choice_of("delivery_run", run.id, "state") + ";";
    }
    return out;
  }
  // Gives the first run of that route and day, or 0 when there is none. With a cancelled and a
  // planned run on the same day it returns whichever comes first in the rows.
  std::uint64_t run_on(std::uint64_t route_id, std::string_view date) {
    const Table table = plant.table("delivery_run").table;
    for (const Row& run : plant.rows("delivery_run"))
      if (cell(table, run, "route") == ref(route_id) && cell(table, run, "date") == day(date)) return run.id;
    return 0;
  }
};

TEST(DeliveryRuns, PlansTheRunsOfTheWindowOnceAndBesideACancelledOne) {
  Routes routes;
  // 2026-03-02 is a Monday.
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-02", "to": "2026-03-08"})"));
  EXPECT_EQ(routes.runs(), "N 2026-03-02 planned;N 2026-03-05 planned;S 2026-03-05 planned;");
  // The vehicle was set on the route, not on the run: planning carries it over.
  EXPECT_EQ(routes.plant.cell_of("delivery_run", routes.run_on(routes.north, "2026-03-02"), "vehicle"), text("Bus 1"));
  // Planning the same window again finds all three runs in place and adds nothing.
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-02", "to": "2026-03-08"})"));
  EXPECT_EQ(routes.plant.rows("delivery_run").size(), 3u);

  // A cancelled run does not hold its day. Planning 5 March again adds a new run for south beside
  // it, while north's planned run there stays single.
  ASSERT_TRUE(routes.plant.change("delivery_run", routes.run_on(routes.south, "2026-03-05"),
                                  {{"state", routes.plant.choice("delivery_run", "state", "cancelled")}}));
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-05", "to": "2026-03-05"})"));
  EXPECT_EQ(routes.runs(), "N 2026-03-02 planned;N 2026-03-05 planned;S 2026-03-05 cancelled;S 2026-03-05 planned;");

  // A window that ends before it starts is accepted and plans nothing, whereas text that is no
  // date is refused with the name of the argument.
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-20", "to": "2026-03-10"})"));
  EXPECT_EQ(routes.plant.rows("delivery_run").size(), 4u);
  EXPECT_NE(routes.plant.refusal("plan_runs", std::nullopt, R"({"from": "morgen"})").find(R"("column":"from")"),
            std::string::npos);
}

TEST(DeliveryRuns, WithoutArgumentsTheWindowIsTheSevenDaysFromTomorrow) {
  Routes routes;
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt));
  auto reader = begin_read(*routes.plant.engine, system_context());
  const std::int32_t tomorrow = today_of(reader) + 1;
  const Table table = routes.plant.table("delivery_run").table;
  auto runs = routes.plant.rows("delivery_run");
  // Seven days in a row hold one Monday and one Thursday, whatever day the test runs on: two runs
  // for north and one for south.
  EXPECT_EQ(runs.size(), 3u);
  for (const Row& run : runs) {
    const std::int32_t date = cell(table, run, "date").get<Value::Date>().day;
    EXPECT_GE(date, tomorrow);
    EXPECT_LE(date, tomorrow + 6);
  }
}

TEST(DeliveryRuns, EveryStopsTransferGoesOnTheEarliestRunOnOrAfterItsDay) {
  Routes routes;
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-02", "to": "2026-03-08"})"));
  const std::uint64_t monday = routes.transfer(routes.baker, day("2026-03-02"));
  // Thursday 5 March is the first run at the butcher on or after the 3rd. Had the transfer's date
  // of 1 March counted, it would have landed on Monday's run.
  const std::uint64_t tuesday = routes.transfer(routes.butcher, day("2026-03-03"));
  const std::uint64_t late = routes.transfer(routes.baker, day("2026-03-20"));
  const std::uint64_t stranger = routes.transfer(routes.plant.client, day("2026-03-02"));
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-09", "to": "2026-03-08"})"));
  EXPECT_EQ(routes.plant.cell_of("stock_transfer", monday, "run"), ref(routes.run_on(routes.north, "2026-03-02")));
  // Both routes call at the butcher on Thursday: the lower run id wins.
  EXPECT_EQ(routes.plant.cell_of("stock_transfer", tuesday, "run"), ref(routes.run_on(routes.north, "2026-03-05")));
  // No run on or after 20 March exists, and the client has no stop on a route, so both transfers
  // keep an empty run.
  EXPECT_EQ(routes.plant.cell_of("stock_transfer", late, "run"), Value());
  EXPECT_EQ(routes.plant.cell_of("stock_transfer", stranger, "run"), Value());
}

TEST(DeliveryRuns, FinishingARunValidatesItsReadyTransfersOrNone) {
  Routes routes;
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-02", "to": "2026-03-02"})"));
  const std::uint64_t run = routes.run_on(routes.north, "2026-03-02");
  const std::uint64_t box = routes.plant.product("Doos");
  const std::uint64_t ready = routes.transfer(routes.baker, day("2026-03-02"));
  const std::uint64_t drafted = routes.transfer(routes.butcher, day("2026-03-02"), "draft");
  // The ready transfer gets a move so that it has something to deliver; the one named empty below
  // gets none.
  routes.plant.insert("stock_move", {{"transfer", ref(ready)}, {"kind", routes.plant.choice("stock_move", "kind", "delivery")},
                                     {"state", routes.plant.choice("stock_move", "state", "reserved")},
                                     {"date", day("2026-03-02")}, {"product", ref(box)}, {"quantity", qty("2")},
                                     {"from", ref(routes.plant.storage)}, {"to", ref(routes.plant.shipping)}});
  ASSERT_TRUE(routes.plant.run("plan_runs", std::nullopt, R"({"from": "2026-03-09", "to": "2026-03-08"})"));
  // Inserted after the last planning and put on the run by hand, so that the run holds a transfer
  // without moves.
  const std::uint64_t empty = routes.transfer(routes.baker, day("2026-03-02"), "waiting");
  ASSERT_TRUE(routes.plant.change("stock_transfer", empty, {{"run", ref(run)}}));
  // One transfer without moves refuses the whole run, and the ready transfer beside it must not
  // have been validated halfway.
  EXPECT_EQ(routes.plant.refusal("finish_run", run), R"({"code":"state","params":{},"column":null,"state":"empty"})");
  EXPECT_EQ(routes.plant.choice_of("stock_transfer", ready, "state"), "ready");

  // Taking the transfer without moves off the run is all it needs to finish. The draft stays a
  // draft.
  ASSERT_TRUE(routes.plant.change("stock_transfer", empty, {{"run", Value()}}));
  auto finished = routes.plant.run("finish_run", run);
  ASSERT_TRUE(finished) << body(finished.error());
  EXPECT_EQ(routes.plant.choice_of("stock_transfer", ready, "state"), "done");
  EXPECT_EQ(routes.plant.choice_of("stock_transfer", drafted, "state"), "draft");
  EXPECT_EQ(routes.plant.choice_of("delivery_run", run, "state"), "done");
}

}  // namespace
}  // namespace tarnivel
