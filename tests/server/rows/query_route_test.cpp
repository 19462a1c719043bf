/*
 * Runs whole queries against a small server database and one administration, and checks which
 * tables a caller may read, which rows come back and which columns stay out of the answer. The
 * fixture fills both databases; its helpers then either stop at table resolution or carry a JSON
 * body through run_query to the answer text. Keys and transaction numbers in the expected texts
 * follow from the order in which the fixture adds its rows. A separate test without the fixture
 * covers the reading of id lists.
 */
#include "server/rows/query_route.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/rows/rows_test_support.h"
#include "server/rows/table_rights.h"

namespace tarnivel::query_route_test {
namespace {

using namespace rows_test;

// The server's rows: two accounts, their sessions, access rows to administrations 1 and
// 2, and an invitation to each.
class QueryServerTablesTest : public ::testing::Test {
 protected:
  // The order of these additions is part of the expectations. Ids count from 1 per table, and
  // every row added to the server takes its own transaction: the accounts get tx 2 and 3, the
  // sessions 4 and 5. A row inserted in between shifts the numbers in the exact answers below.
  QueryServerTablesTest() {
    Engine& server = *fx.server;
    administrator = RowsFixture::add(server, "account", {{"email", text("admin@example.nl")},
                                                         {"password", Value(Value::Password{"$argon2id$x"})},
                                                         {"administrator", Value(Value::Boolean{true})}});
    // The administrator column is left out on purpose of comparison: an unset value is rendered as
    // null, not as false.
    owner = RowsFixture::add(server, "account", {{"email", text("owner@example.nl")},
                                                 {"password", Value(Value::Password{"$argon2id$y"})}});
    RowsFixture::add(server, "session", {{"token", Value(Value::Checked{std::string(64, 'a')})}, {"account", ref(administrator)}});
    RowsFixture::add(server, "session", {{"token", Value(Value::Checked{std::string(64, 'b')})}, {"account", ref(owner)}});
    RowsFixture::add(server, "administration", {{"name", text("One")}});
    RowsFixture::add(server, "administration", {{"name", text("Two")}});
    RowsFixture::add(server, "access", {{"account", ref(owner)}, {"administration", ref(1)}, {"role", choice(0)}});
    RowsFixture::add(server, "access", {{"account", ref(owner)}, {"administration", ref(2)}, {"role", choice(0)}});
    RowsFixture::add(server, "access", {{"account", ref(administrator)}, {"administration", ref(1)}, {"role", choice(3)}});
    // The first invitation belongs to administration 2 and the second to 1, so a listing
    // restricted to administration 1 must return key 2.
    RowsFixture::add(server, "invitation", {{"administration", ref(2)}, {"email", text("x@example.nl")}});
    RowsFixture::add(server, "invitation", {{"administration", ref(1)}, {"email", text("y@example.nl")}});

    // Two relations share kind 2 and one has kind 0, so that a kind and a filter on names can each
    // remove a different row.
    fx.add("relation", {{"kind", choice(0)}, {"name", text("Ann")}});
    fx.add("relation", {{"kind", choice(2)}, {"name", text("Carla")}});
    fx.add("relation", {{"kind", choice(2)}, {"name", text("Eve")}});
    fx.add("ledger_account", {{"code", text("1000")}});
  }

  // Parses a successful answer so that a test can pick out one member; an error is passed on
  // unchanged.
  std::expected<boost::json::object, ApiError> query(std::string_view body, std::vector<std::string> roles = {"owner", "staff"},
                                                     bool is_administrator = false) {
    auto reply = answer_text(body, std::move(roles), is_administrator);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return json_object(*reply);
  }
  // The query runs as administration number 1, the value that restricts the server's access and
  // invitation rows. The order of the roles is passed on as given, because it matters for table
  // rights.
  std::expected<std::string, ApiError> answer_text(std::string_view body, std::vector<std::string> roles,
                                                   bool is_administrator) {
    return run_query(fx.rows(), is_administrator, caller_with(std::move(roles)), *fx.administration, 1,
                     json_object(body));
  }
  // Gives a success and a refusal alike as text, so a test can compare the exact body in one
  // expectation.
  std::string answer(std::string_view body, std::vector<std::string> roles = {"owner", "staff"},
                     bool is_administrator = false) {
    auto reply = answer_text(body, std::move(roles), is_administrator);
    return reply ? *reply : render_error_body(reply.error());
  }

  // Stops after table resolution, before any rows are read. The roles are copied into the caller
  // rather than moved, since resolve_table needs them again on the next line.
  std::expected<ResolvedTable, ApiError> resolve(std::string_view name, std::vector<std::string> roles,
                                                 bool is_administrator = false) {
    ReadTransaction reader = begin_read(*fx.administration, caller_with(roles));
    return resolve_table(*fx.server, fx.rights, is_administrator, roles, reader.catalogue(), 1, name);
  }

  RowsFixture fx;
  std::uint64_t administrator = 0, owner = 0;
};

TEST_F(QueryServerTablesTest, TableResolution) {
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  struct Case {
    const char* name;
    std::vector<std::string> roles;
    bool administrator;
    bool found;
  };
  // Administration tables go by the first role alone, while server.access accepts owner anywhere
  // in the list: {staff, owner} may not read ledger_line but may read server.access. The
  // administrator flag opens the listed server tables even without roles, yet neither
  // server.pairing nor server.onboarding_answer. The prefix needs its dot and a name after it.
  const Case cases[] = {
      {"relation", {"staff"}, false, true},
      {"relation", {}, false, true},               // the system's own work reads everything
      {"relation", {"bookkeeper"}, true, false},   // an empty readable set; the flag plays no part
      {"ledger_line", {"staff", "owner"}, false, false},  // only the first role counts
      {"secret_table", {"owner"}, false, false},
      {"old_table", {"owner"}, false, false},      // hidden
      {"relation", {"practitioner"}, false, false},  // a role the rights do not know reads nothing
      {"Relation", {"owner"}, false, false},
      {"server.", {"owner"}, true, false},
      {"server.pairing", {"owner"}, true, false},
      {"server.onboarding_answer", {}, true, false},
      {"server.account", {"owner"}, false, false},
      {"server.account", {}, true, true},
      {"server.session", {}, true, true},
      {"server.device", {}, true, true},
      {"server.administration", {}, true, true},
      {"server.invitation", {"owner"}, false, false},
      {"server.invitation", {}, true, true},
      {"server.access", {"staff", "owner"}, false, true},
      {"server.access", {"staff"}, false, false},
      {"server.nothing", {}, true, false},
      {"serverx", {}, true, false},
  };
  for (const Case& c : cases) {
    auto resolved = resolve(c.name, c.roles, c.administrator);
    // Unknown, hidden and forbidden tables must give the same body, so a caller cannot tell from
    // the refusal whether a table exists.
    EXPECT_EQ(resolved.has_value(), c.found) << c.name;
    if (!resolved) {
      EXPECT_EQ(render_error_body(resolved.error()), missing) << c.name;
    }
  }
  auto access = resolve("server.access", {"owner"});
  ASSERT_TRUE(access);
  EXPECT_TRUE(access->server);
  EXPECT_EQ(access->name, "access");
  ASSERT_TRUE(access->restriction);
  // The restriction pairs a column with the value it must have, here the administration number 1
  // that the helper passes in. The prefix "server." is gone from the resolved name.
  EXPECT_EQ(access->restriction->second, ref(1));
  auto account = resolve("server.account", {}, true);
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->restriction);
  auto relation = resolve("relation", {"staff"});
  ASSERT_TRUE(relation);
  EXPECT_FALSE(relation->server);
  EXPECT_EQ(relation->number, fx.number("relation"));
}

TEST_F(QueryServerTablesTest, KindsChooseTableAndRows) {
  // The kind's table, whatever "table" says; only rows of the kind.
  auto employees = query(R"({"kind": "employee", "table": "ledger_account", "filter": {"name": ["Ann", "Eve"]}})");
  ASSERT_TRUE(employees) << render_error_body(employees.error());
  // The names match keys 1 and 3, the kind matches 2 and 3, and only Eve's row satisfies both.
  EXPECT_EQ(json_text(employees->at("keys")), "[3]");
  // A kind that is no string is passed over.
  auto by_table = query(R"({"kind": 5, "table": "relation"})");
  ASSERT_TRUE(by_table);
  EXPECT_EQ(json_text(by_table->at("keys")), "[1,2,3]");

  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  EXPECT_EQ(answer(R"({"kind": "nobody"})"), missing);
  EXPECT_EQ(answer(R"({"kind": "ghost"})"), missing);
  EXPECT_EQ(answer(R"({"kind": "plain"})"), missing);  // its table has no kind column
  EXPECT_EQ(answer(R"({"table": "relation"})", {"bookkeeper"}), missing);
  EXPECT_EQ(answer("{}"), R"({"code":"required","params":{},"column":"table"})");
  // A table name that is not a string counts as no name at all, so the answer is the same
  // "required" as for an empty object.
  EXPECT_EQ(answer(R"({"table": 5})"), R"({"code":"required","params":{},"column":"table"})");
  // Refusals from reading the request reach the caller unchanged, with their own reason and
  // column.
  EXPECT_EQ(answer(R"({"table": "relation", "limit": 5000})"),
            R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})");
}

TEST_F(QueryServerTablesTest, ServerTablesWithoutPrivateColumns) {
  // The role bookkeeper reads nothing in the administration, but here the administrator flag
  // decides. The filter on account 2 leaves the second session.
  auto sessions = query(R"({"table": "server.session", "filter": {"account": 2}})", {"bookkeeper"}, true);
  ASSERT_TRUE(sessions) << render_error_body(sessions.error());
  // The token is missing from the row altogether, whereas unset columns such as device are present
  // as null.
  EXPECT_EQ(json_text(*sessions), R"({"keys":[2],"rows":[{"id":2,"tx":5,"account":2,"device":null,"seen":null}],"more":false})");
  // A private column is not there for a filter or a sort either: nothing about a token
  // digest or a password hash can be learnt by asking.
  EXPECT_EQ(answer(R"({"table": "server.session", "filter": {"token": ")" + std::string(64, 'B') + R"("}})", {}, true),
            R"({"code":"unknown","params":{},"column":"token"})");
  EXPECT_EQ(answer(R"({"table": "server.account", "sort": [{"key": "password"}]})", {}, true),
            R"({"code":"unknown","params":{},"column":"password"})");

  auto accounts = query(R"({"table": "server.account", "sort": [{"key": "email", "dir": "desc"}]})", {}, true);
  ASSERT_TRUE(accounts);
  EXPECT_EQ(json_text(accounts->at("rows")),
            R"([{"id":2,"tx":3,"email":"owner@example.nl","administrator":null,"active":null},)"
            R"({"id":1,"tx":2,"email":"admin@example.nl","administrator":true,"active":null}])");

  // An owner sees the access rows of this administration alone, and a kind is not applied.
  auto access = query(R"({"table": "server.access", "kind": 7})", {"owner", "staff"});
  ASSERT_TRUE(access);
  // Access row 2 is left out because it belongs to administration 2.
  EXPECT_EQ(json_text(access->at("keys")), "[1,3]");
  auto invitations = query(R"({"table": "server.invitation"})", {}, true);
  ASSERT_TRUE(invitations);
  // The administrator flag opens the invitations but does not lift the restriction to this
  // administration.
  EXPECT_EQ(json_text(invitations->at("keys")), "[2]");
  EXPECT_EQ(answer(R"({"table": "server.account"})", {"owner"}), R"({"code":"missing","params":{},"column":null})");
}

TEST(QueryIdListTest, IdTexts) {
  auto list = [](std::string_view json) { return id_list_texts(boost::json::parse(json).as_array()); };
  // On a refusal value_or supplies "?", so the comparison fails with a readable difference instead
  // of value() throwing. The order of the ids is kept, and 0 is accepted.
  EXPECT_EQ(list("[7, 42, 0]").value_or(std::vector<std::string>{"?"}), (std::vector<std::string>{"7", "42", "0"}));
  // The largest unsigned 64-bit number still passes; one more, among the refusals below, no longer
  // fits an integer.
  EXPECT_EQ(list("[18446744073709551615]").value(), (std::vector<std::string>{"18446744073709551615"}));
  EXPECT_EQ(list("[]").value(), std::vector<std::string>{});
  // One bad element refuses the whole list, as [7, -1] shows. A number written as 7.0 is a double
  // in JSON parsing and is refused although its value is whole.
  for (const char* bad : {"[7, -1]", "[7.0]", R"(["7"])", "[null]", "[1.5]", "[18446744073709551616]"}) {
    auto refused = list(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "ids: whole numbers");
  }
}

}  // namespace
}  // namespace tarnivel
