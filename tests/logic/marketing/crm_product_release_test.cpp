// CRM on the release the product ships: staff moves an opportunity through the pipeline,
// quotes it, merges a duplicate into it, and reads the forecast, the won and lost and the
// campaign results of what the pipeline holds.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::crm_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// One administration carries the whole story, so each step's figures rest on the rows made before
// it. Four opportunities are made and one is merged away, which leaves three for the reports at
// the end: one open, one won, one lost.
TEST(CrmInTheShippedRelease, AnOpportunityMovesIsQuotedMergedAndReported) {
  ShippedAdministration shop;
  // The lambda returns an id, so it can only use EXPECT_TRUE: gtest's ASSERT macros return without
  // a value and need a void function.
  auto stage = [&](const char* name, std::int64_t position, const char* probability) {
    auto made = shop.insert("staff", "pipeline_stage",
                            {{"name", name}, {"position", position}, {"probability", probability}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  // The positions fix the order in which move_stage steps on, and the ids are kept to compare the
  // opportunity's stage with. The probabilities differ so that a read shows which stage's figure
  // was taken over.
  const std::uint64_t fresh = stage("Nieuw", 1, "0.10");
  const std::uint64_t quoted = stage("Offerte", 2, "0.50");
  const std::uint64_t talks = stage("Onderhandeling", 3, "0.70");
  auto client = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Hoveniersbedrijf Groen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto campaign = shop.insert("staff", "campaign",
                              {{"code", "VJ26"}, {"name", "Voorjaar"}, {"cost", "400.00"}, {"budget", "500.00"}});
  ASSERT_TRUE(campaign) << answer_text(campaign);
  auto reason = shop.insert("staff", "lost_reason", {{"name", "Te duur"}});
  ASSERT_TRUE(reason) << answer_text(reason);
  // Every opportunity made here hangs on the same client and campaign, and that is why the
  // campaign report further down counts them all.
  auto opportunity = [&](const char* name, const char* expected, boost::json::object more = {}) {
    boost::json::object row{{"name", name},         {"kind", "opportunity"},          {"relation", id_of(client)},
                            {"expected", expected}, {"campaign", id_of(campaign)}};
    // Written after the defaults, so an entry in more replaces a default of the same name and
    // otherwise adds a column, such as close_date.
    for (auto& [key, value] : more) row[key] = value;
    auto made = shop.insert("staff", "opportunity", row);
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };

  // A new opportunity starts in the first stage, with its probability.
  const std::uint64_t garden = opportunity("Tuinaanleg", "1000.00", {{"close_date", "2027-01-15"}});
  EXPECT_EQ(shop.cell_of("opportunity", garden, "stage"), ref(fresh));
  EXPECT_TRUE(shop.cell_of("opportunity", garden, "created").is<Value::Date>());

  // Moved on without a stage: the next one; with a stage: that one. Each move is recorded.
  auto next = shop.run("staff", "move_stage", garden);
  ASSERT_TRUE(next) << answer_text(next);
  EXPECT_EQ(shop.cell_of("opportunity", garden, "stage"), ref(quoted));
  auto chosen = shop.run("staff", "move_stage", garden, {{"stage", talks}});
  ASSERT_TRUE(chosen) << answer_text(chosen);
  EXPECT_EQ(shop.cell_of("opportunity", garden, "stage"), ref(talks));
  auto seen = shop.read("staff", "opportunity", garden);
  ASSERT_TRUE(seen) << answer_text(seen);
  EXPECT_EQ(seen->at("probability"), "0.70") << answer_text(seen);
  // Counts by scanning the whole stage_change table, so records of other opportunities are skipped
  // and a record that moves to another opportunity changes both counts.
  auto changes_of = [&](std::uint64_t of) {
    std::size_t count = 0;
    for (const Row& change : shop.rows("stage_change"))
      if (cell(shop.table("stage_change").table, change, "opportunity") == ref(of)) ++count;
    return count;
  };
  // Three records for two moves: the start in the first stage is recorded as well, then the move
  // to the second and the one to the third.
  EXPECT_EQ(changes_of(garden), 3u);

  // The quote is a draft for the opportunity's relation, and the opportunity names it.
  auto quote = shop.run("staff", "make_quote", garden);
  ASSERT_TRUE(quote) << answer_text(quote);
  const Value made_quote = shop.cell_of("opportunity", garden, "quote");
  // Must hold before the next line, which takes the id out of the value as a reference.
  ASSERT_TRUE(made_quote.is<Value::Reference>());
  const std::uint64_t document = made_quote.get<Value::Reference>().id;
  EXPECT_EQ(shop.choice_of("sales_document", document, "type"), "quote");
  EXPECT_EQ(shop.choice_of("sales_document", document, "state"), "draft");
  EXPECT_EQ(shop.cell_of("sales_document", document, "client"), ref(id_of(client)));
  EXPECT_EQ(shop.cell_of("sales_document", document, "opportunity"), ref(garden));

  // A duplicate merged into it: gone, its stage history now the survivor's.
  const std::uint64_t duplicate = opportunity("Tuin (dubbel)", "900.00");
  auto merged = shop.run("staff", "merge", duplicate, {{"into", garden}});
  ASSERT_TRUE(merged) << answer_text(merged);
  EXPECT_FALSE(shop.row("opportunity", duplicate));
  // The survivor's three records and the duplicate's one.
  EXPECT_EQ(changes_of(garden), 4u);
  // Amounts are held in hundredths: 100000 is 1000.00. The survivor keeps its own figure; the
  // duplicate's 900.00 neither replaces it nor is added to it.
  EXPECT_EQ(shop.cell_of("opportunity", garden, "expected"), Value(Value::Amount{100000}));

  const std::uint64_t won = opportunity("Onderhoud", "2000.00");
  auto winning = shop.run("staff", "win", won);
  ASSERT_TRUE(winning) << answer_text(winning);
  const std::uint64_t lost = opportunity("Vijver", "300.00");
  // The reason is on the row before lose runs, with no argument to the action itself; won_lost
  // groups the loss under this id.
  auto set_reason = shop.change("staff", "opportunity", lost, {{"lost_reason", id_of(reason)}});
  ASSERT_TRUE(set_reason) << answer_text(set_reason);
  auto losing = shop.run("staff", "lose", lost);
  ASSERT_TRUE(losing) << answer_text(losing);

  // Only the garden is still open with a close date in 2027. Its 1000.00 at the 0.70 of the stage
  // it was moved to weighs 700.00, in the month of 2027-01-15.
  auto forecast = shop.report("staff", "forecast", {{"from", "2027-01-01"}, {"to", "2027-12-31"}});
  ASSERT_TRUE(forecast) << answer_text(forecast);
  EXPECT_EQ(boost::json::serialize(forecast->at("rows")), R"([["2027-01",1,"1000.00","700.00"]])");

  // The range is wide because win and lose were given no date here, so the closing dates can't be
  // written into the test.
  auto won_lost = shop.report("staff", "won_lost", {{"from", "2020-01-01"}, {"to", "2099-12-31"}});
  ASSERT_TRUE(won_lost) << answer_text(won_lost);
  EXPECT_EQ(boost::json::serialize(won_lost->at("rows")),
            R"([["won",null,1,"2000.00"],["lost",)" + std::to_string(id_of(reason)) + R"(,1,"300.00"]])");

  // After the id come the opportunities, the won ones, their amount, the cost and the budget.
  // Three are counted: the garden, the won and the lost one, as the merged duplicate is gone. Only
  // the won 2000.00 is summed.
  auto results = shop.report("staff", "campaign_result", {{"campaign", id_of(campaign)}});
  ASSERT_TRUE(results) << answer_text(results);
  EXPECT_EQ(boost::json::serialize(results->at("rows")),
            "[[" + std::to_string(id_of(campaign)) + R"(,3,1,"2000.00","400.00","500.00"]])");
}

// Won amounts summed beyond the range: each report that sums them is refused on the
// column that shows the sum, never a wrapped figure.
TEST(CrmInTheShippedRelease, WonAmountsBeyondTheRangeAreTooLarge) {
  ShippedAdministration shop;
  auto campaign = shop.insert("staff", "campaign", {{"code", "GR"}, {"name", "Groot"}});
  ASSERT_TRUE(campaign) << answer_text(campaign);
  // Looked up once, as enum_value needs the table's definition to turn the word won into the
  // column's value.
  const FoundTable opportunities = shop.table("opportunity");
  // Two rows are needed: each amount can be stored by itself, and it is their sum that leaves the
  // range.
  for (const char* name : {"Een", "Twee"}) {
    auto made = shop.insert("staff", "opportunity", {{"name", name}, {"kind", "opportunity"},
                                                     {"expected", "1.00"}, {"campaign", id_of(campaign)}});
    ASSERT_TRUE(made) << answer_text(made);
    // The insert takes a modest 1.00; the large amount, the won state and the closing date are
    // then written over it in one go, without running win. The date, 2026-02-01, has to lie within
    // the range that the won_lost case asks for, or that report would have nothing to sum.
    ASSERT_EQ(shop.store_cells("opportunity", id_of(made),
                         {{"expected", Value::Amount{logic_test::kOverHalfTheRange}},
                          {"state", enum_value(opportunities.table, "state", "won")},
                          {"closed_on", Value::Date{day_from_civil(2026, 2, 1)}}}),
              "");
  }
  // The column is part of the case because the same sum is called expected in one report and
  // won_expected in the other, and the refusal names it.
  struct Case {
    const char* report;
    boost::json::object params;
    const char* column;
  };
  // With no parameters campaign_result covers all campaigns, so the one made above is included
  // without its id.
  for (const Case& c : {Case{"won_lost", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}, "expected"},
                        Case{"campaign_result", {}, "won_expected"}}) {
    auto refused = shop.report("staff", c.report, c.params);
    EXPECT_EQ(answer_text(refused), logic_test::too_large_text(c.column)) << c.report;
  }
}

}  // namespace
}  // namespace tarnivel::crm_product_release_test
