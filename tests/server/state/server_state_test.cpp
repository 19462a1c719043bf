/*
 * Checks what the server state derives or keeps: rules read from a release's client schema,
 * whether a usable account exists, and the set of open administrations. The account and
 * administration tests work on an installed database, the schema test on parsed JSON alone.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/state/server_state.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::server_state_test {
namespace {

using namespace startup_test;

Release release_with_client(std::string_view client_json) {
  Release release;
  release.client = make_json_ref(boost::json::parse(client_json));
  return release;
}

TEST(ServerStateSchemaRules, ReadFromTheClientSchema) {
  Release release = release_with_client(R"({"schema":{
    "tables":{"invoice":{"columns":{"number":{"auto":true},"relation":{"where":{"kind":"client"}}}}},
    "kinds":{"supplier":{"table":"relation","columns":{"ledger":{"where":{"group":false}}}}}}})");
  SchemaRules rules = derive_schema_rules(release);
  ASSERT_TRUE(rules.auto_columns.contains("invoice"));
  EXPECT_TRUE(rules.auto_columns.at("invoice").contains("number"));
  // This column has a condition but no "auto", so it stays out of the automatic columns.
  EXPECT_FALSE(rules.auto_columns.at("invoice").contains("relation"));
  ASSERT_TRUE(rules.reference_check);
  EXPECT_FALSE(rules.reference_check->empty());
  // Without a client schema there is still a check object, only an empty one, so it can be
  // dereferenced.
  EXPECT_TRUE(derive_schema_rules(release_with_client("null")).reference_check->empty());
}

TEST(ServerStateAccounts, OnlyAnActiveAdministratorCounts) {
  struct Case {
    bool administrator, active, counts;
  };
  const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    // Each case installs anew, so an account from an earlier case cannot affect the answer.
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
  // Opening takes the number as text, while the set is keyed by the integer; the test puts the
  // opened administration in itself.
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
