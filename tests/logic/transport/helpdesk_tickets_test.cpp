// Helpdesk tickets at commit: opening time, the agreement and its two deadlines (in
// business days where the agreement says so), the first response, the stage stamps and
// the yearly number.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/helpdesk_tickets.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::helpdesk_tickets_test {
namespace {

using namespace transport_test;

// Timestamps count microseconds, so an hour is 3,600,000,000 of them. That does not fit in 32
// bits, which is why the product starts from a long long.
constexpr std::int64_t kHour = 3600LL * 1'000'000;

// Business time runs all 24 hours from Monday to Friday and stands still on Saturday and Sunday,
// with midnight taken in the given zone and not in UTC.
TEST(BusinessTime, CountsWholeWeekdaysInTheLocalZone) {
  const Zone amsterdam = *parse_time_zone("Europe/Amsterdam");
  struct Case {
    const char* start;
    std::int64_t hours;
    const char* end;
  };
  // Time that runs out exactly at the end of Friday ends at Saturday 00:00, while zero hours from
  // a Saturday still move to Monday 00:00. In the summer time case, Friday 15:00 UTC is 16:00
  // local: 8 hours reach midnight and the ninth ends on Monday at 01:00. That is 23:00 UTC on
  // Sunday, as the offset is two hours by then.
  const Case cases[] = {
      {"2026-06-05T14:00:00Z", 8, "2026-06-05T22:00:00Z"},   // Friday 16:00 + 8 h: Saturday 00:00
      {"2026-06-05T14:00:00Z", 9, "2026-06-07T23:00:00Z"},   // + 9 h: Monday 01:00
      {"2026-06-06T08:00:00Z", 0, "2026-06-07T22:00:00Z"},   // from a Saturday: Monday 00:00
      {"2026-06-06T08:00:00Z", 1, "2026-06-07T23:00:00Z"},
      {"2026-06-03T10:00:00Z", 72, "2026-06-08T10:00:00Z"},  // Wednesday noon + 3 days: Monday noon
      {"2026-06-03T10:00:00Z", 2, "2026-06-03T12:00:00Z"},
      {"2026-03-27T15:00:00Z", 9, "2026-03-29T23:00:00Z"},   // into summer time
      {"2026-10-23T21:00:00Z", 2, "2026-10-26T00:00:00Z"},   // over the long Sunday into winter time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_timestamp(add_business_time(*parse_timestamp(c.start), c.hours * kHour, amsterdam)), c.end)
        << c.start << " + " << c.hours;
  }
}

// Checks what a commit fills in on a ticket. Tests insert or change tickets and messages through
// the depot, then read the resulting cells back. The agreements differ in priority, product,
// length and use of business days, so the deadlines on a ticket show which one was chosen.
class Tickets : public ::testing::Test {
 protected:
  void SetUp() override {
    plan = depot.insert("product", {{"name", text("Premium")}});
    other_plan = depot.insert("product", {{"name", text("Basis")}});
    general = sla("normal", 4, 24, false);
    // Shares its priority with the general agreement but is tied to a product, so the product must
    // be inserted before it.
    premium = sla("normal", 1, 8, false, ref(plan));
    high = sla("high", 2, 12, true);
    // Has neither a priority nor a time to solve, so a ticket under it gets a response deadline
    // and no solution deadline.
    unprioritised = depot.insert("sla", {{"respond_within", seconds(10 * 3600)}});
  }
  // Takes both limits in hours and stores them in seconds. Leaving out the product makes an
  // agreement that is not tied to one. Its product goes in the column "plan", while a ticket keeps
  // its own under "product".
  std::uint64_t sla(std::string_view priority, std::int64_t respond, std::int64_t solve, bool business,
                    Value product = Value{}) {
    return depot.insert("sla", {{"priority", depot.choice("sla", "priority", priority)}, {"plan", std::move(product)},
                                {"respond_within", seconds(respond * 3600)}, {"solve_within", seconds(solve * 3600)},
                                {"business_hours_only", Value::Boolean{business}}});
  }
  Value priority(std::string_view name) { return depot.choice("ticket", "priority", name); }
  Value stage(std::string_view name) { return depot.choice("ticket", "stage", name); }
  // Adds no opening time of its own, so that a test can leave it out and see what the commit
  // gives.
  std::uint64_t ticket(Cells cells) { return depot.insert("ticket", cells); }
  Value at(std::uint64_t id, std::string_view column) { return depot.cell_of("ticket", id, column); }
  // Gives a dash for a cell that holds no timestamp, so an absent deadline can be compared as text
  // like the others.
  std::string time_at(std::uint64_t id, std::string_view column) {
    const Value value = at(id, column);
    return value.is<Value::Timestamp>() ? format_timestamp(value.get<Value::Timestamp>().micros) : "-";
  }
  std::uint64_t message(std::uint64_t ticket_id, std::string_view direction, std::string_view time) {
    return depot.insert("ticket_message", {{"ticket", ref(ticket_id)},
                                           {"direction", depot.choice("ticket_message", "direction", direction)},
                                           {"time", when(time)}});
  }

  Depot depot;
  std::uint64_t plan = 0, other_plan = 0, general = 0, premium = 0, high = 0, unprioritised = 0;
};

TEST_F(Tickets, ANewTicketGetsTheAgreementOfItsPriorityAndProduct) {
  const Value opened = when("2026-06-03T10:00:00Z");
  struct Case {
    std::uint64_t id;
    std::uint64_t sla;
    const char* respond_by;
    const char* solve_by;
  };
  // The tickets are inserted while this table is built. The second one's product has its own
  // agreement, giving 10:00 + 1 h and + 8 h. The third one's product has none and falls back to
  // the general agreement of 4 h and 24 h. A ticket without a priority gets the agreement without
  // one, 10 hours to respond.
  const Case cases[] = {
      {ticket({{"opened", opened}, {"priority", priority("normal")}}), general, "2026-06-03T14:00:00Z",
       "2026-06-04T10:00:00Z"},
      {ticket({{"opened", opened}, {"priority", priority("normal")}, {"product", ref(plan)}}), premium,
       "2026-06-03T11:00:00Z", "2026-06-03T18:00:00Z"},
      {ticket({{"opened", opened}, {"priority", priority("normal")}, {"product", ref(other_plan)}}), general,
       "2026-06-03T14:00:00Z", "2026-06-04T10:00:00Z"},
      {ticket({{"opened", opened}}), unprioritised, "2026-06-03T20:00:00Z", "-"},
      // An agreement the client gives stays: here business days from Wednesday noon.
      {ticket({{"opened", opened}, {"priority", priority("normal")}, {"sla", ref(high)}}), high,
       "2026-06-03T12:00:00Z", "2026-06-03T22:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(c.id, "sla"), ref(c.sla)) << c.id;
    EXPECT_EQ(time_at(c.id, "respond_by"), c.respond_by) << c.id;
    EXPECT_EQ(time_at(c.id, "solve_by"), c.solve_by) << c.id;
  }
  // Without an agreement for the priority, no agreement and no deadlines.
  const std::uint64_t urgent = ticket({{"opened", opened}, {"priority", priority("urgent")}});
  EXPECT_TRUE(at(urgent, "sla").is_null());
  EXPECT_TRUE(at(urgent, "respond_by").is_null());
}

TEST_F(Tickets, OpeningTimeAndNumberAreGivenAtTheFirstCommit) {
  // Amsterdam is at 23:00 on 31 December here, still 2025. The number takes its year from the
  // local opening day, and the count starts again at 1 for each year.
  const std::uint64_t last_year = ticket({{"opened", when("2025-12-31T22:00:00Z")}});
  const std::uint64_t new_year = ticket({{"opened", when("2025-12-31T23:30:00Z")}});  // 1 January locally
  EXPECT_EQ(serial(at(last_year, "number")), "2025-0001");
  EXPECT_EQ(serial(at(new_year, "number")), "2026-0001");
  const std::uint64_t next = ticket({{"opened", when("2026-02-01T10:00:00Z")}});
  EXPECT_EQ(serial(at(next, "number")), "2026-0002");
  // Moving the opening into 2027 does not renumber the ticket. A number once given stays.
  ASSERT_TRUE(depot.change("ticket", next, {{"opened", when("2027-02-01T10:00:00Z")}}));
  EXPECT_EQ(serial(at(next, "number")), "2026-0002");
  // Without an opening time the commit uses the system clock, so the value must lie between
  // readings taken before and after the insert.
  const std::int64_t before = system_now_micros();
  const std::uint64_t now_opened = ticket({{"priority", priority("normal")}});
  const std::int64_t after = system_now_micros();
  const Value opened = at(now_opened, "opened");
  ASSERT_TRUE(opened.is<Value::Timestamp>());
  EXPECT_GE(opened.get<Value::Timestamp>().micros, before);
  EXPECT_LE(opened.get<Value::Timestamp>().micros, after);
  // The deadline is measured from the opening time the commit filled in, 4 hours under the general
  // agreement.
  EXPECT_EQ(at(now_opened, "respond_by"), Value::Timestamp{opened.get<Value::Timestamp>().micros + 4 * kHour});
}

TEST_F(Tickets, APriorityChangeChoosesAgainAndDeadlinesFollow) {
  const std::uint64_t id = ticket({{"opened", when("2026-06-03T10:00:00Z")}, {"priority", priority("normal")}});
  // The new agreement allows 2 and 12 hours, and both still count from the opening at 10:00, not
  // from the moment of the change.
  ASSERT_TRUE(depot.change("ticket", id, {{"priority", priority("high")}}));
  EXPECT_EQ(at(id, "sla"), ref(high));
  EXPECT_EQ(time_at(id, "respond_by"), "2026-06-03T12:00:00Z");
  EXPECT_EQ(time_at(id, "solve_by"), "2026-06-03T22:00:00Z");
  // An agreement changed by hand without a priority change is kept, with its deadlines.
  ASSERT_TRUE(depot.change("ticket", id, {{"sla", ref(general)}}));
  EXPECT_EQ(at(id, "sla"), ref(general));
  // The ticket's priority is still high, yet the chosen agreement's 4 hours apply: 10:00 becomes
  // 14:00.
  EXPECT_EQ(time_at(id, "respond_by"), "2026-06-03T14:00:00Z");
  // So does a later opening time.
  ASSERT_TRUE(depot.change("ticket", id, {{"opened", when("2026-06-03T11:00:00Z")}}));
  EXPECT_EQ(time_at(id, "respond_by"), "2026-06-03T15:00:00Z");
  // Other changes leave the deadlines alone, even ones set by hand.
  ASSERT_TRUE(depot.change("ticket", id, {{"respond_by", when("2026-06-10T00:00:00Z")}}));
  EXPECT_EQ(time_at(id, "respond_by"), "2026-06-10T00:00:00Z");
}

TEST_F(Tickets, TheFirstResponseIsTheEarliestOutgoingMessage) {
  const std::uint64_t id = ticket({{"opened", when("2026-06-03T10:00:00Z")}, {"priority", priority("normal")}});
  // An incoming message is not a response, however early it comes.
  message(id, "in", "2026-06-03T10:05:00Z");
  EXPECT_TRUE(at(id, "first_response").is_null());
  message(id, "out", "2026-06-03T12:00:00Z");
  EXPECT_EQ(time_at(id, "first_response"), "2026-06-03T12:00:00Z");
  // A message added later but dated earlier moves the first response back from 12:00 to 11:00.
  const std::uint64_t earlier = message(id, "out", "2026-06-03T11:00:00Z");
  EXPECT_EQ(time_at(id, "first_response"), "2026-06-03T11:00:00Z");
  message(id, "out", "2026-06-03T13:00:00Z");
  message(id, "in", "2026-06-03T09:00:00Z");
  EXPECT_EQ(time_at(id, "first_response"), "2026-06-03T11:00:00Z");
  // Removing the message that set the first response does not clear it or move it on to the 12:00
  // message. The recorded time stays.
  ASSERT_TRUE(depot.remove("ticket_message", earlier));
  EXPECT_EQ(time_at(id, "first_response"), "2026-06-03T11:00:00Z");
}

TEST_F(Tickets, StagesStampSolvedAndClosedAndReopeningClearsThem) {
  const std::int64_t before = system_now_micros();
  // Stamps come from the system clock, so a cell counts as stamped when its time is no earlier
  // than the start of the test. The dates written by hand below lie before that and do not pass.
  const auto stamped = [&](std::uint64_t id, std::string_view column) {
    const Value value = at(id, column);
    return value.is<Value::Timestamp>() && value.get<Value::Timestamp>().micros >= before;
  };
  const std::uint64_t id = ticket({{"opened", when("2026-06-03T10:00:00Z")}});
  ASSERT_TRUE(depot.change("ticket", id, {{"stage", stage("solved")}}));
  EXPECT_TRUE(stamped(id, "solved"));
  EXPECT_TRUE(at(id, "closed").is_null());
  // Kept to show that closing a solved ticket leaves its solved time as it was.
  const Value solved = at(id, "solved");

  ASSERT_TRUE(depot.change("ticket", id, {{"stage", stage("closed")}}));
  EXPECT_TRUE(stamped(id, "closed"));
  EXPECT_EQ(at(id, "solved"), solved);

  ASSERT_TRUE(depot.change("ticket", id, {{"stage", stage("in_progress")}}));
  EXPECT_TRUE(at(id, "solved").is_null());
  EXPECT_TRUE(at(id, "closed").is_null());

  // Closing straight from work skips the solved stage, so this one change must stamp both times.
  ASSERT_TRUE(depot.change("ticket", id, {{"stage", stage("closed")}}));
  EXPECT_TRUE(stamped(id, "solved"));
  EXPECT_TRUE(stamped(id, "closed"));
  const Value closed = at(id, "closed");
  // Back to solved: solved is stamped again (over an old hand-set time), closed stays.
  ASSERT_TRUE(depot.change("ticket", id, {{"stage", stage("solved")}, {"solved", when("2020-01-01T00:00:00Z")}}));
  EXPECT_TRUE(stamped(id, "solved"));
  EXPECT_EQ(at(id, "closed"), closed);
  // No stage change, no stamp.
  ASSERT_TRUE(depot.change("ticket", id, {{"solved", when("2020-01-01T00:00:00Z")}}));
  EXPECT_EQ(time_at(id, "solved"), "2020-01-01T00:00:00Z");

  // A ticket inserted as closed gets both stamps at its first commit, without any later stage
  // change.
  const std::uint64_t born_closed = ticket({{"opened", when("2026-06-03T10:00:00Z")}, {"stage", stage("closed")}});
  EXPECT_TRUE(stamped(born_closed, "solved"));
  EXPECT_TRUE(stamped(born_closed, "closed"));
}

}  // namespace
}  // namespace tarnivel
