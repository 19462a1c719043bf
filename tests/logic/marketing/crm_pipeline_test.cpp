/*
 * Checks what the CRM module adds to opportunities and activities when a transaction commits: a
 * stage, dates, a probability, stage history and follow-up activities. The tests write rows
 * directly or run an action, then read the derived cells back, so both routes are covered. Derived
 * values fill what the writer left out, and several cases show a written value being kept. State
 * carries over from step to step, which makes the order of writes and the counts of rows part of
 * each test.
 */
#include "logic/marketing/crm_pipeline.h"

#include <gtest/gtest.h>

#include "logic/marketing/crm_fixture.h"

namespace tarnivel::crm_test::crm_pipeline_test {
namespace {

TEST(CrmPipeline, ANewOpportunityEntersTheFirstActiveStage) {
  // The cases switch stages off step by step: with all active the first at position 10 wins,
  // without it the other at position 10, and with none active the opportunity stays without a
  // stage.
  struct Case {
    bool fifth_active;
    bool any_active;
    int expected;  // 0: the fifth stage, 1: the seventh, -1: none
  } cases[] = {{true, true, 0}, {false, true, 1}, {false, false, -1}};
  for (const Case& c : cases) {
    SalesOffice office;
    // Inserted first but at position 20, so it would be chosen only if the lowest id counted
    // before the position.
    const std::uint64_t later = office.stage("Offerte", 20, "0.5", c.any_active);
    const std::uint64_t fifth = office.stage("Intake", 10, "0.1", c.fifth_active && c.any_active);
    // Has the same position as Intake and a higher id, so it is chosen only when Intake is
    // inactive.
    const std::uint64_t seventh = office.stage("Kennismaking", 10, "0.2", c.any_active);
    (void)later;
    const std::uint64_t id = office.opportunity("Nieuwe website");
    EXPECT_EQ(office.cell_of("opportunity", id, "created"), Value(Value::Date{office.today()}));
    // Having no active stage is no error: the opportunity is stored, with neither a stage nor a
    // history row.
    if (c.expected < 0) {
      EXPECT_TRUE(office.cell_of("opportunity", id, "stage").is_null());
      EXPECT_TRUE(office.changes_of(id).empty());
      continue;
    }
    const std::uint64_t stage = c.expected == 0 ? fifth : seventh;
    EXPECT_EQ(office.cell_of("opportunity", id, "stage"), ref(stage));
    EXPECT_EQ(office.cell_of("opportunity", id, "stage_since"), Value(Value::Date{office.today()}));
    EXPECT_EQ(office.cell_of("opportunity", id, "probability"), percentage(c.expected == 0 ? "0.1" : "0.2"));
    // Exactly one history row, from nothing to the chosen stage.
    EXPECT_EQ(office.changes_of(id), (std::vector<std::pair<Value, Value>>{{Value(), ref(stage)}}));
  }
}

TEST(CrmPipeline, StageMovesSetTheDateProbabilityAndHistory) {
  SalesOffice office;
  const std::uint64_t intake = office.stage("Intake", 10, "0.1");
  const std::uint64_t quote = office.stage("Offerte", 20, "0.5");
  const std::uint64_t lead = office.opportunity("Lead", "lead");
  EXPECT_TRUE(office.cell_of("opportunity", lead, "stage").is_null()) << "a lead gets no stage";
  // Turning the lead into an opportunity makes it enter the pipeline, just as a newly written
  // opportunity does, with one history row.
  ASSERT_TRUE(office.run("convert_lead", lead));
  EXPECT_EQ(office.cell_of("opportunity", lead, "stage"), ref(intake));
  EXPECT_EQ(office.changes_of(lead).size(), 1u);

  // A write of stage and probability together keeps the written probability.
  ASSERT_TRUE(office.change("opportunity", lead, {{"stage", ref(quote)}, {"probability", percentage("0.7")}}));
  EXPECT_EQ(office.cell_of("opportunity", lead, "probability"), percentage("0.7"));
  // The stage change is logged although its probability was written by hand.
  EXPECT_EQ(office.changes_of(lead).back(), std::make_pair(ref(intake), ref(quote)));
  // A write of the probability alone derives nothing.
  ASSERT_TRUE(office.change("opportunity", lead, {{"probability", percentage("0.6")}}));
  EXPECT_EQ(office.cell_of("opportunity", lead, "probability"), percentage("0.6"));
  EXPECT_EQ(office.changes_of(lead).size(), 2u);

  // An import sets the stage but logs nothing; a transaction with its own row gets no second.
  TransactionContext import = system_context();
  import.origin = Origin::Import;
  // The derived 0.5 comes from the Offerte stage, so an import skips the history but not the other
  // derived cells.
  const std::uint64_t imported = office.opportunity("Import", "opportunity", {{"stage", ref(quote)}}, import);
  EXPECT_EQ(office.cell_of("opportunity", imported, "probability"), percentage("0.5"));
  EXPECT_TRUE(office.changes_of(imported).empty());
  const FoundTable opportunities = office.table("opportunity");
  const FoundTable changes = office.table("stage_change");
  // Both rows go into one transaction, because the module must find the test's history row at
  // commit to leave out its own.
  auto w = office.write();
  const std::uint64_t own = add_row(w, opportunities.number,
                                    make_row(opportunities.table, {{"name", text("Eigen")},
                                                                   {"kind", office.choice("opportunity", "kind", "opportunity")},
                                                                   {"stage", ref(quote)}}));
  add_row(w, changes.number, make_row(changes.table, {{"opportunity", ref(own)}, {"date", day("2026-01-05")},
                                                      {"to", ref(quote)}, {"by", ref(office.seller)}}));
  ASSERT_TRUE(office.commit_answer(std::move(w)));
  EXPECT_EQ(office.changes_of(own).size(), 1u);
}

TEST(CrmPipeline, ClosingAndReopening) {
  SalesOffice office;
  const std::uint64_t intake = office.stage("Intake", 10, "0.1");
  const std::uint64_t reason = office.insert("lost_reason", {{"name", text("Te duur")}, {"active", yes()}});
  // The closing date is filled while the opportunity is still open, so that winning it finds a
  // value to keep.
  const std::uint64_t id = office.opportunity("Website", "opportunity", {{"closed_on", day("2026-01-02")}});
  ASSERT_TRUE(office.run("win", id));
  EXPECT_EQ(office.cell_of("opportunity", id, "probability"), percentage("1"));
  EXPECT_EQ(office.cell_of("opportunity", id, "closed_on"), day("2026-01-02")) << "a filled date is kept";
  // Written directly, since the "lose" action starts from open and this opportunity is already
  // won.
  ASSERT_TRUE(office.change("opportunity", id, {{"state", office.choice("opportunity", "state", "lost")},
                                                {"lost_reason", ref(reason)}}));
  // Closing sets the probability both ways: 1 for won and 0 for lost, whatever the stage says.
  EXPECT_EQ(office.cell_of("opportunity", id, "probability"), percentage("0"));
  ASSERT_TRUE(office.change("opportunity", id, {{"state", office.choice("opportunity", "state", "won")}}));
  EXPECT_EQ(office.cell_of("opportunity", id, "lost_reason"), ref(reason)) << "lost to won keeps the reason";
  // Reopening clears the closing date, even the one given by hand, and the lost reason. The
  // probability falls back to the 0.1 of the stage, which closing had left unchanged.
  ASSERT_TRUE(office.run("reopen_opportunity", id));
  EXPECT_TRUE(office.cell_of("opportunity", id, "closed_on").is_null());
  EXPECT_TRUE(office.cell_of("opportunity", id, "lost_reason").is_null());
  EXPECT_EQ(office.cell_of("opportunity", id, "probability"), percentage("0.1"));
  EXPECT_EQ(office.cell_of("opportunity", id, "stage"), ref(intake));

  // Inserted as won without passing through open, so the closing rules must apply to a new row as
  // well as to a changed one.
  const std::uint64_t born_won = office.opportunity("Direct", "opportunity",
                                                    {{"state", office.choice("opportunity", "state", "won")}});
  EXPECT_EQ(office.cell_of("opportunity", born_won, "closed_on"), Value(Value::Date{office.today()}));
  EXPECT_EQ(office.cell_of("opportunity", born_won, "probability"), percentage("1"));
}

TEST(CrmPipeline, ADoneActivityIsStampedAndChainsItsFollowUp) {
  SalesOffice office;
  // Has to exist before the type that names it as next. It has a delay of one month and no next
  // type of its own, so the chain ends here.
  const std::uint64_t offer = office.insert("activity_type", {{"name", text("Offerte nabellen")},
                                                             {"default_delay", Value::Span{SpanData{1, TimeUnit::Month}}}});
  const std::uint64_t call = office.insert("activity_type", {{"name", text("Eerste gesprek")}, {"next", ref(offer)}});
  const std::uint64_t last = office.insert("activity_type", {{"name", text("Afronden")}});
  const std::uint64_t id = office.opportunity("Website");
  const Value about = any(office.table("opportunity").number, id);
  // Writes an activity in the given state in its own transaction and returns its id. The fixed due
  // date and summary differ from what a follow-up should get, so values copied from the finished
  // activity would show.
  const auto activity = [&](std::uint64_t type, std::string_view state, Cells more = {}) {
    std::vector<std::pair<std::string_view, Value>> cells{{"about", about},
                                                          {"type", ref(type)},
                                                          {"summary", text("Bellen")},
                                                          {"due", day("2026-01-31")},
                                                          {"assignee", ref(office.seller)},
                                                          {"state", office.choice("activity", "state", state)}};
    for (const auto& c : more) cells.push_back(c);
    const FoundTable t = office.table("activity");
    auto w = office.write();
    const std::uint64_t added = add_row(w, t.number, make_row(t.table, cells));
    EXPECT_TRUE(office.commit_answer(std::move(w)));
    return added;
  };

  const std::uint64_t planned = activity(call, "planned");
  // A planned activity chains nothing yet; the follow-up waits until it is done.
  EXPECT_EQ(office.rows("activity").size(), 1u);
  ASSERT_TRUE(office.run("complete_activity", planned));
  EXPECT_TRUE(office.cell_of("activity", planned, "done_on").is<Value::Timestamp>());
  auto follow_ups = office.ids_where("activity", "type", ref(offer));
  ASSERT_EQ(follow_ups.size(), 1u);
  // The summary is the name of the follow-up's type, not the "Bellen" of the activity just
  // completed.
  EXPECT_EQ(office.cell_of("activity", follow_ups[0], "summary"), text("Offerte nabellen"));
  EXPECT_EQ(office.cell_of("activity", follow_ups[0], "about"), about);
  EXPECT_EQ(office.cell_of("activity", follow_ups[0], "assignee"), ref(office.seller));
  // One month counted from today, the day of completion, and not from the completed activity's due
  // date of 2026-01-31.
  EXPECT_EQ(office.cell_of("activity", follow_ups[0], "due"),
            Value(Value::Date{add_to_date(office.today(), 1, TimeUnit::Month)}));
  EXPECT_EQ(office.choice_of("activity", follow_ups[0], "state"), "planned");

  // Inserted done: stamped (a given stamp kept) and chained in the same commit; a type
  // without a next one, or a follow-up without a delay, is due today.
  const Value stamp = Value::Timestamp{1'700'000'000'000'000};
  const std::uint64_t done = activity(offer, "done", {{"done_on", stamp}});
  EXPECT_EQ(office.cell_of("activity", done, "done_on"), stamp);
  // The planned call, its follow-up and this done offer make three.
  EXPECT_EQ(office.rows("activity").size(), 3u) << "the offer type chains to nothing";
  activity(call, "done");
  follow_ups = office.ids_where("activity", "type", ref(offer));
  // The earlier follow-up, the activity inserted as done and the follow-up just chained; the call
  // itself is of another type.
  ASSERT_EQ(follow_ups.size(), 3u) << "the done one of that type, and two follow-ups";
  const std::uint64_t lone = activity(last, "done");
  // The new activity is still the last row, so its type, which has no next, added nothing after
  // it.
  EXPECT_EQ(office.rows("activity").back().id, lone);
}

}  // namespace
}  // namespace tarnivel::crm_test
