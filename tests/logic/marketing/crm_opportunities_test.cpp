/*
 * Runs the make_quote, move_stage and merge actions on opportunities in a fresh SalesOffice and
 * checks the rows they leave behind. Each action goes through office.run with the opportunity's id
 * and, where needed, a JSON text of arguments. A refusal comes back as an error whose body is
 * compared in full, so wording and column count too. Later steps in a test build on earlier ones,
 * and the pipeline's rules at commit also shape the outcome, such as the stage a new opportunity
 * enters.
 */
#include "logic/marketing/crm_opportunities.h"

#include <gtest/gtest.h>

#include "logic/marketing/crm_fixture.h"

namespace tarnivel::crm_test::crm_opportunities_test {
namespace {

TEST(CrmOpportunities, MakeQuoteDraftsAQuoteForTheRelation) {
  SalesOffice office;
  const std::uint64_t id = office.opportunity("Nieuwe website", "opportunity", {{"relation", ref(office.client)}});
  ASSERT_TRUE(office.run("make_quote", id));
  // A second run is allowed while the opportunity is open: it adds another quote, and the
  // opportunity's own "quote" then points to the newer one.
  ASSERT_TRUE(office.run("make_quote", id));
  const auto quotes = office.ids_where("sales_document", "opportunity", ref(id));
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(office.cell_of("opportunity", id, "quote"), ref(quotes[1]));
  EXPECT_EQ(office.choice_of("sales_document", quotes[0], "type"), "quote");
  EXPECT_EQ(office.choice_of("sales_document", quotes[0], "state"), "draft");
  EXPECT_EQ(office.cell_of("sales_document", quotes[0], "client"), ref(office.client));
  EXPECT_EQ(office.cell_of("sales_document", quotes[0], "reference"), text("Nieuwe website"));
  EXPECT_EQ(office.cell_of("sales_document", quotes[0], "date"), Value(Value::Date{office.today()}));

  // A company name alone does not make someone to quote; the action needs a relation.
  const std::uint64_t anonymous = office.opportunity("Zonder relatie", "opportunity", {{"company_name", text("Firma X")}});
  auto refused = office.run("make_quote", anonymous);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            invalid_body("relation", "an opportunity without a relation has no one to quote"));
  // Still the two quotes from before, so the refused run left no draft behind.
  EXPECT_EQ(office.rows("sales_document").size(), 2u);
}

TEST(CrmOpportunities, MoveStageGoesToTheGivenOrTheNextActiveStage) {
  SalesOffice office;
  // Lies before the current stage, so moving on must not pick it although it is active and has the
  // lowest id.
  office.stage("Tweede", 10, "0.1");
  const std::uint64_t current = office.stage("Huidig", 20, "0.2");
  // Shares position 20 with the current stage. Stages are ordered by position and then by id, so
  // this one follows it and is not skipped.
  const std::uint64_t next = office.stage("Volgend", 20, "0.3");
  const std::uint64_t last = office.stage("Laatst", 30, "0.4");
  // Position 25 falls between the next stage and the last, so the second move has to step over it:
  // from 20 straight to 30.
  const std::uint64_t inactive = office.stage("Slapend", 25, "0.5", false);
  const std::uint64_t id = office.opportunity("Website", "opportunity", {{"stage", ref(current)}});
  ASSERT_TRUE(office.run("move_stage", id));
  EXPECT_EQ(office.cell_of("opportunity", id, "stage"), ref(next)) << "equal position, higher id";
  ASSERT_TRUE(office.run("move_stage", id));
  EXPECT_EQ(office.cell_of("opportunity", id, "stage"), ref(last));
  auto refused = office.run("move_stage", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("last_stage"));

  // A stage named in the arguments may be inactive; only the automatic choice skips those. The
  // probability follows the stage here too.
  ASSERT_TRUE(office.run("move_stage", id, R"({"stage": )" + std::to_string(inactive) + "}"));
  EXPECT_EQ(office.cell_of("opportunity", id, "stage"), ref(inactive));
  EXPECT_EQ(office.cell_of("opportunity", id, "probability"), percentage("0.5"));
  const std::size_t logged = office.changes_of(id).size();
  ASSERT_TRUE(office.run("move_stage", id, R"({"stage": )" + std::to_string(inactive) + "}"));
  EXPECT_EQ(office.changes_of(id).size(), logged) << "the same stage logs nothing";

  // Arguments that must be refused: a stage given by name instead of id, and an id that no stage
  // has.
  struct Case {
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {R"({"stage": "volgend"})", invalid_body("stage", "an id")},
      {R"({"stage": 999})", invalid_body("stage", "no such stage")},
  };
  for (const Case& c : cases) {
    refused = office.run("move_stage", id, c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal);
  }

}

TEST(CrmOpportunities, MergeFillsTheSurvivorAndMovesWhatReferredToTheMerged) {
  SalesOffice office;
  // With this stage in place the survivor enters it on creation and so already has a stage date of
  // today, which the merge must not overwrite.
  office.stage("Intake", 10, "0.1");
  const std::uint64_t survivor = office.opportunity("Website", "opportunity", {{"expected", amount("0.00")}});
  // Carries a value for each case: relation and email are empty on the survivor and should be
  // taken over, while expected and stage_since are filled there and should stay.
  const std::uint64_t lead = office.opportunity("Website (dubbel)", "lead",
                                                {{"relation", ref(office.client)},
                                                 {"email", Value::Checked{"info@bakkerij.nl"}},
                                                 {"expected", amount("900.00")},
                                                 {"stage_since", day("2025-05-05")}});
  const FoundTable activities = office.table("activity");
  const std::uint64_t type = office.insert("activity_type", {{"name", text("Bellen")}});
  // Points at the lead through an AnyReference, to check that the merge also redirects references
  // whose column names no table.
  const std::uint64_t call = office.insert("activity", {{"about", any(office.table("opportunity").number, lead)},
                                                        {"type", ref(type)},
                                                        {"summary", text("Bellen")},
                                                        {"due", day("2026-02-01")},
                                                        {"assignee", ref(office.seller)}});
  (void)activities;

  struct Case {
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"{}", body(set_error_column(make_error(400, "required"), "into"))},
      {R"({"into": "Website"})", invalid_body("into", "an id")},
      {R"({"into": )" + std::to_string(lead) + "}", invalid_body("into", "another open opportunity")},
      {R"({"into": 999})", invalid_body("into", "another open opportunity")},
  };
  // All refusals use the same lead that is merged afterwards, so they must leave it in place. The
  // third case offers the lead itself as the survivor.
  for (const Case& c : cases) {
    auto refused = office.run("merge", lead, c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal) << c.arguments;
  }

  auto done = office.run("merge", lead, R"({"into": )" + std::to_string(survivor) + "}");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(done) << body(done.error());
  EXPECT_FALSE(office.row("opportunity", lead));
  EXPECT_EQ(office.cell_of("opportunity", survivor, "relation"), ref(office.client));
  EXPECT_EQ(office.cell_of("opportunity", survivor, "email"), Value(Value::Checked{"info@bakkerij.nl"}));
  EXPECT_EQ(money(office.cell_of("opportunity", survivor, "expected")), "0.00") << "a zero is a value";
  // Not the lead's 2025-05-05: the survivor's own date wins, even though the lead's is older.
  EXPECT_EQ(office.cell_of("opportunity", survivor, "stage_since"), Value(Value::Date{office.today()}));
  EXPECT_EQ(office.cell_of("activity", call, "about"), any(office.table("opportunity").number, survivor));

  // A won opportunity is no survivor.
  const std::uint64_t won = office.opportunity("Gewonnen", "opportunity",
                                               {{"state", office.choice("opportunity", "state", "won")}});
  // An open lead, so the state of the intended survivor is what causes the refusal.
  const std::uint64_t other = office.opportunity("Ander", "lead");
  auto refused = office.run("merge", other, R"({"into": )" + std::to_string(won) + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("into", "another open opportunity"));
}

}  // namespace
}  // namespace tarnivel::crm_test
