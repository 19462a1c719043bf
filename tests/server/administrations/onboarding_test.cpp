/*
 * Runs onboarding at two levels: put_onboarding against an administration on a test server, and
 * the functions beneath it on small hand-written question trees. Answers select domains, settings
 * assignments and shipped rows; what is left unselected among the domains onboarding controls
 * becomes hidden. The results live in two stores, the answers in the server's table and the hidden
 * domains, settings and shipped rows in the administration's engine, so the refusal test compares
 * both. Applying answers again replaces them and the hidden domains, but rows once shipped stay.
 */
#include "server/administrations/onboarding.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/client_schema.h"
#include "release/shipped_rows.h"
#include "server/administrations/administration_test_support.h"
#include "engine/db/transactions.h"
#include "server/administrations/administrations.h"
#include "server/state/server_state.h"

namespace tarnivel::onboarding_test {
namespace {

using administration_test::Answer;
using administration_test::Server;
using administration_test::cell;
using administration_test::rows;

// Parsing throws on malformed text and as_object on any other JSON value, so a mistyped literal
// fails the test that holds it.
boost::json::object object_of(std::string_view text) { return boost::json::parse(text).as_object(); }

// An administration owned by `owner`, with an accountant beside it.
struct Onboarded : Server {
  Onboarded() {
    owner = account("owner@example.nl", true);
    accountant = account("accountant@example.nl", false);
    auto made = create_administration(*state, "Shop", "nl", {owner});
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // creation throws with the rendered refusal as its message.
    if (!made) throw std::runtime_error(render_error_body(made.error()));
    engine = made->engine;
    // The accountant's access is written as a row, with role 1, since create_administration gives
    // access just to the owners it is passed. Reference 1 holds because this is the first
    // administration on a fresh server.
    administration_test::insert_row(*state->server, "access",
                             {{"account", Value::Reference{accountant}},
                              {"administration", Value::Reference{1}},
                              {"role", Value::Enum{1}}});
  }
  // The engine handle is released before the Server base is torn down.
  ~Onboarded() { engine.reset(); }

  std::vector<std::string> hidden() { return read_hidden_domains(*engine); }
  std::size_t shipped() { return rows(*engine, "shipped").size(); }

  Answer put(std::string body) {
    // The caller is put together by hand, with the roles the release expands "owner" into, so no
    // session or route takes part. That is also why the 200 is filled in below and not read from a
    // response.
    TransactionContext caller;
    caller.account = owner;
    caller.roles = expand_roles(state->release, "owner");
    auto answer = put_onboarding(*state, *engine, 1, caller, body);
    if (!answer) return {answer.error().status, render_error_body(answer.error())};
    return {200, *answer};
  }
  std::string get() { return get_onboarding(*state, 1); }

  std::uint64_t owner = 0;
  std::uint64_t accountant = 0;
  std::shared_ptr<Engine> engine;
};

TEST(OnboardingApply, AnswersEchoedAndDomainsHiddenInSchemaOrder) {
  Onboarded adm;
  EXPECT_EQ(adm.shipped(), 2u);
  // The follow-up question stands before the one that leads to it, so the order of members in the
  // body must not matter. The answer echoes them in this order, while the stored answers read back
  // further down start with "organisation".
  Answer put = adm.put(R"({"organisation.company.employees": "none", "organisation": "company"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body,
            R"({"answers":{"organisation.company.employees":"none","organisation":"company"},"hidden":["documents"]})");
  EXPECT_EQ(adm.hidden(), (std::vector<std::string>{"documents"}));
  // The accountant comes with bookkeeping; the bank only with employees.
  EXPECT_EQ(adm.shipped(), 3u);
  // Of the three shipped rows two are relations, the tax office and the accountant; the third is
  // the base settings row, which merged into settings.
  EXPECT_EQ(rows(*adm.engine, "relation").size(), 2u);

  // Stored answers come back by question.
  EXPECT_EQ(adm.get(), R"({"answers":{"organisation":"company","organisation.company.employees":"none"}})");

  // Applied again: the answers are replaced as a whole, more rows may come, none go.
  put = adm.put(R"({"organisation": "company", "organisation.company.employees": "some"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, R"({"answers":{"organisation":"company","organisation.company.employees":"some"},"hidden":[]})");
  EXPECT_TRUE(adm.hidden().empty());
  EXPECT_EQ(adm.shipped(), 4u);

  // An empty body stores no answers: every domain onboarding controls is hidden.
  put = adm.put("");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, R"({"answers":{},"hidden":["bookkeeping","documents"]})");
  EXPECT_EQ(adm.get(), R"({"answers":{}})");
  // The count stays at 4 although no answer selects the accountant or the bank any more: shipping
  // adds rows and does not take them back.
  EXPECT_EQ(adm.shipped(), 4u);
}

TEST(OnboardingApply, SetAssignmentsResolveShippedKeys) {
  Onboarded adm;
  Answer put = adm.put(R"({"organisation": "sole"})");
  ASSERT_EQ(put.status, 200) << put.body;
  const std::uint64_t tax_office = 1;
  // A Reference column takes the shipped row's id; a Text column keeps the text itself.
  EXPECT_EQ(cell(*adm.engine, "settings", 1, "main_supplier"), Value(Value::Reference{tax_office}));
  // The option sets both columns from the same kind of "@" text. The column's type decides whether
  // it is looked up as a shipped key, so the name "Shop" is replaced by the literal "@tax_office".
  EXPECT_EQ(cell(*adm.engine, "settings", 1, "name"), Value(Value::Text{"@tax_office"}));
}

TEST(OnboardingApply, RefusalsWriteNothing) {
  Onboarded adm;
  // Valid answers are stored first, so that a refusal which wrote something would have answers,
  // hidden domains and shipped rows to disturb.
  ASSERT_EQ(adm.put(R"({"organisation": "company"})").status, 200);
  const std::vector<std::string> hidden_before = adm.hidden();
  const std::string answers_before = adm.get();
  const std::size_t shipped_before = adm.shipped();
  const Value path_before = cell(*adm.engine, "settings", 1, "backup_path");

  struct Case {
    std::string body;
    std::uint16_t status;
    std::string answer;
  };
  // A question exists only under the option that leads to it: organisation.company.employees is
  // known for "company", but with "sole" it is refused like an unknown one. The last two bodies
  // pick valid options whose "set" cannot be applied, one for a target without a dot and one for a
  // key that no shipped row has.
  const Case cases[] = {
      {R"({"organisation": "sole", "organisation.employer.legal_form": "company"})", 400,
       R"({"code":"invalid","params":{"why":"no question organisation.employer.legal_form"},"column":null})"},
      {R"({"organisation": "sole", "organisation.company.employees": "none"})", 400,
       R"({"code":"invalid","params":{"why":"no question organisation.company.employees"},"column":null})"},
      {R"({"organisation": 1})", 400, R"({"code":"invalid","params":{"why":"organisation: an option"},"column":null})"},
      {R"({"organisation": "cooperative"})", 400,
       R"({"code":"invalid","params":{"why":"organisation: no option cooperative"},"column":null})"},
      {"[1]", 400, R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})"},
      {R"({"organisation": "broken"})", 400, R"({"code":"invalid","params":{"why":"set nodot"},"column":null})"},
      {R"({"organisation": "unknown_row"})", 400,
       R"({"code":"invalid","params":{"why":"set settings.main_supplier: no shipped row @nobody"},"column":null})"},
  };
  for (const Case& c : cases) {
    Answer answer = adm.put(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // A value the column refuses, after the hidden domains and the shipped rows of the
  // new answers were already prepared: still nothing is written.
  Answer bad = adm.put(R"({"organisation": "bad_value"})");
  EXPECT_EQ(bad.status, 400) << bad.body;
  // Only the column is compared: this refusal comes from the column's own check, and its name
  // shows which assignment failed.
  EXPECT_EQ(boost::json::parse(bad.body).at("column"), "backup_schedule");

  // The answers and the hidden domains sit in different stores, so both are compared: a refusal
  // must not leave one changed and the other as it was.
  EXPECT_EQ(adm.hidden(), hidden_before);
  EXPECT_EQ(adm.get(), answers_before);
  EXPECT_EQ(adm.shipped(), shipped_before);
  EXPECT_EQ(cell(*adm.engine, "settings", 1, "backup_path"), path_before);
}

TEST(OnboardingDomains, BringsAlwaysAndUnknownNames) {
  boost::json::object document = administration_test::test_release_document();
  boost::json::object& client = document["client"].as_object();
  client["headers"] = boost::json::parse(R"({
    "administration": {"from": "base", "always": true, "brings": ["documents"]},
    "relations": {"from": "base"}, "bookkeeping": {"from": "domain"}, "documents": {"from": "domain"}
  })");
  const Release release = administration_test::release_of(document);

  OnboardingChoice choice;
  // With no answers nothing is chosen, so both controlled domains, "bookkeeping" and "documents",
  // would be hidden were it not for what "administration" brings.
  ASSERT_TRUE(evaluate_onboarding(*release.onboarding, "", object_of("{}"), choice));
  // "documents" is controlled, but the always-on administration brings it.
  EXPECT_EQ(hidden_domains_of(release, choice), (std::vector<std::string>{"bookkeeping"}));

  // A chosen name without a header is passed over: it neither fails nor changes what is hidden.
  choice.chosen.insert("no_such_domain");
  EXPECT_EQ(hidden_domains_of(release, choice), (std::vector<std::string>{"bookkeeping"}));

  // The starting list: always-on and uncontrolled domains in order, then the chosen.
  std::vector<std::pair<std::string, boost::json::object>> domains = {
      {"ledger", object_of(R"({"from": "base"})")},
      {"staff", object_of(R"({"from": "base"})")},
      {"dossier", object_of(R"({"from": "domain", "always": true})")},
      {"hr", object_of(R"({"from": "domain"})")},
      {"shop", object_of(R"({"from": "domain", "always": "true"})")},
  };
  // "ledger" is in as a base domain outside the controlled set and "dossier" by its boolean
  // "always"; "staff" is controlled and not chosen, so it is out. "shop" is out too: it comes from
  // "domain", and its "always" is the string "true", which does not count. "hr" follows last, as
  // chosen.
  EXPECT_EQ(initial_domains({"hr"}, domains, {"staff", "hr"}), (std::vector<std::string>{"ledger", "dossier", "hr"}));
}

TEST(OnboardingDomains, GivenEffectsApplyWithoutAskingAnything) {
  const boost::json::value tree = boost::json::parse(R"({
    "organisation": {"options": {"sole": {}, "employer": {"domains": ["payroll"]}}},
    "visits": {"options": {"no": {}, "yes": {"domains": ["trips"], "set": {"settings.a": 1},
      "given": {"organisation": {"employer": {"domains": ["expenses", "fleet"], "set": {"settings.b": 2}}},
                "nobody": {"x": {"domains": ["never"]}}}}}}
  })");
  OnboardingChoice choice;
  ASSERT_TRUE(evaluate_onboarding(tree, "", object_of(R"({"visits": "yes", "organisation": "employer"})"), choice));
  // "employer" gives payroll and "yes" gives trips. The "given" part of "yes" matches the answer
  // "employer" and adds expenses and fleet.
  EXPECT_EQ(choice.chosen, (std::set<std::string, std::less<>>{"expenses", "fleet", "payroll", "trips"}));
  ASSERT_EQ(choice.assignments.size(), 2u);
  // The order is part of the result: the option's own "set" comes before the one from its "given"
  // part.
  EXPECT_EQ(choice.assignments[0].first, "settings.a");
  EXPECT_EQ(choice.assignments[1].first, "settings.b");
  // Naming a question under "given" does not make it one that is asked, so an answer to "nobody"
  // would not become valid through it.
  EXPECT_FALSE(choice.asked.contains("nobody"));

  OnboardingChoice sole;
  ASSERT_TRUE(evaluate_onboarding(tree, "", object_of(R"({"visits": "yes", "organisation": "sole"})"), sole));
  // With "sole" the "given" entry for "employer" does not match, so its domains are left out and
  // "trips" remains.
  EXPECT_EQ(sole.chosen, (std::set<std::string, std::less<>>{"trips"}));

  std::set<std::string, std::less<>> controlled;
  onboarding_domains(tree, controlled);
  // The controlled set is gathered from the whole tree regardless of answers, so it includes
  // "never", which stands under a question that is not asked.
  EXPECT_EQ(controlled, (std::set<std::string, std::less<>>{"expenses", "fleet", "never", "payroll", "trips"}));
}

TEST(OnboardingShipping, SingleRowInsertShipsWhatWaited) {
  Server server;
  const std::uint64_t owner = server.account("owner@example.nl", true);
  auto made = create_administration(*server.state, "Shop", "nl", {owner});
  ASSERT_TRUE(made);
  ASSERT_EQ(rows(*made->engine, "shipped").size(), 2u);
  // Without stored answers only the rows without selectors count: nothing new.
  ship_rows_after_single_insert(*server.state, *made->engine, made->id);
  EXPECT_EQ(rows(*made->engine, "shipped").size(), 2u);
  // With answers stored (here written straight into the server's table), the rows they
  // and the visible domains select come.
  for (const auto& [question, option] : {std::pair{"organisation", "company"},
                                         std::pair{"organisation.company.employees", "some"}})
    administration_test::insert_row(*server.state->server, "onboarding_answer",
                                    {{"administration", Value::Reference{made->id}},
                                     {"question", Value::Text{question}},
                                     {"option", Value::Text{option}}});
  // The call is the same as before; the answers are read from the server's table each time, so the
  // new rows alone raise the count from 2 to 4.
  ship_rows_after_single_insert(*server.state, *made->engine, made->id);
  EXPECT_EQ(rows(*made->engine, "shipped").size(), 4u);  // the accountant and the bank
  made->engine.reset();
}

TEST(OnboardingReaders, LanguageAndAnswersFallBack) {
  Onboarded adm;
  EXPECT_EQ(administration_language(*adm.state, 1), "nl");
  EXPECT_EQ(administration_language(*adm.state, 99), "nl");  // the release's first language
  // An id without an administration reads as having no answers instead of failing, so callers need
  // not check for it first.
  EXPECT_TRUE(onboarding_answers(*adm.state, 99).empty());
}

}  // namespace
}  // namespace tarnivel
