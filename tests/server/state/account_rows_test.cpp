/*
 * Exercises the functions that turn request values into account, device and session rows, and the
 * errors and replies that come back to a client. Rows a test needs beforehand go in through the
 * fixture server; the functions under test then work inside a write transaction on the server's
 * own engine. What they wrote is read through that same transaction while it is open, and through
 * the fixture once it is committed. Refusals are checked by code and, where it matters, by status,
 * column and parameters.
 */
#include "server/state/account_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/accounts/accounts_fixture.h"
#include "server/state/server_column_check.h"

namespace tarnivel::account_rows_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::kStart;

// GoogleTest builds a new fixture object for each test, so rows, ids and secrets never carry over
// from one test to the next.
class AccountRows : public ::testing::Test {
 protected:
  AccountsServer server;
};

TEST_F(AccountRows, ColumnChecksOfRequestValues) {
  WriteTransaction w = begin_write(*server.state->server, upkeep_context());
  struct Case {
    const char* table;
    const char* column;
    // nullopt means the request lacks the column and reaches the check as a null pointer; a JSON
    // null is a value and reaches it as a pointer. For the password both must end as "required".
    std::optional<boost::json::value> json;
    std::uint16_t status;
    const char* code;
    const char* type;  // params "type", or "" when none
  };
  const Case cases[] = {
      {"account", "email", std::nullopt, 400, "required", ""},
      {"account", "email", boost::json::value("no address"), 400, "invalid", "Email"},
      {"account", "email", boost::json::value(5), 400, "invalid", "Email"},
      {"account", "password", boost::json::value(nullptr), 400, "required", ""},
      {"account", "password", boost::json::value(""), 400, "required", ""},
      {"invitation", "role", boost::json::value("boss"), 400, "enum", "Enum"},
  };
  for (const Case& c : cases) {
    auto got = server_column_check(*server.state, w, c.table, c.column, c.json ? &*c.json : nullptr);
    ASSERT_FALSE(got) << c.column;
    EXPECT_EQ(got.error().status, c.status) << c.column;
    EXPECT_EQ(got.error().code, c.code) << c.column;
    EXPECT_EQ(got.error().column(), std::optional<std::string>(c.column));
    // An empty type starts with the terminating zero, so the "required" cases skip this look-up.
    if (*c.type) { EXPECT_EQ(got.error().params().at("type"), c.type) << c.column; }
  }
  boost::json::value password("s3cret words");
  auto hashed = server_column_check(*server.state, w, "account", "password", &password);
  ASSERT_TRUE(hashed);
  const auto* phc = hashed->get_if<Value::Password>();
  ASSERT_NE(phc, nullptr);
  // The stored text must not contain the password, so the match is proved by verifying against it,
  // not by comparing texts.
  EXPECT_EQ(phc->phc.find("s3cret"), std::string::npos);
  EXPECT_TRUE(check_password(phc->phc, "s3cret words"));
  // Surrounding spaces go and capitals become small, so one address cannot be stored in two
  // spellings.
  boost::json::value email(" Ann@Example.NL ");
  EXPECT_EQ(server_column_check(*server.state, w, "account", "email", &email), Value(Value::Checked{"ann@example.nl"}));
}

TEST_F(AccountRows, CreateDeviceReusesOnlyALiveDeviceItNames) {
  std::uint64_t account = server.add_account("ann@example.nl", "x");
  // Both devices start without an account; the last line of this test relies on that.
  auto live = server.add_device(std::nullopt);
  auto removed = server.add_device(std::nullopt);
  server.set("device", removed.id, "removed", Value::Timestamp{kStart});

  WriteTransaction w = begin_write(*server.state->server, upkeep_context());
  boost::json::object reuse;
  // The secret is sent back in small letters and without dashes, and must still find its device.
  // The cast matters because tolower is undefined for negative char values.
  std::string lower;
  for (char c : live.secret)
    if (c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reuse["device"] = lower;
  auto kept = create_device(*server.state, reuse, w, account);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, live.id);
  // A reused device answers no secret: the client has just named it by the one it holds.
  EXPECT_FALSE(kept->secret);

  boost::json::object removed_named;
  removed_named["device"] = removed.secret;
  // The name is wrapped in a no-break space and a tab, so trimming has to handle more than ASCII
  // blanks.
  removed_named["device_name"] = "\u00a0tablet\t";
  auto fresh = create_device(*server.state, removed_named, w, account);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->secret);
  // Eight groups of four characters and seven dashes: 32 + 7 = 39.
  EXPECT_EQ(fresh->secret->size(), 39u);
  // The new row is not committed yet, so it is read through w.
  auto row = w.get_row(server_table(w, "device").number, fresh->id);
  EXPECT_EQ(cell(server_table(w, "device").table, *row, "name"), Value(Value::Text{"tablet"}));

  boost::json::object nothing;
  // With no device named a new one is needed, and a name that is a number counts as no name.
  nothing["device_name"] = 3;
  auto refused = create_device(*server.state, nothing, w, account);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "required");
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("device_name"));
  // The refused call above leaves the transaction fit to commit with the two earlier results.
  ASSERT_TRUE(commit_server_write(std::move(w)));
  EXPECT_EQ(server.cell_of("device", *server.row("device", live.id), "account"), Value(Value::Reference{account}));
}

TEST_F(AccountRows, ADeviceKeepsItsSessionsLastSeenUpToTheBound) {
  std::uint64_t ann = server.add_account("ann@example.nl", "x");
  std::uint64_t bob = server.add_account("bob@example.nl", "y");
  auto shared = server.add_device(ann);
  auto other = server.add_device(bob);
  // Full: the one unseen longest is seen in the middle of the ids.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kDeviceSessionCap; ++i) {
    // Session 5 was seen longest ago and session 0 comes next, at kStart + 0. Owners alternate, so
    // a bound counted per account instead of per device would end nothing here and leave one
    // session too many.
    std::int64_t seen = i == 5 ? kStart - 1'000'000 : kStart + static_cast<std::int64_t>(i);
    ids.push_back(server.add_session(i % 2 ? ann : bob, shared.id, seen).id);
  }
  // Older than every session on the shared device: if the search for the oldest were not limited
  // to one device, this one would go first.
  auto on_other = server.add_session(bob, other.id, kStart - 2'000'000);
  auto sessions_of = [&](std::uint64_t device) {
    std::vector<std::uint64_t> found;
    for (const Row& row : server.rows("session"))
      if (server.cell_of("session", row, "device") == Value(Value::Reference{device})) found.push_back(row.id);
    return found;
  };
  NewSession made = server.write([&](WriteTransaction& w) { return create_session(*server.state, w, ann, shared.id); });
  std::vector<std::uint64_t> kept = sessions_of(shared.id);
  EXPECT_EQ(kept.size(), kDeviceSessionCap);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), ids[5]), kept.end()) << "the one unseen longest ended";
  // The next oldest is still there, so making one session ended just one.
  EXPECT_NE(std::find(kept.begin(), kept.end(), ids[0]), kept.end());
  // The next one ends the oldest of the rest; another device's sessions stay.
  server.write([&](WriteTransaction& w) { return create_session(*server.state, w, bob, shared.id); });
  kept = sessions_of(shared.id);
  EXPECT_EQ(kept.size(), kDeviceSessionCap);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), ids[0]), kept.end());
  EXPECT_EQ(sessions_of(other.id), std::vector<std::uint64_t>{on_other.id});
  EXPECT_EQ(made.token.size(), 39u);
}

TEST_F(AccountRows, CommitRefusalsBecomeTheirAnswers) {
  std::uint64_t account = server.add_account("ann@example.nl", "x");
  WriteTransaction w = begin_write(*server.state->server, upkeep_context());
  FoundTable accounts = server_table(w, "account");
  // Adding the duplicate address raises nothing here; the unique index refuses it at the commit.
  add_row(w, accounts.number,
          row_from_named_values(accounts.table, {{"email", Value::Checked{"ann@example.nl"}},
                                                 {"password", Value::Password{"x"}}}));
  auto refused = commit_server_write(std::move(w));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(render_error_body(refused.error()), R"({"code":"unique","params":{"index":"email"},"column":"email"})");

  auto session = server.add_session(account, server.add_device(account).id);
  EXPECT_TRUE(delete_session(*server.state, session.id, account));
  // Deleting the same session twice is an error, not a silent success.
  auto again = delete_session(*server.state, session.id, account);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "missing");
}

TEST_F(AccountRows, ASessionReplyNamesTheDeviceOnlyWhenOneWasMade) {
  NewSession session{"2222-3333-4444-5555-6666-7777-8888-9999", "2026-01-31T00:00:00Z"};
  // Without a new device the key is left out altogether, not sent as null.
  EXPECT_EQ(boost::json::serialize(session_reply(session, std::nullopt)),
            R"({"token":"2222-3333-4444-5555-6666-7777-8888-9999","expires":"2026-01-31T00:00:00Z"})");
  EXPECT_EQ(boost::json::serialize(session_reply(session, std::string("CCCC"))),
            R"({"token":"2222-3333-4444-5555-6666-7777-8888-9999","expires":"2026-01-31T00:00:00Z","device":"CCCC"})");
}

}  // namespace
}  // namespace tarnivel
