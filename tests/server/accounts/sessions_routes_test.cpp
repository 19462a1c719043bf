/*
 * Checks the administrator's routes that list and remove accounts and sessions, and how removals
 * recheck their caller. The fixture signs in one administrator and one ordinary user. Route
 * functions take the bearer header and authenticate it themselves, while `remove_account`,
 * `remove_session` and `remove_device` take a `SessionContext` obtained earlier. The later tests
 * use that split: they authenticate first, change the caller's rows, and only then remove, so the
 * refusal has to come from the check made at the write.
 */
#include "server/accounts/sessions_routes.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/accounts/accounts_fixture.h"
#include "server/accounts/device_routes.h"
#include "server/accounts/session_auth.h"

namespace tarnivel::sessions_routes_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::kStart;

// A template because the routes return different value types, among them void. ASSERT_FALSE leaves
// only this helper, not the calling test, but it does keep `error()` from being read on a success.
template <class T>
void expect_refused(const std::expected<T, ApiError>& got, std::uint16_t status, std::string_view code) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
}

class SessionsRoutes : public ::testing::Test {
 protected:
  // The administrator signs in first, so its rows come first in the lists, at index 0, and the
  // user's at index 1.
  SessionsRoutes() {
    admin = server.signed_in("admin@example.nl", true);
    user = server.signed_in("ann@example.nl", false);
  }
  AccountsServer server;
  AccountsServer::Signed admin;
  AccountsServer::Signed user;
};

TEST_F(SessionsRoutes, ListsShowEveryRowWithoutPrivateColumns) {
  auto sessions = list_sessions_route(*server.state, &admin.session.bearer);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  std::vector<std::string> keys;
  for (const auto& e : sessions->at(0).as_object()) keys.emplace_back(e.key());
  // The whole key list is compared, in order, so a column newly exposed by the route fails the
  // test even if nobody thought to forbid it by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tx", "account", "device", "created", "seen"}));
  EXPECT_EQ(sessions->at(0).at("id"), admin.session.id);
  EXPECT_EQ(sessions->at(1).at("id"), user.session.id);
  // The user signed in at kStart, and the timestamp is shown as UTC text rather than as stored
  // microseconds.
  EXPECT_EQ(sessions->at(1).at("created"), "2026-01-01T00:00:00Z");

  server.set("account", user.account, "active", Value::Boolean{false});
  auto accounts = list_accounts_route(*server.state, &admin.session.bearer);
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 2u);  // the inactive one too
  keys.clear();
  for (const auto& e : accounts->at(1).as_object()) keys.emplace_back(e.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tx", "email", "language", "administrator", "active"}));
  EXPECT_EQ(accounts->at(1).at("active"), false);
}

// A valid session without the administrator flag gets 403 "role"; no session at all gets 401
// "session". The user may not even remove its own session by this route.
TEST_F(SessionsRoutes, OnlyAdministratorsListAndRemove) {
  expect_refused(list_sessions_route(*server.state, &user.session.bearer), 403, "role");
  expect_refused(list_accounts_route(*server.state, &user.session.bearer), 403, "role");
  expect_refused(remove_session_route(*server.state, &user.session.bearer, user.session.id), 403, "role");
  expect_refused(remove_account_route(*server.state, &user.session.bearer, admin.account), 403, "role");
  expect_refused(list_sessions_route(*server.state, nullptr), 401, "session");
}

TEST_F(SessionsRoutes, ARemovedSessionNoLongerAuthenticates) {
  ASSERT_TRUE(remove_session_route(*server.state, &admin.session.bearer, user.session.id));
  expect_refused(authenticate_session(*server.state, &user.session.bearer), 401, "session");
  // A session already removed and an id that never existed give the same 404.
  expect_refused(remove_session_route(*server.state, &admin.session.bearer, user.session.id), 404, "missing");
  expect_refused(remove_session_route(*server.state, &admin.session.bearer, 424242), 404, "missing");
  // Its own session too.
  ASSERT_TRUE(remove_session_route(*server.state, &admin.session.bearer, admin.session.id));
  expect_refused(authenticate_session(*server.state, &admin.session.bearer), 401, "session");
}

TEST_F(SessionsRoutes, RemovingAnAccountTakesItsRowsAndKeepsItsDevices) {
  std::uint64_t a = server.add_administration("A");
  std::uint64_t b = server.add_administration("B");
  std::uint64_t c = server.add_administration("C");
  // The user gets access to three administrations and the administrator to one of them, so the
  // counts below show that only the removed account's rows go: four access rows become one.
  for (std::uint64_t adm : {a, b, c}) server.add_access(user.account, adm, "staff");
  server.add_access(admin.account, a, "owner");
  auto second_session = server.add_session(user.account, user.device.id);
  // This device has no session, so finding it below shows that devices are reached through their
  // account and not through sessions.
  auto laptop = server.add_device(user.account, "laptop");
  auto pairing = server.add_pairing("device", kStart + 600'000'000, user.account);

  // Tried before the real removal, so the refusal concerns the caller's own account and not a
  // missing one.
  expect_refused(remove_account_route(*server.state, &admin.session.bearer, admin.account), 403, "role");
  ASSERT_TRUE(remove_account_route(*server.state, &admin.session.bearer, user.account));

  EXPECT_FALSE(server.row("account", user.account));
  EXPECT_EQ(server.rows("access").size(), 1u);  // the administrator's
  // Three sessions existed, two of them the user's; the administrator's is left.
  EXPECT_EQ(server.rows("session").size(), 1u);
  EXPECT_FALSE(server.row("pairing", pairing.id));
  for (std::uint64_t d : {user.device.id, laptop.id}) {
    auto device = server.row("device", d);
    ASSERT_TRUE(device);
    // The device rows outlive the account, so their reference to it must be cleared, or they would
    // point at a row that is gone.
    EXPECT_TRUE(server.cell_of("device", *device, "account").is_null());
  }
  // The second session was never used before the removal, so the refusal does not depend on its
  // having been remembered.
  expect_refused(authenticate_session(*server.state, &second_session.bearer), 401, "session");
  expect_refused(remove_account_route(*server.state, &admin.session.bearer, user.account), 404, "missing");
  // The address is free again.
  server.add_account("ann@example.nl", "x");
}

// Both administrators were let in before either removal was written, as when their
// requests wait behind another write of the server database: the second removal finds its
// own caller gone, and an administrator is left.
TEST_F(SessionsRoutes, AdministratorsRemovingEachOtherLeaveOneOfThem) {
  auto other = server.signed_in("other@example.nl", true);
  // Both contexts must be taken before either removal. Through the routes the second caller would
  // already fail at authentication, and the check at the write would go untested.
  auto first = authenticate_session(*server.state, &admin.session.bearer);
  auto second = authenticate_session(*server.state, &other.session.bearer);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // `second` belongs to `other`, so this removes the first administrator while `first` still holds
  // a context for it.
  ASSERT_TRUE(remove_account(*server.state, *second, admin.account));
  expect_refused(remove_account(*server.state, *first, other.account), 401, "session");
  EXPECT_TRUE(server.row("account", other.account));
  EXPECT_TRUE(server.state->has_accounts());
  EXPECT_TRUE(authenticate_session(*server.state, &other.session.bearer));
}

// An administrator's removal let in before a write that shuts the caller out is refused
// when it writes, as authentication would refuse it then, and writes nothing.
TEST(SessionsRoutesRecheck, ARemovalLetInBeforeTheCallerWasShutOutIsRefused) {
  using Signed = AccountsServer::Signed;
  // One way to shut the caller out after it was let in, with the refusal expected: 401 when
  // session or account no longer counts, 403 when only the role is gone.
  struct Shut {
    const char* how;
    std::function<void(AccountsServer&, const Signed&)> shut;
    std::uint16_t status;
    const char* code;
  };
  const Shut shuts[] = {
      {"its session removed", [](AccountsServer& s, const Signed& a) { s.remove("session", a.session.id); }, 401,
       "session"},
      {"its account deactivated",
       [](AccountsServer& s, const Signed& a) { s.set("account", a.account, "active", Value::Boolean{false}); }, 401,
       "session"},
      {"its administrator flag cleared",
       [](AccountsServer& s, const Signed& a) { s.set("account", a.account, "administrator", Value::Boolean{false}); },
       403, "role"},
  };
  // One removal, called with the early context, and a check that its target is still as it was.
  struct Removal {
    const char* what;
    std::function<std::expected<void, ApiError>(AccountsServer&, const SessionContext&, const Signed&)> remove;
    std::function<bool(AccountsServer&, const Signed&)> untouched;
  };
  const Removal removals[] = {
      {"DELETE /accounts/{id}",
       [](AccountsServer& s, const SessionContext& c, const Signed& u) { return remove_account(*s.state, c, u.account); },
       [](AccountsServer& s, const Signed& u) { return s.row("account", u.account).has_value(); }},
      {"DELETE /sessions/{id}",
       [](AccountsServer& s, const SessionContext& c, const Signed& u) {
         return remove_session(*s.state, c, u.session.id);
       },
       [](AccountsServer& s, const Signed& u) { return s.row("session", u.session.id).has_value(); }},
      {"DELETE /devices/{id}",
       [](AccountsServer& s, const SessionContext& c, const Signed& u) { return remove_device(*s.state, c, u.device.id); },
       [](AccountsServer& s, const Signed& u) {
         // For a device two things must hold: its `removed` cell is still null and its session
         // still exists, so a half-done removal would show.
         return s.cell_of("device", *s.row("device", u.device.id), "removed").is_null() &&
                s.row("session", u.session.id).has_value();
       }},
  };
  // Three ways times three removals give nine runs. Each has its own server, because shutting the
  // administrator out would spoil the next run.
  for (const Shut& shut : shuts) {
    for (const Removal& removal : removals) {
      SCOPED_TRACE(std::string(removal.what) + ", the caller " + shut.how);
      AccountsServer server;
      auto admin = server.signed_in("admin@example.nl", true);
      auto user = server.signed_in("ann@example.nl", false);
      // Authenticated before the shut-out, so the context still says administrator when the
      // removal gets it.
      auto caller = authenticate_session(*server.state, &admin.session.bearer);
      ASSERT_TRUE(caller);
      shut.shut(server, admin);
      expect_refused(removal.remove(server, *caller, user), shut.status, shut.code);
      EXPECT_TRUE(removal.untouched(server, user));
    }
  }
}

}  // namespace
}  // namespace tarnivel
