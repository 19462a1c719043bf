// Planned maintenance: the object's next due date kept from its active plans, requests
// generated for due plans, and finishing a request moving its plan on by one interval.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/maintenance_plans.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::maintenance_plans_test {
namespace {

using namespace transport_test;

Value span(std::uint16_t count, TimeUnit unit) { return Value::Span{SpanData{count, unit}}; }

class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    pump = depot.insert("object", {{"name", text("Pomp")}});
    roof = depot.insert("object", {{"name", text("Dak")}});
  }
  std::uint64_t plan(std::uint64_t object, std::string_view next, Cells cells = {}) {
    const std::uint64_t id = depot.insert("maintenance_plan", {{"object", ref(object)}, {"next", day(next)},
                                                               {"active", yes()}, {"description", text("Controle")},
                                                               {"interval", span(1, TimeUnit::Month)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("maintenance_plan", id, cells));
    }
    return id;
  }
  Value due_of(std::uint64_t object) { return depot.cell_of("object", object, "next_maintenance"); }
  Value plan_at(std::uint64_t id, std::string_view column) { return depot.cell_of("maintenance_plan", id, column); }
  std::vector<Row> requests() { return depot.rows("maintenance_request"); }
  std::expected<void, ApiError> generate(std::string_view until) {
    return depot.call_on(generate_requests, "2026-06-01", std::nullopt, R"({"until": ")" + std::string(until) + "\"}");
  }

  Depot depot;
  std::uint64_t pump = 0, roof = 0;
};

TEST_F(Maintenance, TheObjectShowsTheEarliestDateOfItsActivePlans) {
  const std::uint64_t later = plan(pump, "2026-05-01");
  const std::uint64_t sooner = plan(pump, "2026-03-10");
  EXPECT_EQ(due_of(pump), day("2026-03-10"));
  ASSERT_TRUE(depot.change("maintenance_plan", sooner, {{"active", Value::Boolean{false}}}));
  EXPECT_EQ(due_of(pump), day("2026-05-01"));
  ASSERT_TRUE(depot.change("maintenance_plan", later, {{"active", Value{}}}));
  EXPECT_TRUE(due_of(pump).is_null());

  // A plan that moves to another object updates both in the same commit; removing it too.
  ASSERT_TRUE(depot.change("maintenance_plan", sooner, {{"active", yes()}}));
  const std::uint64_t moving = plan(pump, "2026-02-01");
  EXPECT_EQ(due_of(pump), day("2026-02-01"));
  ASSERT_TRUE(depot.change("maintenance_plan", moving, {{"object", ref(roof)}}));
  EXPECT_EQ(due_of(pump), day("2026-03-10"));
  EXPECT_EQ(due_of(roof), day("2026-02-01"));
  ASSERT_TRUE(depot.remove("maintenance_plan", moving));
  EXPECT_TRUE(due_of(roof).is_null());
}

TEST_F(Maintenance, DuePlansGetOneOpenRequestAtATime) {
  const std::uint64_t due = plan(pump, "2026-06-30", {{"description", text("Filters vervangen")}});
  plan(pump, "2026-07-01");
  plan(roof, "2026-01-01", {{"active", Value::Boolean{false}}});
  ASSERT_TRUE(generate("2026-06-30"));
  ASSERT_EQ(requests().size(), 1u);
  const std::uint64_t request = requests()[0].id;
  const auto at = [&](std::string_view column) { return depot.cell_of("maintenance_request", request, column); };
  EXPECT_EQ(at("object"), ref(pump));
  EXPECT_EQ(at("plan"), ref(due));
  EXPECT_EQ(depot.choice_of("maintenance_request", request, "kind"), "preventive");
  EXPECT_EQ(at("subject"), text("Filters vervangen"));
  EXPECT_EQ(at("requested"), day("2026-06-30"));
  EXPECT_EQ(at("scheduled"), day("2026-06-30"));
  EXPECT_EQ(depot.choice_of("maintenance_request", request, "state"), "new");
  EXPECT_EQ(serial(at("number")), "OH2026-0001");
  EXPECT_EQ(plan_at(due, "next"), day("2026-06-30"));  // the plan moves only when a request is finished

  // While that request is open in any of the open states, the plan gets no second one.
  for (const char* open : {"new", "planned", "in_progress"}) {
    ASSERT_TRUE(depot.change("maintenance_request", request, {{"state", depot.choice("maintenance_request", "state", open)}}));
    ASSERT_TRUE(generate("2026-06-30"));
    EXPECT_EQ(requests().size(), 1u) << open;
  }
  // A request of no state holds nothing back.
  ASSERT_TRUE(depot.change("maintenance_request", request, {{"state", Value{}}}));
  ASSERT_TRUE(generate("2026-06-30"));
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(refusal_words(depot.call_on(generate_requests, "2026-06-01", std::nullopt, R"({"until": "morgen"})"))
                .substr(0, 13),
            "invalid until");
}

TEST_F(Maintenance, FinishingARequestKeepsThePlansRhythm) {
  struct Case {
    const char* next;  // "" for none
    Value interval;
    const char* done_on;  // "" to finish today, 2026-04-15
    const char* moved;
  };
  const Case cases[] = {
      {"2026-03-01", span(1, TimeUnit::Year), "", "2027-03-01"},          // late, yet on its own date
      {"2026-01-31", span(1, TimeUnit::Month), "", "2026-02-28"},
      {"2026-01-31", Value{}, "2026-02-20", "2027-01-31"},                 // no interval: a year
      {"2026-01-31", span(0, TimeUnit::Week), "", "2026-02-07"},           // every 0 counts as 1
      {"", span(2, TimeUnit::Week), "2026-02-20", "2026-03-06"},           // no next: from the day done
  };
  for (const Case& c : cases) {
    const std::uint64_t id = plan(pump, "2026-01-01", {{"interval", c.interval}});
    if (std::string_view(c.next).empty()) {
      ASSERT_TRUE(depot.change("maintenance_plan", id, {{"next", Value{}}}));
    } else {
      ASSERT_TRUE(depot.change("maintenance_plan", id, {{"next", day(c.next)}}));
    }
    const std::uint64_t request = depot.insert("maintenance_request", {{"plan", ref(id)}, {"object", ref(pump)}});
    if (!std::string_view(c.done_on).empty()) {
      ASSERT_TRUE(depot.change("maintenance_request", request, {{"done_on", day(c.done_on)}}));
    }
    ASSERT_TRUE(depot.call_on(finish_request, "2026-04-15", request)) << c.next;
    const char* done = std::string_view(c.done_on).empty() ? "2026-04-15" : c.done_on;
    EXPECT_EQ(depot.cell_of("maintenance_request", request, "done_on"), day(done)) << c.next;
    EXPECT_EQ(plan_at(id, "last_done"), day(done)) << c.next;
    EXPECT_EQ(plan_at(id, "next"), day(c.moved)) << c.next << " " << c.done_on;
  }
}

// Finished month after month, a plan from the 31st keeps that day, clamped to each
// month's end on its own: after a clamped 28 February comes 31 March, not 28 March.
TEST_F(Maintenance, FinishedMonthAfterMonthAPlanKeepsItsDay) {
  const std::uint64_t id = plan(pump, "2026-01-31");
  for (const char* moved : {"2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}) {
    const std::uint64_t request = depot.insert("maintenance_request", {{"plan", ref(id)}, {"object", ref(pump)}});
    ASSERT_TRUE(depot.call_on(finish_request, "2026-04-15", request));
    EXPECT_EQ(plan_at(id, "next"), day(moved));
  }
}

TEST_F(Maintenance, TheRunnerFinishesAndTheObjectFollows) {
  const std::uint64_t id = plan(pump, "2026-03-10");
  ASSERT_TRUE(generate("2026-03-31"));
  const std::uint64_t request = requests()[0].id;
  ASSERT_TRUE(depot.run("finish_request", request));
  EXPECT_EQ(depot.choice_of("maintenance_request", request, "state"), "done");
  EXPECT_EQ(plan_at(id, "next"), day("2026-04-10"));
  EXPECT_EQ(due_of(pump), day("2026-04-10"));
  // A request without a plan is finished without moving any.
  const std::uint64_t loose = depot.insert("maintenance_request", {{"object", ref(pump)}});
  ASSERT_TRUE(depot.call_on(finish_request, "2026-04-15", loose));
  EXPECT_EQ(depot.cell_of("maintenance_request", loose, "done_on"), day("2026-04-15"));
  EXPECT_EQ(plan_at(id, "next"), day("2026-04-10"));
}

TEST_F(Maintenance, StartingSchedulesOnlyAnUnscheduledRequest) {
  const std::uint64_t open = depot.insert("maintenance_request", {{"object", ref(pump)}});
  const std::uint64_t fixed = depot.insert("maintenance_request", {{"object", ref(pump)}, {"scheduled", day("2026-01-05")}});
  ASSERT_TRUE(depot.call_on(start_request, "2026-04-15", open));
  ASSERT_TRUE(depot.call_on(start_request, "2026-04-15", fixed));
  EXPECT_EQ(depot.cell_of("maintenance_request", open, "scheduled"), day("2026-04-15"));
  EXPECT_EQ(depot.cell_of("maintenance_request", fixed, "scheduled"), day("2026-01-05"));

  EXPECT_EQ(refusal_words(depot.call_on(start_request, "2026-04-15", std::nullopt)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(finish_request, "2026-04-15", std::nullopt)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(finish_request, "2026-04-15", 999)), "missing");
}

TEST(MaintenanceBare, ActionsRefuseWithoutTheirTables) {
  const char* plans_only = R"({"maintenance_plan": {"columns": {"next": {"type": "Date"}}}})";
  const char* requests_only = R"({"maintenance_request": {"columns": {"done_on": {"type": "Date"}}}})";
  EXPECT_EQ(bare_action(plans_only, generate_requests, std::nullopt), "missing");
  EXPECT_EQ(bare_action(requests_only, generate_requests, std::nullopt), "missing");
  EXPECT_EQ(bare_action(plans_only, start_request, 1), "missing");
  EXPECT_EQ(bare_action(plans_only, finish_request, 1), "missing");
  // A request table without plans: the request is finished all the same.
  logic_test::SmallAdministration bare(requests_only);
  const std::uint64_t request = bare.insert("maintenance_request", {});
  const boost::json::object arguments;
  auto w = bare.write();
  ActionCall call{request, w, bare.state, arguments, day_number("2026-06-01")};
  ASSERT_TRUE(finish_request(call));
  ASSERT_TRUE(commit(std::move(w)));
  EXPECT_EQ(bare.cell_of("maintenance_request", request, "done_on"), day("2026-06-01"));
}

}  // namespace
}  // namespace tarnivel
