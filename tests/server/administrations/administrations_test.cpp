/*
 * Creates administrations through post_administration, which takes a signed-in caller and a JSON
 * body, and through create_administration, which takes the values directly, and then checks what
 * is left behind. A creation touches three places: the server's administration and access rows, a
 * directory under "administrations", and the new engine with its settings and shipped rows. The
 * tests read these back after successes and after refusals, since a failed creation must leave
 * none of them. Leftover directories, names already held and a caller who lost its rights after
 * signing in are covered too. The last test needs no server and checks how single tables are
 * picked from a list.
 */
#include "server/administrations/administrations.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "server/administrations/administration_test_support.h"
#include "server/administrations/onboarding.h"
#include "server/accounts/session_auth.h"
#include "server/state/account_rows.h"
#include "server/state/server_cells.h"
#include "server/state/server_state.h"

namespace tarnivel::administrations_test {
namespace {

using administration_test::Answer;
using administration_test::Server;
using administration_test::cell;
using administration_test::rows;

// An account of its own for each call, with the flag, signed in: the caller.
SessionContext caller_of(Server& server, bool administrator) {
  // The counter lives as long as the process, so addresses run on as caller1, caller2 and so forth
  // across tests, and one Server can be given several callers without two accounts sharing an
  // address.
  static int callers = 0;
  const std::string bearer =
      server.session(server.account("caller" + std::to_string(++callers) + "@example.nl", administrator));
  // authenticate_session gets the whole "Bearer ..." value, not the bare token. A refused session
  // makes value() throw, so a broken set-up stops the test here instead of looking like a refused
  // creation.
  return authenticate_session(*server.state, &bearer).value();
}

// Folds both outcomes into one Answer. The 201 is filled in here, because post_administration
// returns just a body on success; a refusal brings its own status. Each call signs in a new
// account, so the caller is never the owner named in the body.
Answer post(Server& server, std::string body, bool administrator = true) {
  auto made = post_administration(*server.state, caller_of(server, administrator), body);
  if (!made) return {made.error().status, render_error_body(made.error())};
  return {201, *made};
}


TEST(AdministrationsCreate, PostAnswersAndWritesEverything) {
  Server server;
  const std::uint64_t admin = server.account("admin@example.nl", true);
  const std::uint64_t owner = server.account("owner@example.nl", false);

  // The padding is there on purpose: the name and the language are trimmed before they are checked
  // and stored, so " en " becomes "en", and the unknown member "other" is ignored rather than
  // refused.
  Answer made = post(server, R"({"name": "  Bakkerij Jansen ", "owner": )" + std::to_string(owner) +
                                 R"(, "language": " en ", "other": 1})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body, R"({"id":1,"name":"Bakkerij Jansen","language":"en"})");

  std::shared_ptr<Engine> engine = read_administrations(*server.state, 1);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(path_exists(join_path(join_path(server.dir, "administrations"), "1")));
  // The settings row carries the name and the language; the shipped base settings
  // merged into it in the administration's language.
  EXPECT_EQ(cell(*engine, "settings", 1, "name"), Value(Value::Text{"Bakkerij Jansen"}));
  // Value comparison includes the kind: the language is held as Checked and the name as Text, so
  // an equal string of the other kind would not match.
  EXPECT_EQ(cell(*engine, "settings", 1, "language"), Value(Value::Checked{"en"}));
  EXPECT_EQ(cell(*engine, "settings", 1, "backup_path"), Value(Value::Text{"/copies"}));
  // Only the rows without selectors are shipped to a new administration.
  EXPECT_EQ(rows(*engine, "shipped").size(), 2u);
  ASSERT_EQ(rows(*engine, "relation").size(), 1u);
  EXPECT_EQ(cell(*engine, "relation", 1, "name"), Value(Value::Text{"Belastingdienst"}));

  // One access row although two people were involved: it belongs to the owner in the body, with
  // role 0, and the administrator who made the request gets none.
  std::vector<Row> access = rows(*server.state->server, "access");
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(cell(*server.state->server, "access", access[0].id, "account"), Value(Value::Reference{owner}));
  EXPECT_EQ(cell(*server.state->server, "access", access[0].id, "role"), Value(Value::Enum{0}));
  EXPECT_EQ(administration_language(*server.state, 1), "en");

  // The owner reaches it at once; the creating administrator does not.
  EXPECT_TRUE(server.reaches(owner, 1));
  EXPECT_FALSE(server.reaches(admin, 1));

  // A restart ships nothing new.
  engine.reset();
  server.open(administration_test::test_release_document());
  engine = read_administrations(*server.state, 1);
  ASSERT_TRUE(engine);
  // The shipping step is called directly with stdout captured, so a silent run and an unchanged
  // count of two together show that it found nothing to do.
  testing::internal::CaptureStdout();
  ship_rows_at_open(*server.state, *engine, 1, "Bakkerij Jansen");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(rows(*engine, "shipped").size(), 2u);

  // The next administration takes the next id and directory.
  Answer second = post(server, R"({"name": "B", "owner": )" + std::to_string(owner) + R"(, "language": "nl"})");
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.body, R"({"id":2,"name":"B","language":"nl"})");
  // The same shipped base settings row gives "/kopie" here and "/copies" in the first
  // administration, because its value is picked by the administration's language.
  EXPECT_EQ(cell(*read_administrations(*server.state, 2), "settings", 1, "backup_path"),
            Value(Value::Text{"/kopie"}));
}

// Several bodies break more than one rule, and the answer shows which check comes first. The empty
// body of a non-administrator gets "role", not a complaint about JSON; the blank name is reported
// before the missing owner; the quoted owner is reported before the missing language.
TEST(AdministrationsCreate, RequestRefusalsInOrder) {
  Server server;
  const std::string owner = std::to_string(server.account("plain@example.nl", false));
  struct Case {
    bool administrator;
    std::string body;
    std::uint16_t status;
    std::string answer;
  };
  // An owner counts as given only when it is a JSON integer that is not negative: quoted, -1, 7.5
  // and even the real id written with ".0" are all answered as "required". Id 99 has the right
  // form and fails later, as there are far fewer accounts. Languages are matched by case, so "NL"
  // is not "nl".
  const Case cases[] = {
      {false, "", 403, R"({"code":"role","params":{},"column":null})"},
      {true, "[1]", 400, R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})"},
      {true, R"({"name": "   ", "language": 5})", 400, R"({"code":"required","params":{},"column":"name"})"},
      {true, R"({"name": "A", "owner": ")" + owner + R"("})", 400,
       R"({"code":"required","params":{},"column":"owner"})"},
      {true, R"({"name": "A", "owner": -1})", 400, R"({"code":"required","params":{},"column":"owner"})"},
      {true, R"({"name": "A", "owner": 7.5})", 400, R"({"code":"required","params":{},"column":"owner"})"},
      {true, R"({"name": "A", "owner": )" + owner + R"(.0})", 400,
       R"({"code":"required","params":{},"column":"owner"})"},
      {true, R"({"name": "A", "owner": )" + owner + R"(, "language": " "})", 400,
       R"({"code":"required","params":{},"column":"language"})"},
      {true, R"({"name": "A", "owner": 99, "language": "nl"})", 400,
       R"({"code":"invalid","params":{"why":"no such account"},"column":"owner"})"},
      {true, R"({"name": "A", "owner": )" + owner + R"(, "language": "NL"})", 400,
       R"({"code":"invalid","params":{"why":"not a language of this package"},"column":"language"})"},
  };
  for (const Case& c : cases) {
    Answer answer = post(server, c.body, c.administrator);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // Nothing was written by any of them.
  EXPECT_TRUE(rows(*server.state->server, "administration").empty());
  EXPECT_FALSE(path_exists(join_path(join_path(server.dir, "administrations"), "1")));
}

// An administrator let in before its flag was cleared, or its session ended, creates
// nothing and gives no one access: it is checked again in the creation's server write.
TEST(AdministrationsCreate, AnAdministratorShutOutSinceItWasLetInCreatesNothing) {
  struct Case {
    const char* how;
    // Columns to overwrite in the caller's account row once it has signed in. Clearing the flag
    // must be answered with "role", deactivating the account with "session".
    std::vector<std::pair<std::string_view, Value>> shut;
    std::string answer;
  };
  const Case cases[] = {
      {"no longer an administrator", {{"administrator", Value::Boolean{false}}},
       R"({"code":"role","params":{},"column":null})"},
      {"deactivated", {{"active", Value::Boolean{false}}}, R"({"code":"session","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Server server;
    const std::uint64_t owner = server.account("owner@example.nl", false);
    // The context has to be taken before the account is changed: it still describes an active
    // administrator, which is the stale view the creation must not rely on.
    const SessionContext caller = caller_of(server, true);
    {
      // The block ends this transaction before post_administration starts its own write on the
      // same server engine.
      WriteTransaction w = begin_write(*server.state->server, TransactionContext{});
      FoundTable account = server_table(w, "account");
      std::optional<Row> row = w.get_row(account.number, caller.account);
      ASSERT_TRUE(row);
      // change_row is given a full list of values, so the row is copied and just the listed
      // columns are set; the others keep what they held. The row's tx is passed along with them.
      std::vector<Value> values = row->values;
      for (const auto& [column, value] : c.shut) set_cell(account.table, values, column, value);
      change_row(w, account.number, caller.account, row->tx, std::move(values));
      ASSERT_TRUE(commit(std::move(w)));
    }
    // Called directly and not through the post helper, which would sign in a new administrator
    // with its rights intact.
    auto made = post_administration(
        *server.state, caller, R"({"name": "A", "owner": )" + std::to_string(owner) + R"(, "language": "nl"})");
    ASSERT_FALSE(made);
    EXPECT_EQ(render_error_body(made.error()), c.answer);
    EXPECT_TRUE(rows(*server.state->server, "administration").empty());
    EXPECT_TRUE(rows(*server.state->server, "access").empty());
    EXPECT_FALSE(path_exists(join_path(join_path(server.dir, "administrations"), "1")));
  }
}

TEST(AdministrationsCreate, FailuresLeaveNoDirectoryAndTheNextCreationSucceeds) {
  Server server;
  const std::uint64_t owner = server.account("owner@example.nl", true);
  const std::string directory = join_path(join_path(server.dir, "administrations"), "1");

  // The server's commit refuses an owner named twice.
  auto twice = create_administration(*server.state, "Twice", "nl", {owner, owner});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "unique");
  EXPECT_FALSE(path_exists(directory));
  EXPECT_FALSE(read_administrations(*server.state, 1));
  EXPECT_TRUE(rows(*server.state->server, "administration").empty());

  // An owner that does not exist: the reference is refused at the server's commit.
  auto nobody = create_administration(*server.state, "Nobody", "nl", {owner + 100});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, "invalid");
  EXPECT_FALSE(path_exists(directory));

  auto made = create_administration(*server.state, "Third time", "nl", {owner});
  ASSERT_TRUE(made) << render_error_body(made.error());
  // Still id 1 after two failures: a refused commit uses up neither the id nor the directory name.
  EXPECT_EQ(made->id, 1u);
  EXPECT_EQ(cell(*made->engine, "settings", 1, "name"), Value(Value::Text{"Third time"}));

  // An empty list of owners makes an administration nobody reaches yet.
  auto unowned = create_administration(*server.state, "Nobody's", "en", {});
  ASSERT_TRUE(unowned);
  // The one access row is that of "Third time"; the administration without owners added none.
  EXPECT_EQ(rows(*server.state->server, "access").size(), 1u);
}

// What a creation that a crash cut short left under the id the next one foresees is set
// aside, so that the next creation starts afresh; a directory an administration holds
// under that name is never taken over, and the creation takes another name.
TEST(AdministrationsCreate, ALeftoverDirectoryIsSetAsideAndAHeldOneIsNeverTaken) {
  Server server;
  const std::uint64_t owner = server.account("owner@example.nl", true);
  const std::string administrations = join_path(server.dir, "administrations");
  // On a fresh server the next creation foresees id 1, so a directory "1" with half a log is
  // exactly what an interrupted first creation would leave in its way.
  ASSERT_TRUE(make_directories(join_path(administrations, "1/log")));
  ASSERT_TRUE(write_file_durably(join_path(administrations, "1/log/2026-05.log"), "half"));
  // Stderr is captured around this single call, so the comparison below covers the complete
  // output: one line naming the old and the new place.
  testing::internal::CaptureStderr();
  auto made = create_administration(*server.state, "Afresh", "nl", {owner});
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made) << render_error_body(made.error());
  EXPECT_EQ(made->id, 1u);
  const std::string aside = join_path(join_path(server.dir, "administrations-aside"), "1");
  EXPECT_EQ(lines, join_path(administrations, "1") + " belongs to no registered administration: moved aside to " +
                       aside + "\n");
  // The leftover is moved, not deleted: its log can still be read in the aside directory.
  EXPECT_EQ(read_file(join_path(aside, "log/2026-05.log")).value_or(""), "half");
  EXPECT_EQ(cell(*made->engine, "settings", 1, "name"), Value(Value::Text{"Afresh"}));

  // A restored administration, row 2, listed under the directory that row 3 would get.
  administration_test::insert_row(*server.state->server, "administration",
                                  {{"name", Value::Text{"Restored"}}, {"directory", Value::Text{"3"}}});
  ASSERT_TRUE(make_directories(join_path(administrations, "3/log")));
  ASSERT_TRUE(write_file_durably(join_path(administrations, "3/log/2026-05.log"), "restored"));
  // Row 3 takes the first name after it that none holds; the restored one keeps its own,
  // and the creations after it go on as before.
  for (const auto& [name, id, directory] : {std::tuple{"Third", 3u, "3-2"}, std::tuple{"Fourth", 4u, "4"}}) {
    auto made_next = create_administration(*server.state, name, "nl", {owner});
    ASSERT_TRUE(made_next) << render_error_body(made_next.error());
    EXPECT_EQ(made_next->id, id);
    EXPECT_EQ(cell(*server.state->server, "administration", id, "directory"), Value(Value::Text{directory}));
    EXPECT_TRUE(path_exists(join_path(join_path(administrations, directory), "log")));
  }
  EXPECT_EQ(read_file(join_path(administrations, "3/log/2026-05.log")).value_or(""), "restored");
}

TEST(AdministrationsCreate, RowsThatCannotBeShippedLeaveNothing) {
  boost::json::object document = administration_test::test_release_document();
  // The server still starts with this release; the unknown table comes to light when a creation
  // tries to ship its rows. The status is 500 although the code is "invalid", because the fault
  // lies in the release and not in the request.
  document["rows"].as_object()["no_such_table"] = boost::json::parse(R"([{"name": "Main"}])");
  Server server(document);
  const std::uint64_t owner = server.account("owner@example.nl", true);
  Answer answer = post(server, R"({"name": "A", "owner": )" + std::to_string(owner) + R"(, "language": "nl"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body,
            R"({"code":"invalid","params":{"why":"the rows the product ships: no_such_table: the product ships rows for a table the release lacks"},"column":null})");
  EXPECT_FALSE(path_exists(join_path(join_path(server.dir, "administrations"), "1")));
  EXPECT_TRUE(rows(*server.state->server, "administration").empty());
  EXPECT_TRUE(rows(*server.state->server, "access").empty());
}

TEST(AdministrationsCreate, SingleTablesAreTheVisibleOnes) {
  std::vector<Table> tables(4);
  tables[0].name = "settings";
  tables[0].single = true;
  tables[1].name = "old_settings";
  tables[1].single = true;
  tables[1].hidden = true;
  tables[2].name = "relation";
  tables[3].name = "rules";
  tables[3].single = true;
  // Each result pairs a table with its index in the full list, not its rank among the results. Of
  // the four tables, 1 is hidden and 2 is not single, so the indexes are 0 and 3.
  auto singles = single_tables(tables);
  ASSERT_EQ(singles.size(), 2u);
  EXPECT_EQ(singles[0].first, 0u);
  EXPECT_EQ(singles[1].first, 3u);  // the hidden table still counts
  EXPECT_EQ(singles[1].second.name, "rules");
  EXPECT_TRUE(single_tables({}).empty());
}

}  // namespace
}  // namespace tarnivel
