/*
 * Checks how resolve_access and require_owner turn a signed-in session and an administration id
 * into a granted caller or a refusal. Each test writes accounts and access rows straight into a
 * new server directory through AccountsServer, then calls the functions on its state, with no HTTP
 * in between. The tests cover what a row grants, the cases that answer "missing", and rows that
 * change after they were first resolved.
 */
#include "server/accounts/access.h"

#include <gtest/gtest.h>

#include "server/accounts/accounts_fixture.h"

namespace tarnivel::access_test {
namespace {

using accounts_test::AccountsServer;

class Access : public ::testing::Test {
 protected:
  AccountsServer server;
};

TEST_F(Access, TheAccessRowGivesRolesAndEmployee) {
  std::uint64_t adm = server.add_administration("Bakkerij");
  auto owner = server.signed_in("owner@example.nl", false);
  auto staff = server.signed_in("staff@example.nl", false);
  server.add_access(owner.account, adm, "owner");
  // The employee cell is optional: the owner's row above leaves it out and must resolve to
  // nullopt, while this one must come back as 12.
  server.add_access(staff.account, adm, "staff", Value::Integer{12});

  auto granted = resolve_access(*server.state, SessionContext{owner.session.id, owner.account, false}, adm);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->id, adm);
  EXPECT_EQ(granted->administration, server.state->administrations.find(adm));
  EXPECT_EQ(granted->caller.roles, expand_roles(server.state->release, "owner"));
  // The caller carries a list of roles, and the role named in the access row has to be its first.
  EXPECT_EQ(granted->caller.roles.front(), "owner");
  EXPECT_EQ(granted->caller.account, owner.account);
  EXPECT_EQ(granted->caller.employee, std::nullopt);
  EXPECT_EQ(granted->caller.origin, Origin::Client);
  EXPECT_EQ(granted->caller.reason, std::nullopt);

  auto employee = resolve_access(*server.state, SessionContext{staff.session.id, staff.account, false}, adm);
  ASSERT_TRUE(employee);
  EXPECT_EQ(employee->caller.employee, std::optional<std::uint64_t>(12));
  EXPECT_TRUE(require_owner(*server.state, SessionContext{owner.session.id, owner.account, false}, adm));
  // Staff does have access here, so the refusal is 403 "role" and not the 404 "missing" of a
  // caller without access.
  auto not_owner = require_owner(*server.state, SessionContext{staff.session.id, staff.account, false}, adm);
  ASSERT_FALSE(not_owner);
  EXPECT_EQ(not_owner.error().status, 403);
  EXPECT_EQ(not_owner.error().code, "role");
}

TEST_F(Access, EveryWayOfNotHavingAccessIsMissing) {
  std::uint64_t adm = server.add_administration("Bakkerij");
  auto admin = server.signed_in("admin@example.nl", true);
  auto other = server.signed_in("other@example.nl", false);
  server.add_access(other.account, adm, "bookkeeper");
  // An administrator without an access row, another administration, an administration
  // that is not open.
  std::uint64_t closed = server.add_administration("Closed");
  // With an owner row in place, the refusal of the third case comes from the administration not
  // being open.
  server.add_access(admin.account, closed, "owner");
  // Takes the engine off the list of open administrations; the administration's row stays in the
  // database.
  server.state->administrations.remove(closed);
  const std::pair<SessionContext, std::uint64_t> cases[] = {
      {SessionContext{admin.session.id, admin.account, true}, adm},
      {SessionContext{other.session.id, other.account, false}, adm + 100},
      {SessionContext{admin.session.id, admin.account, true}, closed},
  };
  // The three cases must give the same status and code, so the answer does not tell a caller which
  // of them it met.
  for (const auto& [session, administration] : cases) {
    auto refused = resolve_access(*server.state, session, administration);
    ASSERT_FALSE(refused) << administration;
    EXPECT_EQ(refused.error().status, 404);
    EXPECT_EQ(refused.error().code, "missing");
  }
}

// An access once resolved is kept in memory; a change of its row, or its removal,
// committed after that counts at the next request.
TEST_F(Access, AChangedOrRemovedAccessRowCountsAtOnce) {
  std::uint64_t adm = server.add_administration("Bakkerij");
  auto user = server.signed_in("staff@example.nl", false);
  std::uint64_t row = server.add_access(user.account, adm, "owner");
  const SessionContext session{user.session.id, user.account, false};
  // These calls resolve the access as owner before the row changes; without them the later checks
  // would not meet an access resolved earlier.
  ASSERT_TRUE(resolve_access(*server.state, session, adm));
  ASSERT_TRUE(require_owner(*server.state, session, adm));

  server.set("access", row, "role", choice_value(server.table("access").table, "role", "staff"));
  server.set("access", row, "employee", Value::Integer{3});
  auto changed = resolve_access(*server.state, session, adm);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->caller.roles, expand_roles(server.state->release, "staff"));
  EXPECT_EQ(changed->caller.employee, std::optional<std::uint64_t>(3));
  EXPECT_FALSE(require_owner(*server.state, session, adm));

  server.write([&](WriteTransaction& w) {
    FoundTable t = server_table(w, "access");
    // The tx is read inside this transaction because the two set calls above have rewritten the
    // row since it was added.
    remove_row(w, t.number, row, w.get_row(t.number, row)->tx);
    return 0;
  });
  auto removed = resolve_access(*server.state, session, adm);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
