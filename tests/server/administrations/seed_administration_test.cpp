/*
 * Checks how a seed file, a JSON object of tables and their rows, becomes a new administration
 * with its answers, rows and owners. The tests write the seed into the directory of a test server,
 * let read_seed carry it out, and then look at the engines through their rows. A seed may also
 * hold rows for the server's own tables, under names that begin with \"server.\". When a seed
 * fails, no administration, access row or directory may be left behind, which the failing cases
 * verify after each attempt.
 */
#include "server/administrations/seed_administration.h"

#include <gtest/gtest.h>

#include "crypto/password_hash.h"
#include "engine/pages/page_store.h"
#include "platform/files.h"
#include "server/administrations/administration_test_support.h"
#include "server/administrations/onboarding.h"
#include "server/state/server_state.h"

namespace tarnivel::seed_administration_test {
namespace {

using administration_test::Server;
using administration_test::cell;
using administration_test::rows;

// Writes the seed under one fixed name in the server's directory, so a later call replaces the
// earlier seed. EXPECT is used because ASSERT cannot return from a function that yields a value.
std::string seed_file(const Server& server, std::string_view text) {
  const std::string path = join_path(server.dir, "seed.json");
  EXPECT_TRUE(write_file_durably(path, text));
  return path;
}

TEST(SeedAdministration, MakesTheAdministrationWithItsRows) {
  Server server;
  const std::uint64_t admin = server.account("admin@example.nl", true);
  // A second account without administrator rights, there to show further down that it gets no
  // access row.
  server.account("plain@example.nl", false);
  const std::string path = seed_file(server, R"({
      "onboarding": {"organisation": "company", "organisation.company.employees": "some"},
      "server.invitation": [],
      "settings": [{"name": "Seeded shop", "language": "en", "backup_schedule": "weekly"}],
      "relation": [{"$key": "jan", "kind": "client", "name": "Jan"}, {"kind": "employee", "name": "Els"}]
    })");
  auto seeded = read_seed(*server.state, path);
  ASSERT_TRUE(seeded) << seeded.error();
  // The name comes from the seeded settings row. The count is 1 settings row + 2 relations = 3;
  // the onboarding answers and the empty server.invitation list add nothing.
  EXPECT_EQ(seeded->name, "Seeded shop");
  EXPECT_EQ(seeded->id, 1u);
  EXPECT_EQ(seeded->rows, 3u);  // the settings row and two relations
  EXPECT_EQ(seed_line(*seeded), "seeded administration 1, Seeded shop: 3 rows");

  std::shared_ptr<Engine> engine = read_administrations(*server.state, 1);
  ASSERT_TRUE(engine);
  // Once made durable, in the page file's last checkpoint: a start after a stop replays
  // none of it.
  make_seed_durable(*server.state, *seeded);
  // Equal transaction numbers mean that the durable state of the page file has caught up with the
  // current one, so nothing is left for the log to replay.
  EXPECT_EQ(engine->store->durable_meta().tx, engine->store->current_meta().tx);
  EXPECT_EQ(administration_language(*server.state, 1), "en");
  // The seed gives the schedule as the word weekly, and it is stored as the enum value 2. The
  // backup_path is not in the seed, yet the settings row has one.
  EXPECT_EQ(cell(*engine, "settings", 1, "backup_schedule"), Value(Value::Enum{2}));
  EXPECT_EQ(cell(*engine, "settings", 1, "backup_path"), Value(Value::Text{"/copies"}));
  // Shipped: the tax office, the accountant and the bank; seeded: Jan and Els.
  EXPECT_EQ(rows(*engine, "relation").size(), 5u);
  EXPECT_EQ(boost::json::serialize(onboarding_answers(*server.state, 1)),
            R"({"organisation":"company","organisation.company.employees":"some"})");
  // Only administrators own it.
  std::vector<Row> access = rows(*server.state->server, "access");
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(cell(*server.state->server, "access", access[0].id, "account"), Value(Value::Reference{admin}));
}

TEST(SeedAdministration, ServerRowsHashTheirPasswordOnce) {
  Server server;
  auto seeded = read_seed(*server.state, seed_file(server, R"({
      "server.account": [{"email": "boss@example.nl", "password": "secret words", "administrator": true}]
    })"));
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ(seeded->rows, 1u);
  std::vector<Row> accounts = rows(*server.state->server, "account");
  ASSERT_EQ(accounts.size(), 1u);
  // The stored value must be a hash that the plain words match. Had the hash itself been hashed
  // again, check_password would fail here.
  const Value password = cell(*server.state->server, "account", accounts[0].id, "password");
  ASSERT_TRUE(password.is<Value::Password>());
  EXPECT_TRUE(check_password(password.get<Value::Password>().phc, "secret words"));
  // The seeded administrator owns the seeded administration.
  EXPECT_TRUE(server.reaches(accounts[0].id, seeded->id));
}

TEST(SeedAdministration, EmptySeedTakesTheReleasesName) {
  Server server;
  // An empty object is a valid seed: the administration is made with the release's own name and
  // counts no rows. Without any account there is nobody to own it, so the access table stays
  // empty.
  auto seeded = read_seed(*server.state, seed_file(server, "{}"));
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ(seeded->name, "Tarnivel");
  EXPECT_EQ(seeded->rows, 0u);
  EXPECT_TRUE(rows(*server.state->server, "access").empty());
}

TEST(SeedAdministration, AFailingSeedLeavesNoAdministration) {
  Server server;
  server.account("admin@example.nl", true);
  const std::string administrations = join_path(server.dir, "administrations");
  struct Case {
    const char* seed;
    const char* error;
  };
  // Each case fails for a different reason: an unknown onboarding option, an unknown column, a
  // password of 5 characters where 8 are needed, and a key that a shipped row already has. In the
  // third the relation is valid, yet it must not be written either.
  const Case cases[] = {
      {R"({"onboarding": {"organisation": "guild"}, "relation": []})",
       R"(onboarding: invalid  {"why":"organisation: no option guild"})"},
      // Checked whole before anything is written: the file's path, then the fault.
      {R"({"relation": [{"name": "Jan", "colour": "red"}]})", "seed.json: relation[0]: no column colour"},
      {R"({"relation": [{"name": "Jan"}], "server.account": [{"email": "a@example.nl", "password": "short"}]})",
       R"(seed.json: server.account[0]: invalid password {"type":"Password","why":"at least 8 characters"})"},
      {R"({"relation": [{"$key": "tax_office", "name": "Again"}]})",
       "relation: $tax_office names a row the product ships"},
  };
  // The cases share one server, so anything a failed seed left behind would also show up in the
  // checks of the next.
  for (const Case& c : cases) {
    auto seeded = read_seed(*server.state, seed_file(server, c.seed));
    ASSERT_FALSE(seeded) << c.seed;
    const std::string error = c.error;
    // The expected text cannot know the test directory, so errors that begin with the file name
    // get it put in front; the others are compared as they stand.
    EXPECT_EQ(seeded.error(), error.starts_with("seed.json: ") ? server.dir + "/" + error : error);
    EXPECT_TRUE(list_directory(administrations)->empty()) << c.seed;
    EXPECT_TRUE(server.state->administrations.snapshot().empty());
    EXPECT_TRUE(rows(*server.state->server, "administration").empty());
    EXPECT_TRUE(rows(*server.state->server, "access").empty());
    EXPECT_TRUE(rows(*server.state->server, "onboarding_answer").empty());
  }
  // Server rows stay when a later step fails; a bad server row fails first.
  auto server_rows = read_seed(*server.state, seed_file(server, R"({"server.": []})"));
  ASSERT_FALSE(server_rows);
  EXPECT_EQ(server_rows.error(), join_path(server.dir, "seed.json") + ": server.: no such table");
  auto bad_file = read_seed(*server.state, seed_file(server, R"({"relation": 5})"));
  ASSERT_FALSE(bad_file);
  EXPECT_EQ(bad_file.error(), "relation: a list of rows");
}

}  // namespace
}  // namespace tarnivel
