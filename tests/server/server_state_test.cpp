/*
 * Checks what the server derives from a release's client document, and the accounts and
 * administrations its state holds. The first two tests need no server directory: they parse a
 * small JSON document into a Release and look at the derived language or rules. The others lay out
 * and open an installed directory of their own, then change the state and ask it again.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/server_state.h"
#include "startup_test_support.h"

namespace tarnivel {
namespace {

using namespace startup_test;

Release release_with_client(std::string_view client_json) {
  Release release;
  release.client = make_json_ref(boost::json::parse(client_json));
  return release;
}

TEST(ServerStateDefaultLanguage, FirstTextOfTheLanguagesOrDutch) {
  struct Case {
    const char* client;
    const char* language;
  };
  // The first entry that is a string wins, so the 3 is skipped and "de" chosen. A missing level,
  // an empty list, a list that is really a string, or a null client all end in "nl" without an
  // error.
  const Case cases[] = {
      {R"({"schema":{"app":{"languages":["en","nl"]}}})", "en"},
      {R"({"schema":{"app":{"languages":[3,"de"]}}})", "de"},
      {R"({"schema":{"app":{"languages":[]}}})", "nl"},
      {R"({"schema":{"app":{}}})", "nl"},
      {R"({"schema":{}})", "nl"},
      {R"({"schema":{"app":{"languages":"en"}}})", "nl"},
      {"null", "nl"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_language(release_with_client(c.client)), c.language) << c.client;
}

TEST(ServerStateSchemaRules, AutoColumnsAndReferenceConditions) {
  Release release = release_with_client(R"({"schema":{
    "tables":{
      "invoice":{"columns":{"number":{"auto":true},"relation":{"where":{"kind":"client","active":true}},
                            "total":{"auto":"yes"},"odd":{"where":[1]}}},
      "broken":{"columns":[]}},
    "kinds":{
      "supplier":{"table":"relation","columns":{"ledger":{"where":{"group":false}}}},
      "client":{"table":"relation","columns":{"ledger":{"where":{"group":true}}}},
      "loose":{"columns":{"x":{"where":{"a":1}}}}}}})");
  // The malformed parts of the document must be passed over quietly: "auto" counts when it is true
  // and not when it is "yes", a "where" must be an object, "broken" has an array for columns, and
  // "loose" names no table. That leaves one auto column and two sets of conditions. Conditions
  // keep the document's order, so "kind" comes before "active".
  SchemaRules rules = derive_schema_rules(release);
  EXPECT_EQ(rules.auto_columns, (std::set<SchemaRules::ColumnName>{{"invoice", "number"}}));
  ASSERT_EQ(rules.reference_conditions.size(), 2u);
  const auto& relation = rules.reference_conditions.at({"invoice", "relation"});
  ASSERT_EQ(relation.size(), 2u);
  EXPECT_EQ(relation[0].first, "kind");
  EXPECT_EQ(*relation[0].second, boost::json::value("client"));
  EXPECT_EQ(relation[1].first, "active");
  // A later kind of the same table replaces the earlier one's conditions.
  const auto& ledger = rules.reference_conditions.at({"relation", "ledger"});
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(*ledger[0].second, boost::json::value(true));
}

TEST(ServerStateAccounts, OnlyAnActiveAdministratorCounts) {
  struct Case {
    bool administrator, active, counts;
  };
  const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    // Every case opens a fresh state, since an account added by an earlier case would otherwise
    // still be there.
    const std::string dir = make_test_dir("accounts");
    lay_out_installed(dir);
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->has_accounts());
    add_account(*state->server, "a@example.nl", c.administrator, c.active);
    EXPECT_EQ(state->has_accounts(), c.counts) << c.administrator << c.active;
  }
}

TEST(ServerStateAdministrations, LookUpAndReplace) {
  const std::string dir = make_test_dir("adms");
  lay_out_installed(dir);
  auto state = open_installed(dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(read_administrations(*state, 7), nullptr);
  auto one = open_administration(*state, "7");
  ASSERT_TRUE(one);
  // The lookup must give back the very object inserted, hence the pointer comparison. After the
  // removal the number is unknown again, although this test still holds the administration.
  state->administrations.insert(7, *one);
  EXPECT_EQ(read_administrations(*state, 7), *one);
  auto snapshot = state->administrations.snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].first, 7u);
  state->administrations.remove(7);
  EXPECT_EQ(read_administrations(*state, 7), nullptr);
}

}  // namespace
}  // namespace tarnivel
