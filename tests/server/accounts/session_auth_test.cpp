#include "server/accounts/session_auth.h"

#include <gtest/gtest.h>

#include "server/accounts/accounts_fixture.h"

namespace tarnivel::session_auth_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::kStart;

TEST(SessionAuthBearer, OnlyTheExactWordWithOneSpace) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"Bearer ABCD", "ABCD"},
      {"Bearer  ABCD", " ABCD"},  // taken as it stands
      {"Bearer ", ""},
      {"Bearer", std::nullopt},
      {"bearer ABCD", std::nullopt},
      {"BEARER ABCD", std::nullopt},
      {"Basic ABCD", std::nullopt},
      {"Bearer\tABCD", std::nullopt},
      {"Bearer AB\tCD", "AB\tCD"},
      {"Bearer AB\x7f", std::nullopt},
      {"Bearer AB\xc3\xa9", std::nullopt},
      {std::string("Bearer A\0B", 10), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = bearer_token(c.header ? &*c.header : nullptr);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.token)
        << (c.header ? *c.header : "(none)");
  }
}

TEST(SessionAuthIdle, ThirtyDaysPassAndOneHourDoesNotRefresh) {
  struct Case {
    std::int64_t idle;
    IdleVerdict verdict;
  };
  const Case cases[] = {
      {0, IdleVerdict::Fresh},
      {kSeenRefresh, IdleVerdict::Fresh},
      {kSeenRefresh + 1, IdleVerdict::Refresh},
      {kSessionIdleLimit, IdleVerdict::Refresh},
      {kSessionIdleLimit + 1, IdleVerdict::Expired},
      {-kSessionIdleLimit * 10, IdleVerdict::Fresh},  // the clock went back
  };
  for (const Case& c : cases) EXPECT_EQ(idle_verdict(kStart + c.idle, kStart), c.verdict) << c.idle;
  // Extremes neither wrap nor expire the wrong way.
  EXPECT_EQ(idle_verdict(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
            IdleVerdict::Fresh);
  EXPECT_EQ(idle_verdict(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()),
            IdleVerdict::Expired);
}

class SessionAuth : public ::testing::Test {
 protected:
  AccountsServer server;
};

TEST_F(SessionAuth, ATokenInAnyCaseWithOrWithoutDashesNamesItsSession) {
  auto user = server.signed_in("ann@example.nl", true);
  std::string plain;
  for (char c : user.session.token)
    if (c != '-') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& header : {user.session.bearer, "Bearer " + plain, "Bearer  " + user.session.token}) {
    auto context = authenticate_session(*server.state, &header);
    ASSERT_TRUE(context) << header;
    EXPECT_EQ(*context, (SessionContext{user.session.id, user.account, true}));
  }
  std::string empty = "Bearer ";
  auto refused = authenticate_session(*server.state, &empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().code, "session");
  EXPECT_FALSE(authenticate_session(*server.state, nullptr));
}

TEST_F(SessionAuth, ThirtyDaysUnseenPassesAndOneMicrosecondMoreRemovesTheSession) {
  auto user = server.signed_in("ann@example.nl", false);
  server.set_now(kStart + kSessionIdleLimit);
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  // That request refreshed `seen`; put it back to the start.
  server.set("session", user.session.id, "seen", Value::Timestamp{kStart});
  server.set_now(kStart + kSessionIdleLimit + 1);
  auto refused = authenticate_session(*server.state, &user.session.bearer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "session");
  EXPECT_FALSE(server.row("session", user.session.id));
}

TEST_F(SessionAuth, AClockMovedBackNeverRemovesASession) {
  auto user = server.signed_in("ann@example.nl", false);
  server.set_now(0);
  EXPECT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  EXPECT_TRUE(server.row("session", user.session.id));
}

TEST_F(SessionAuth, SeenMovesOnlyAfterMoreThanAnHourWithItsDevice) {
  auto user = server.signed_in("ann@example.nl", false);
  server.set_now(kStart + kSeenRefresh);
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  auto seen = [&](std::string_view table, std::uint64_t id) {
    return std::get<Value::Timestamp>(server.cell_of(table, *server.row(table, id), "seen").v).micros;
  };
  EXPECT_EQ(seen("session", user.session.id), kStart);
  EXPECT_EQ(seen("device", user.device.id), kStart);
  server.set_now(kStart + kSeenRefresh + 1);
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  EXPECT_EQ(seen("session", user.session.id), kStart + kSeenRefresh + 1);
  EXPECT_EQ(seen("device", user.device.id), kStart + kSeenRefresh + 1);
}

TEST_F(SessionAuth, AnInactiveAccountIsRefusedAndItsSessionStays) {
  auto user = server.signed_in("ann@example.nl", true);
  server.set("account", user.account, "active", Value::Boolean{false});
  auto refused = authenticate_session(*server.state, &user.session.bearer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_TRUE(server.row("session", user.session.id));
  // A non-Boolean `administrator` is simply not an administrator.
  server.set("account", user.account, "active", Value::Boolean{true});
  server.set("account", user.account, "administrator", Value::Boolean{false});
  EXPECT_FALSE(authenticate_session(*server.state, &user.session.bearer)->administrator);
}

TEST_F(SessionAuth, TheHundredAndFirstRequestOfASecondIsPaced) {
  auto first = server.signed_in("ann@example.nl", false);
  auto second = server.add_session(first.account, first.device.id);
  server.set_now(kStart + 500'000);
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(authenticate_session(*server.state, &first.session.bearer)) << i;
  auto paced = authenticate_session(*server.state, &first.session.bearer);
  ASSERT_FALSE(paced);
  EXPECT_EQ(paced.error().status, 429);
  EXPECT_EQ(paced.error().code, "pace");
  EXPECT_TRUE(authenticate_session(*server.state, &second.bearer));  // its own counter
  server.set_now(kStart + 1'000'000);
  EXPECT_TRUE(authenticate_session(*server.state, &first.session.bearer));
}

}  // namespace
}  // namespace tarnivel
