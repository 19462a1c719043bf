/*
 * Exercises the device and pairing routes as plain function calls on a server state, with bearer
 * texts passed by pointer. The tests follow the codes an account asks for through a session: how
 * many stay open, and which are voided when a session or its device goes. They act through the
 * routes, then read the device, session and pairing rows back to see what was committed. Times are
 * exact because the clock moves only when a test sets it.
 */
#include "server/accounts/device_routes.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/accounts/accounts_fixture.h"
#include "server/accounts/login.h"
#include "server/accounts/session_auth.h"
#include "server/accounts/sessions_routes.h"

namespace tarnivel::device_routes_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::kStart;

// GoogleTest makes a new fixture object for each test, so each starts with an empty database and
// row ids counted from the beginning.
class DeviceRoutes : public ::testing::Test {
 protected:
  AccountsServer server;
};

TEST_F(DeviceRoutes, EachPairingsCallMakesItsOwnDevicePairing) {
  auto user = server.signed_in("ann@example.nl", false);
  auto first = pairings_route(*server.state, &user.session.bearer);
  auto second = pairings_route(*server.state, &user.session.bearer);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->at("code"), second->at("code"));
  auto pairings = server.rows("pairing");
  ASSERT_EQ(pairings.size(), 2u);
  for (const Row& r : pairings) {
    EXPECT_EQ(server.choice_of("pairing", r.id, "purpose"), "device");
    EXPECT_EQ(server.choice_of("pairing", r.id, "state"), "open");
    EXPECT_EQ(server.cell_of("pairing", r, "account"), Value(Value::Reference{user.account}));
    // The clock has stood at kStart since setup, so the expiry is exactly one device pairing life
    // later.
    EXPECT_EQ(server.cell_of("pairing", r, "expires"), Value(Value::Timestamp{kStart + in_micros(kDevicePairingLife)}));
  }
  // A null pointer stands for a request without a bearer, and is refused like an ended session.
  auto refused = pairings_route(*server.state, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "session");
}

// One account holds at most kDevicePairingsPerAccount open codes: a new one voids its
// oldest, never another account's.
TEST_F(DeviceRoutes, AnAccountsNewCodeVoidsItsOldestBeyondItsShare) {
  auto ann = server.signed_in("ann@example.nl", false);
  auto bob = server.signed_in("bob@example.nl", false);
  // Bob's code comes first and is the oldest of all, so voiding by age without regard to the
  // account would hit it.
  ASSERT_TRUE(pairings_route(*server.state, &bob.session.bearer));
  for (std::size_t i = 0; i < kDevicePairingsPerAccount + 2; ++i)
    ASSERT_TRUE(pairings_route(*server.state, &ann.session.bearer));
  std::size_t open_of_ann = 0, open_of_bob = 0;
  std::vector<std::uint64_t> void_ids;
  for (const Row& r : server.rows("pairing")) {
    const bool anns = server.cell_of("pairing", r, "account") == Value(Value::Reference{ann.account});
    const std::string state = server.choice_of("pairing", r.id, "state").value_or("");
    // The conditional picks which of the two counters is incremented.
    if (state == "open") ++(anns ? open_of_ann : open_of_bob);
    if (state == "void") void_ids.push_back(r.id);
  }
  EXPECT_EQ(open_of_ann, kDevicePairingsPerAccount);
  EXPECT_EQ(open_of_bob, 1u);
  // Bob's code has id 1, so Ann's begin at 2. Her first code beyond the share voids 2 and the
  // second one beyond it voids 3.
  EXPECT_EQ(void_ids, (std::vector<std::uint64_t>{2, 3}));  // Ann's oldest two
}

TEST_F(DeviceRoutes, RemovingADeviceEndsItsSessionsAlone) {
  auto admin = server.signed_in("admin@example.nl", true);
  auto user = server.signed_in("ann@example.nl", false);
  auto laptop = server.add_device(user.account, "laptop");
  std::vector<accounts_test::MadeSession> on_laptop;
  for (int i = 0; i < 3; ++i) on_laptop.push_back(server.add_session(user.account, laptop.id));

  // The device is the user's own, and removing it is still refused without the administrator flag.
  auto not_admin = remove_device_route(*server.state, &user.session.bearer, user.device.id);
  ASSERT_FALSE(not_admin);
  EXPECT_EQ(not_admin.error().status, 403);
  EXPECT_EQ(not_admin.error().code, "role");

  // A code asked for on the laptop; all three of its sessions are the same account's.
  auto code = pairings_route(*server.state, &on_laptop[0].bearer);
  ASSERT_TRUE(code);
  // The code just made is the newest row, so it is the last one.
  const std::uint64_t pairing = server.rows("pairing").back().id;

  // Moves the clock so that the time of removal differs from the kStart stored when the device was
  // added.
  server.set_now(kStart + 5);
  ASSERT_TRUE(remove_device_route(*server.state, &admin.session.bearer, laptop.id));
  EXPECT_EQ(server.choice_of("pairing", pairing, "state"), "void");
  EXPECT_EQ(server.cell_of("device", *server.row("device", laptop.id), "removed"), Value(Value::Timestamp{kStart + 5}));
  for (const auto& s : on_laptop) {
    EXPECT_FALSE(server.row("session", s.id));
    EXPECT_FALSE(authenticate_session(*server.state, &s.bearer));
  }
  EXPECT_TRUE(authenticate_session(*server.state, &user.session.bearer));  // the phone's session

  // Again: 204, the first time kept, nothing else touched.
  server.set_now(kStart + 9);
  // The second removal runs at kStart + 9 and succeeds, yet the cell must still read kStart + 5.
  ASSERT_TRUE(remove_device_route(*server.state, &admin.session.bearer, laptop.id));
  EXPECT_EQ(server.cell_of("device", *server.row("device", laptop.id), "removed"), Value(Value::Timestamp{kStart + 5}));

  auto missing = remove_device_route(*server.state, &admin.session.bearer, 999999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().code, "missing");
}

// A device code asked for through a session is a way into the account: it must not
// outlive that session, whichever way the session ends, nor the device it was on.
TEST(DeviceCodes, ACodeDoesNotOutliveTheSessionThatAskedForIt) {
  using Signed = AccountsServer::Signed;
  // One way for the user's session to end. Each takes the server, an administrator and the user,
  // and gives the route's own result, so a refused ending fails the test before the code is tried.
  struct Ending {
    const char* how;
    std::function<std::expected<void, ApiError>(AccountsServer&, const Signed& admin, const Signed& user)> end;
  };
  const Ending endings[] = {
      {"its device removed",
       [](AccountsServer& s, const Signed& a, const Signed& u) {
         return remove_device_route(*s.state, &a.session.bearer, u.device.id);
       }},
      {"logged out", [](AccountsServer& s, const Signed&, const Signed& u) {
         return logout_route(*s.state, &u.session.bearer);
       }},
      {"removed by an administrator",
       [](AccountsServer& s, const Signed& a, const Signed& u) {
         return remove_session_route(*s.state, &a.session.bearer, u.session.id);
       }},
  };
  // Sent with the second pairing step, so a refusal cannot be put down to a missing device name.
  boost::json::object named;
  named["device_name"] = "thief";
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.how);
    // A new server for each ending, so the counts and pairings of one case do not reach the next.
    AccountsServer server;
    auto admin = server.signed_in("admin@example.nl", true);
    auto user = server.signed_in("ann@example.nl", false);
    auto bob = server.signed_in("bob@example.nl", false);
    auto code = pairings_route(*server.state, &user.session.bearer);
    auto bobs = pairings_route(*server.state, &bob.session.bearer);
    ASSERT_TRUE(code);
    ASSERT_TRUE(bobs);
    // Counted before the ending. The three signed-in accounts give 3 devices and 3 sessions;
    // afterwards there must be 3 and 2, since a removed device keeps its row and the refused code
    // adds neither.
    const std::size_t devices = server.rows("device").size();
    const std::size_t sessions = server.rows("session").size();

    ASSERT_TRUE(ending.end(server, admin, user));
    EXPECT_FALSE(accounts_test::prove_pairing(*server.state, code->at("code").as_string(), named));
    EXPECT_EQ(server.rows("device").size(), devices);
    EXPECT_EQ(server.rows("session").size(), sessions - 1);
    // Ann's code must be void and Bob's still open, which shows that the ending reached one
    // account and not every open code.
    for (const Row& r : server.rows("pairing"))
      EXPECT_EQ(server.choice_of("pairing", r.id, "state"),
                server.cell_of("pairing", r, "account") == Value(Value::Reference{user.account}) ? "void" : "open");
  }
}

// A session that gives way on a full device ends like any other: its account's codes go.
TEST_F(DeviceRoutes, ASessionThatGivesWayOnAFullDeviceTakesItsAccountsCodes) {
  auto user = server.signed_in("ann@example.nl", false);
  auto bob = server.signed_in("bob@example.nl", false);
  ASSERT_TRUE(pairings_route(*server.state, &user.session.bearer));
  const std::uint64_t pairing = server.rows("pairing").back().id;
  // Adds one session fewer than the cap, which together with Ann's own fills the device. Hers was
  // seen at kStart and the others at kStart + 1, so hers is the oldest.
  for (std::size_t i = 0; i + 1 < kDeviceSessionCap; ++i) server.add_session(bob.account, user.device.id, kStart + 1);
  server.set_now(kStart + 2);
  // One session more than the device may hold, made inside a write transaction as a login would
  // need it; Ann's has to give way although the new one is Bob's.
  server.write([&](WriteTransaction& w) { return create_session(*server.state, w, bob.account, user.device.id); });
  EXPECT_FALSE(server.row("session", user.session.id));
  EXPECT_EQ(server.choice_of("pairing", pairing, "state"), "void");
}

// A session let in before its device was removed makes no code afterwards: a code made
// after the removal would outlive the device.
TEST_F(DeviceRoutes, ASessionEndedSinceItWasLetInMakesNoCode) {
  auto admin = server.signed_in("admin@example.nl", true);
  auto user = server.signed_in("ann@example.nl", false);
  // The caller is resolved while the session still exists and used after the removal, as when the
  // two requests overlap. make_device_pairing takes this resolved caller and not the bearer, so it
  // has to look again whether the session is still there.
  auto caller = authenticate_session(*server.state, &user.session.bearer);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(remove_device_route(*server.state, &admin.session.bearer, user.device.id));
  auto refused = make_device_pairing(*server.state, *caller);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().code, "session");
  // The refusal must also leave no pairing row behind.
  EXPECT_TRUE(server.rows("pairing").empty());
}

}  // namespace
}  // namespace tarnivel
