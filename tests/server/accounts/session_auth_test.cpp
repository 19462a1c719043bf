/*
 * Checks how a request's Authorization header becomes a session, from the text of the header down
 * to the rows behind it. The first two tests call the pure steps, `bearer_token` and
 * `idle_verdict`, on tables of cases. The others sign users in on an `AccountsServer`, move its
 * clock or change its rows, and look at what `authenticate_session` then answers and leaves in the
 * tables. The last two cover the memory kept between requests: a committed change must show at the
 * next request, and a read may be kept only under a mark that no commit has overtaken.
 */
#include "server/accounts/session_auth.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/accounts/accounts_fixture.h"

namespace tarnivel::session_auth_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::kStart;

TEST(SessionAuthBearer, OnlyTheExactWordWithOneSpace) {
  struct Case {
    std::optional<std::string> header;
    // nullopt says the header carries no bearer token; "" says it carries an empty one, which is
    // left for the session lookup to refuse.
    std::optional<std::string> token;
  };
  // The word is matched by exact case and one space, and what follows is returned untrimmed.
  // Within the token a tab passes, while NUL, 0x7F and bytes from 0x80 up refuse the whole header.
  // The NUL case gives its length, 10, because a plain literal would end at "Bearer A".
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
    // A missing header is a null pointer, not an empty string.
    auto got = bearer_token(c.header ? &*c.header : nullptr);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.token)
        << (c.header ? *c.header : "(none)");
  }
}

// Both limits are inclusive: a session idle for exactly the limit keeps the milder verdict, and
// one microsecond more changes it.
TEST(SessionAuthIdle, ThirtyDaysPassAndOneHourDoesNotRefresh) {
  struct Case {
    std::int64_t idle;
    IdleVerdict verdict;
  };
  const Case cases[] = {
      {0, IdleVerdict::Fresh},
      {in_micros(kSeenRefresh), IdleVerdict::Fresh},
      {in_micros(kSeenRefresh) + 1, IdleVerdict::Refresh},
      {in_micros(kSessionIdleLimit), IdleVerdict::Refresh},
      {in_micros(kSessionIdleLimit) + 1, IdleVerdict::Expired},
      {-in_micros(kSessionIdleLimit) * 10, IdleVerdict::Fresh},  // the clock went back
  };
  // The current time comes first and the last seen time second, so a positive `idle` means time
  // has passed.
  for (const Case& c : cases) EXPECT_EQ(idle_verdict(kStart + c.idle, kStart), c.verdict) << c.idle;
  // Extremes neither wrap nor expire the wrong way.
  EXPECT_EQ(idle_verdict(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
            IdleVerdict::Fresh);
  // The true difference does not fit in 64 bits. A wrapped subtraction would give -1 here, which
  // reads as a clock gone back and so as Fresh.
  EXPECT_EQ(idle_verdict(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()),
            IdleVerdict::Expired);
}

// The framework builds a new fixture for each test, so rows, clock and memory never carry over
// from one test to another.
class SessionAuth : public ::testing::Test {
 protected:
  AccountsServer server;
};

TEST_F(SessionAuth, ATokenInAnyCaseWithOrWithoutDashesNamesItsSession) {
  auto user = server.signed_in("ann@example.nl", true);
  std::string plain;
  // The cast to unsigned char is needed because `tolower` is undefined for negative values, which
  // a plain char may hold.
  for (char c : user.session.token)
    if (c != '-') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The third header has two spaces. `bearer_token` hands the second one on as part of the token,
  // so the lookup itself has to disregard it.
  for (const std::string& header : {user.session.bearer, "Bearer " + plain, "Bearer  " + user.session.token}) {
    auto context = authenticate_session(*server.state, &header);
    ASSERT_TRUE(context) << header;
    EXPECT_EQ(*context, (SessionContext{user.session.id, user.account, true}));
  }
  // An empty token gets the same 401 "session" as an unknown one, so the answer does not tell the
  // two apart.
  std::string empty = "Bearer ";
  auto refused = authenticate_session(*server.state, &empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().code, "session");
  EXPECT_FALSE(authenticate_session(*server.state, nullptr));
}

// One thread presents tokens of one length in turn: each names its own session, and one
// that differs from the last in a single character names none.
TEST_F(SessionAuth, TokensPresentedInTurnEachNameTheirOwnSession) {
  auto ann = server.signed_in("ann@example.nl", true);
  auto bob = server.signed_in("bob@example.nl", true);
  // Equal length is what makes this test count: a lookup that compared only sizes with the
  // previous token would otherwise pass unnoticed.
  ASSERT_EQ(ann.session.bearer.size(), bob.session.bearer.size());
  std::string forged = ann.session.bearer;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  struct Case {
    const std::string* header;
    std::optional<std::uint64_t> session;
  };
  // The order matters. The forged token comes straight after the one it was made from, so anything
  // remembered from the previous call would show as a wrong acceptance. The real tokens follow
  // again to show that the refusal disturbed nothing.
  const Case cases[] = {{&ann.session.bearer, ann.session.id}, {&bob.session.bearer, bob.session.id},
                        {&ann.session.bearer, ann.session.id}, {&forged, std::nullopt},
                        {&ann.session.bearer, ann.session.id}, {&bob.session.bearer, bob.session.id}};
  for (const Case& c : cases) {
    auto context = authenticate_session(*server.state, c.header);
    // `knows_session` must agree with full authentication on every header, the forged one
    // included.
    EXPECT_EQ(server.state->knows_session(c.header), c.session.has_value()) << *c.header;
    if (!c.session) {
      EXPECT_FALSE(context) << *c.header;
      continue;
    }
    ASSERT_TRUE(context) << *c.header;
    EXPECT_EQ(context->session, *c.session);
  }
}

TEST_F(SessionAuth, ThirtyDaysUnseenPassesAndOneMicrosecondMoreRemovesTheSession) {
  auto user = server.signed_in("ann@example.nl", false);
  server.set_now(kStart + in_micros(kSessionIdleLimit));
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  // That request refreshed `seen`; put it back to the start.
  server.set("session", user.session.id, "seen", Value::Timestamp{kStart});
  // With `seen` back at kStart the idle time is the limit plus one microsecond, the first value
  // that expires.
  server.set_now(kStart + in_micros(kSessionIdleLimit) + 1);
  auto refused = authenticate_session(*server.state, &user.session.bearer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "session");
  // The refused request itself deletes the expired row; no separate clean-up is run here.
  EXPECT_FALSE(server.row("session", user.session.id));
}

TEST_F(SessionAuth, AClockMovedBackNeverRemovesASession) {
  auto user = server.signed_in("ann@example.nl", false);
  // The idle time is now negative by the whole of kStart, which counts as fresh rather than as a
  // huge span.
  server.set_now(0);
  EXPECT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  EXPECT_TRUE(server.row("session", user.session.id));
}

TEST_F(SessionAuth, SeenMovesOnlyAfterMoreThanAnHourWithItsDevice) {
  auto user = server.signed_in("ann@example.nl", false);
  server.set_now(kStart + in_micros(kSeenRefresh));
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  // Reads the stored cell directly, past any memory of the session. The row must exist, and
  // `std::get` throws if the cell is not a timestamp.
  auto seen = [&](std::string_view table, std::uint64_t id) {
    return std::get<Value::Timestamp>(server.cell_of(table, *server.row(table, id), "seen").v).micros;
  };
  // At exactly one hour the request is accepted but nothing is written, which spares a commit for
  // each request of a busy session.
  EXPECT_EQ(seen("session", user.session.id), kStart);
  EXPECT_EQ(seen("device", user.device.id), kStart);
  server.set_now(kStart + in_micros(kSeenRefresh) + 1);
  ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer));
  // Session and device both take the time of the request, not the old value plus an hour.
  EXPECT_EQ(seen("session", user.session.id), kStart + in_micros(kSeenRefresh) + 1);
  EXPECT_EQ(seen("device", user.device.id), kStart + in_micros(kSeenRefresh) + 1);
}

TEST_F(SessionAuth, AnInactiveAccountIsRefusedAndItsSessionStays) {
  auto user = server.signed_in("ann@example.nl", true);
  server.set("account", user.account, "active", Value::Boolean{false});
  auto refused = authenticate_session(*server.state, &user.session.bearer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  // Unlike expiry, this refusal deletes nothing, so the same token works again once the account is
  // active, as the last line of this test relies on.
  EXPECT_TRUE(server.row("session", user.session.id));
  // A non-Boolean `administrator` is simply not an administrator.
  server.set("account", user.account, "active", Value::Boolean{true});
  server.set("account", user.account, "administrator", Value::Boolean{false});
  EXPECT_FALSE(authenticate_session(*server.state, &user.session.bearer)->administrator);
}

TEST_F(SessionAuth, TheHundredAndFirstRequestOfASecondIsPaced) {
  auto first = server.signed_in("ann@example.nl", false);
  // The second session shares both account and device with the first, so its acceptance below
  // shows that the count is kept per session.
  auto second = server.add_session(first.account, first.device.id);
  server.set_now(kStart + 500'000);
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(authenticate_session(*server.state, &first.session.bearer)) << i;
  auto paced = authenticate_session(*server.state, &first.session.bearer);
  ASSERT_FALSE(paced);
  EXPECT_EQ(paced.error().status, 429);
  EXPECT_EQ(paced.error().code, "pace");
  EXPECT_TRUE(authenticate_session(*server.state, &second.bearer));  // its own counter
  // Only half a second after the burst: a one-second window counted from those requests would
  // still refuse here.
  server.set_now(kStart + 1'000'000);
  EXPECT_TRUE(authenticate_session(*server.state, &first.session.bearer));
}

// A session once accepted is kept in memory; each change of its rows committed after
// that is seen by the very next request.
TEST_F(SessionAuth, EveryChangeCommittedAfterAnAcceptedRequestCountsAtTheNext) {
  struct Case {
    const char* change;
    std::function<void(AccountsServer&, const AccountsServer::Signed&)> apply;
    std::optional<bool> administrator;  // none: refused
  };
  const Case cases[] = {
      {"account inactive",
       [](AccountsServer& s, const AccountsServer::Signed& u) { s.set("account", u.account, "active", Value::Boolean{false}); },
       std::nullopt},
      {"administrator no more",
       [](AccountsServer& s, const AccountsServer::Signed& u) {
         s.set("account", u.account, "administrator", Value::Boolean{false});
       },
       false},
      {"session removed",
       [](AccountsServer& s, const AccountsServer::Signed& u) {
         // The row is read inside the same transaction, so the `tx` handed to `remove_row` is the
         // current one.
         s.write([&](WriteTransaction& w) {
           FoundTable t = server_table(w, "session");
           remove_row(w, t.number, u.session.id, w.get_row(t.number, u.session.id)->tx);
           return 0;
         });
       },
       std::nullopt},
      {"seen long ago",
       [](AccountsServer& s, const AccountsServer::Signed& u) {
         // The clock still stands at kStart, so this makes the session idle for one microsecond
         // over the limit. An answer from a remembered `seen` would wrongly let it in.
         s.set("session", u.session.id, "seen", Value::Timestamp{kStart - in_micros(kSessionIdleLimit) - 1});
       },
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The cases share one server, so each signs in its own user under a new address: user1, user2
    // and so on.
    auto user = server.signed_in("user" + std::to_string(++n) + "@example.nl", true);
    ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer)) << c.change;
    // The second request can be answered from memory, so the change below meets a session already
    // kept.
    ASSERT_TRUE(authenticate_session(*server.state, &user.session.bearer)) << c.change;
    c.apply(server, user);
    auto got = authenticate_session(*server.state, &user.session.bearer);
    if (!c.administrator) {
      ASSERT_FALSE(got) << c.change;
      EXPECT_EQ(got.error().status, 401) << c.change;
    } else {
      ASSERT_TRUE(got) << c.change;
      EXPECT_EQ(got->administrator, *c.administrator) << c.change;
    }
  }
}

// A read that a commit overtook between its mark and its keeping is not kept: the
// commit may have changed what it read.
TEST_F(SessionAuth, AReadOvertakenByACommitIsNotKept) {
  auto user = server.signed_in("ann@example.nl", true);
  // The memo is keyed by the token's digest, not by the token.
  const std::string digest = token_digest(user.session.token).get_if<Value::Checked>()->text;
  const PresentedSession read{user.session.id, user.account, kStart, 1, true};
  ServerMemo& memo = server.state->memo;

  std::uint64_t mark = memo.mark();
  // This commit falls between the mark and the keeping, so the three calls below must have no
  // effect, even though only a session row changed.
  server.set("session", user.session.id, "seen", Value::Timestamp{kStart + 1});
  memo.keep_session(mark, digest, read);
  memo.keep_accounts(mark, false);
  memo.keep_access(mark, user.account, 7, KeptAccess{std::nullopt, "owner"});
  EXPECT_FALSE(memo.session(digest));
  EXPECT_FALSE(memo.accounts());
  EXPECT_FALSE(memo.access(user.account, 7));

  // A new mark with no commit after it: the same calls now take effect.
  mark = memo.mark();
  memo.keep_session(mark, digest, read);
  memo.keep_accounts(mark, true);
  memo.keep_access(mark, user.account, 7, KeptAccess{std::nullopt, "owner"});
  ASSERT_TRUE(memo.session(digest));
  EXPECT_EQ(memo.session(digest)->id, user.session.id);
  // Compared as an optional, since a plain truth test would only show that something is kept, not
  // which value.
  EXPECT_EQ(memo.accounts(), std::optional<bool>(true));
  ASSERT_TRUE(memo.access(user.account, 7));
  // Any commit of the server database drops all of it.
  server.set("session", user.session.id, "seen", Value::Timestamp{kStart + 2});
  EXPECT_FALSE(memo.session(digest));
  EXPECT_FALSE(memo.accounts());
  EXPECT_FALSE(memo.access(user.account, 7));
}

}  // namespace
}  // namespace tarnivel
