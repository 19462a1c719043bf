/*
 * Tests invitations from both ends: someone with the right to do so invites an e-mail address to
 * an administration, and the invited person accepts with a token and a password. Inviting writes
 * an invitation and a pairing that refers to it, proving the pairing's code gives the token, and
 * accepting turns that token into access, with a new account if the address has none. The fixture
 * supplies one administration with a signed-in owner who is not an administrator. Further tests
 * cover lost rights, the pacing of wrong passwords and the limit on open codes.
 */
#include "server/accounts/invites.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/accounts/accounts_fixture.h"
#include "server/state/pace_limits.h"
#include "server/accounts/pairing_route.h"
#include "server/accounts/session_auth.h"

namespace tarnivel::invites_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::body_of;
using accounts_test::kStart;

// ASSERT_FALSE returns from this helper before error() is read on a result that succeeded; the
// calling test itself goes on.
void expect_refused(const std::expected<boost::json::object, ApiError>& got, std::uint16_t status,
                    std::string_view code, std::optional<std::string> column = std::nullopt) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
  EXPECT_EQ(got.error().column(), column);
}

class Invites : public ::testing::Test {
 protected:
  // The owner's right to invite comes from the access row alone, as the account is made without
  // administrator rights.
  Invites() {
    adm = server.add_administration("Bakkerij");
    owner = server.signed_in("owner@example.nl", false);
    server.add_access(owner.account, adm, "owner");
  }

  // The administration is taken as a JSON value rather than a number, so that tests can send
  // strings, fractions and null.
  std::expected<boost::json::object, ApiError> invite(const std::string& bearer, boost::json::value administration,
                                                      std::string_view email, std::string_view role) {
    boost::json::object body;
    body["administration"] = administration;
    body["email"] = email;
    body["role"] = role;
    return invite_route(*server.state, &bearer, body_of(body));
  }

  // The pairing token that proving the invitation's code gives.
  std::string token_of(std::string_view code) {
    auto inner = accounts_test::prove_pairing(*server.state, code);
    EXPECT_TRUE(inner);
    if (!inner) return std::string();
    EXPECT_EQ(inner->at("purpose"), "invite");
    return std::string(inner->at("token").as_string());
  }

  // A missing password is left out of the body, not sent as null. The peer is the address that
  // failed attempts are counted under, so tests vary it to keep the counts apart.
  std::expected<boost::json::object, ApiError> accept(std::string_view token, std::optional<std::string> password,
                                                      std::string_view peer = "10.0.0.5",
                                                      std::optional<std::string> device = std::nullopt) {
    boost::json::object body;
    body["token"] = token;
    if (password) body["password"] = *password;
    body["device_name"] = "tablet";
    if (device) body["device"] = *device;
    return accept_route(*server.state, peer, body_of(body));
  }

  // Invites the address as the owner and proves the code: the pairing token.
  std::string invited(std::string_view email, std::string_view role = "bookkeeper") {
    auto code = invite(owner.session.bearer, adm, email, role);
    EXPECT_TRUE(code);
    return token_of(std::string(code->at("code").as_string()));
  }

  // Looks for the access row that joins this account to the fixture's administration; nullopt
  // means the account has no access there.
  std::optional<std::string> role_of(std::uint64_t account) {
    for (const Row& r : server.rows("access"))
      if (server.cell_of("access", r, "account") == Value(Value::Reference{account}) &&
          server.cell_of("access", r, "administration") == Value(Value::Reference{adm}))
        return server.choice_of("access", r.id, "role");
    return std::nullopt;
  }

  AccountsServer server;
  std::uint64_t adm = 0;
  AccountsServer::Signed owner;
};

TEST_F(Invites, AnOwnerInvitesAndTheInvitationAndPairingAreOpen) {
  auto code = invite(owner.session.bearer, adm, "New@Example.nl", "staff");
  ASSERT_TRUE(code);
  // Two groups of four characters and the dash between them.
  EXPECT_EQ(code->at("code").as_string().size(), 9u);
  auto invitations = server.rows("invitation");
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(server.choice_of("invitation", invitations[0].id, "state"), "open");
  EXPECT_EQ(server.choice_of("invitation", invitations[0].id, "role"), "staff");
  EXPECT_EQ(server.cell_of("invitation", invitations[0], "email"), Value(Value::Checked{"new@example.nl"}));
  auto pairings = server.rows("pairing");
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_EQ(server.choice_of("pairing", pairings[0].id, "purpose"), "invite");
  EXPECT_EQ(server.choice_of("pairing", pairings[0].id, "state"), "open");
  // An invitation's pairing lives for kInvitationLife, counted from the moment of inviting.
  EXPECT_EQ(server.cell_of("pairing", pairings[0], "expires"), Value(Value::Timestamp{kStart + in_micros(kInvitationLife)}));
  // This reference is how a token, once proven, leads back to the invitation it accepts.
  EXPECT_EQ(server.cell_of("pairing", pairings[0], "invitation"), Value(Value::Reference{invitations[0].id}));
}

TEST_F(Invites, WhoMayInviteAndWhatIsRefused) {
  auto bookkeeper = server.signed_in("bk@example.nl", false);
  server.add_access(bookkeeper.account, adm, "bookkeeper");
  auto stranger = server.signed_in("stranger@example.nl", false);
  auto admin = server.signed_in("admin@example.nl", true);
  // A member whose role is too low gets 403. A stranger gets the same 404 as for an administration
  // that does not exist, so the answer does not reveal that this one does.
  expect_refused(invite(bookkeeper.session.bearer, adm, "a@example.nl", "staff"), 403, "role");
  expect_refused(invite(stranger.session.bearer, adm, "a@example.nl", "staff"), 404, "missing");
  // The administrator has no access row here and may invite all the same.
  EXPECT_TRUE(invite(admin.session.bearer, adm, "a@example.nl", "staff"));
  expect_refused(invite(admin.session.bearer, adm + 50, "a@example.nl", "staff"), 404, "missing");
  expect_refused(invite("Bearer nothing", adm, "a@example.nl", "staff"), 401, "session");
  // The id has to be a whole, positive JSON number: "1" is a string, and 1.0 is stored as a double
  // even though its value is whole.
  for (const boost::json::value& administration :
       {boost::json::value("1"), boost::json::value(-1), boost::json::value(2.5), boost::json::value(1.0),
        boost::json::value(nullptr)})
    expect_refused(invite(owner.session.bearer, administration, "a@example.nl", "staff"), 400, "required",
                   "administration");
  auto bad_role = invite(owner.session.bearer, adm, "a@example.nl", "boss");
  expect_refused(bad_role, 400, "enum", "role");
  EXPECT_EQ(bad_role.error().params().at("type"), "Enum");
  expect_refused(invite(owner.session.bearer, adm, "nobody", "staff"), 400, "invalid", "email");
  std::string bearer = owner.session.bearer;
  expect_refused(invite_route(*server.state, &bearer, "[]"), 400, "invalid");
  EXPECT_EQ(server.rows("invitation").size(), 1u);  // the administrator's alone
}

// An invitation gives access: an owner let in before a write that shut it out is refused
// when the invitation is written, and no invitation or code is made.
TEST_F(Invites, AnOwnerShutOutSinceItWasLetInInvitesNoOne) {
  // One way for the owner to lose the right to invite, with the refusal it should lead to.
  struct Shut {
    const char* how;
    std::function<void(AccountsServer&, std::uint64_t access)> shut;
    std::uint16_t status;
    const char* code;
  };
  // The first case reads owner.session.id when it runs, not when the table is built, so it removes
  // whichever session is current by then.
  const Shut shuts[] = {
      {"its session removed", [&](AccountsServer& s, std::uint64_t) { s.remove("session", owner.session.id); }, 401,
       "session"},
      {"its access removed", [](AccountsServer& s, std::uint64_t access) { s.remove("access", access); }, 404,
       "missing"},
      {"made staff",
       [](AccountsServer& s, std::uint64_t access) {
         s.set("access", access, "role", choice_value(s.table("access").table, "role", "staff"));
       },
       403, "role"},
  };
  boost::json::object body;
  body["administration"] = adm;
  body["email"] = "new@example.nl";
  body["role"] = "owner";
  for (const Shut& shut : shuts) {
    SCOPED_TRACE(shut.how);
    // The owner's access row, made again for each case.
    for (const Row& r : server.rows("access")) server.remove("access", r.id);
    // The first case removes the session; without a new one, the later cases could not
    // authenticate the caller.
    if (!server.row("session", owner.session.id)) owner.session = server.add_session(owner.account, owner.device.id);
    const std::uint64_t access = server.add_access(owner.account, adm, "owner");
    // The caller is let in while the rights still hold, and the case takes them away afterwards.
    // This order recreates a change that falls between authentication and the write.
    auto caller = authenticate_session(*server.state, &owner.session.bearer);
    ASSERT_TRUE(caller);
    shut.shut(server, access);
    // Counted after the right is taken away, so the comparison below covers just the refused
    // invitation.
    const std::size_t invitations = server.rows("invitation").size();
    const std::size_t pairings = server.rows("pairing").size();
    // Calls the function below the route with the caller from before the change; going through
    // invite_route would authenticate again. The namespace is spelled out because the fixture's
    // own invite hides the name.
    expect_refused(tarnivel::invite(*server.state, *caller, body_of(body)), shut.status, shut.code);
    EXPECT_EQ(server.rows("invitation").size(), invitations);
    EXPECT_EQ(server.rows("pairing").size(), pairings);
  }
}

TEST_F(Invites, ANewAddressGetsAnAccountWithTheInvitedRole) {
  std::string token = invited("new@example.nl", "bookkeeper");
  auto answer = accept(token, "a good password");
  ASSERT_TRUE(answer) << accounts_test::code_of(answer.error());
  EXPECT_TRUE(answer->contains("device"));
  std::string bearer = "Bearer " + std::string(answer->at("token").as_string());
  auto session = authenticate_session(*server.state, &bearer);
  ASSERT_TRUE(session);
  // The account gets the invited role in one administration and no administrator rights.
  EXPECT_FALSE(session->administrator);
  EXPECT_EQ(role_of(session->account), "bookkeeper");
  auto invitation = server.rows("invitation");
  // One acceptance closes both rows: the invitation becomes accepted and its pairing spent.
  EXPECT_EQ(server.choice_of("invitation", invitation[0].id, "state"), "accepted");
  EXPECT_EQ(server.choice_of("pairing", server.rows("pairing")[0].id, "state"), "spent");
  // A second acceptance with the same token.
  expect_refused(accept(token, "a good password"), 403, "invite");
}

TEST_F(Invites, AnAcceptanceWithoutPasswordIsJudgedByThePasswordCheck) {
  std::string token = invited("new@example.nl");
  expect_refused(accept(token, std::nullopt), 400, "required", "password");
  // The owner's account is the only one, so the refusal created nothing, and the same token works
  // once a password is given.
  EXPECT_EQ(server.rows("account").size(), 1u);
  EXPECT_TRUE(accept(token, "now with one"));
}

TEST_F(Invites, AnExistingAccountNeedsItsPasswordAndKeepsAnEarlierRole) {
  auto known = server.add_account("known@example.nl", "the right one");
  std::string token = invited("known@example.nl", "staff");
  // For an address that already has an account, the token is not enough: the password must be that
  // account's own, and a wrong one gives no access.
  expect_refused(accept(token, "the wrong one"), 403, "invite");
  EXPECT_FALSE(role_of(known));
  auto answer = accept(token, "the right one");
  ASSERT_TRUE(answer);
  EXPECT_EQ(role_of(known), "staff");
  // The owner and the known account: accepting for an existing address adds no second account.
  EXPECT_EQ(server.rows("account").size(), 2u);

  // Invited again with another role: the access row keeps its role, the invitation is
  // accepted all the same.
  std::string again = invited("known@example.nl", "accountant");
  ASSERT_TRUE(accept(again, "the right one"));
  EXPECT_EQ(role_of(known), "staff");
  for (const Row& r : server.rows("invitation"))
    EXPECT_EQ(server.choice_of("invitation", r.id, "state"), "accepted");
}

TEST_F(Invites, FailedPasswordChecksCountLikeFailedLogins) {
  server.add_account("known@example.nl", "the right one");
  std::string token = invited("known@example.nl", "staff");
  // Each wrong guess up to the limit is answered 403. The next attempt gets 429 although its
  // password is right, so the count is consulted before the password can let anyone in.
  for (std::size_t i = 0; i < kLoginFailureLimit; ++i) expect_refused(accept(token, "guess"), 403, "invite");
  expect_refused(accept(token, "the right one"), 429, "pace");
  {
    // The lock is held for this block only, so that the requests after it can reach the limits
    // again.
    auto limits = server.records->limits.lock();
    // Both counts stand exactly at the limit: each guess counted once for the e-mail address and
    // once for the peer, and the attempt stopped by pacing added nothing.
    EXPECT_EQ(limits->login.by_email.counted("known@example.nl", server.now()), kLoginFailureLimit);
    EXPECT_EQ(limits->login.by_address.counted("10.0.0.5", server.now()), kLoginFailureLimit);
  }
  // Another address is still stopped by the count of the e-mail address.
  expect_refused(accept(token, "the right one", "10.0.0.6"), 429, "pace");
  // Fifteen minutes on the failures no longer count (the first token has expired by then).
  server.set_now(kStart + in_micros(kLoginWindow));
  EXPECT_TRUE(accept(invited("known@example.nl", "staff"), "the right one"));
}

TEST_F(Invites, TheAccountsOwnDevicePassesTheEmailAddressesFailuresButNotItsOwn) {
  auto known = server.add_account("known@example.nl", "the right one");
  auto own = server.add_device(known);
  // A device that belongs to no account, to show that having some device is not enough to pass.
  auto stranger = server.add_device(std::nullopt);
  // Someone else's failed logins for the address.
  {
    auto limits = server.records->limits.lock();
    // Written straight into the counts, from an address that no request below uses, so the e-mail
    // address is what these failures hold back.
    for (std::size_t i = 0; i < kLoginFailureLimit; ++i)
      limits->login.add_failure({"10.9.0.1", "known@example.nl", std::nullopt, false}, server.now());
  }
  std::string token = invited("known@example.nl", "staff");
  expect_refused(accept(token, "the right one", "10.0.0.5", stranger.secret), 429, "pace");
  expect_refused(accept(token, "the right one", "10.0.0.5"), 429, "pace");
  // Wrong guesses on the own device count for that device: the tenth stops it.
  for (std::size_t i = 0; i < kLoginFailureLimit; ++i)
    expect_refused(accept(token, "guess", "10.0.1." + std::to_string(i), own.secret), 403, "invite");
  expect_refused(accept(token, "the right one", "10.0.2.1", own.secret), 429, "pace");
  // A second device of the same account starts with no failures of its own, so neither the first
  // device's count nor the e-mail address's holds it back.
  auto other_own = server.add_device(known);
  EXPECT_TRUE(accept(token, "the right one", "10.0.2.1", other_own.secret));
  EXPECT_EQ(role_of(known), "staff");
}

// The server tries the first open codes only, so one administration keeps a bounded share of
// them open: past it, its oldest invitation gives way, code and invitation both, and the
// codes of another administration stay as they are.
TEST_F(Invites, AnAdministrationKeepsItsShareOfOpenCodesAndTheOldestGivesWay) {
  std::uint64_t other = server.add_administration("Slagerij");
  server.add_access(owner.account, other, "owner");
  // Made first, so this is the oldest open code on the whole server. It must survive, because the
  // oldest is looked for within one administration.
  auto elsewhere = invite(owner.session.bearer, other, "else@example.nl", "staff");
  ASSERT_TRUE(elsewhere);
  std::vector<std::string> codes;
  // The loop runs one past the share. With a share of n it invites p0 to pn, so p0 has to give way
  // and p1 to pn stay open.
  for (std::size_t i = 0; i <= kOpenInvitationsPerAdministration; ++i) {
    auto code = invite(owner.session.bearer, adm, "p" + std::to_string(i) + "@example.nl", "staff");
    ASSERT_TRUE(code) << i;
    codes.emplace_back(code->at("code").as_string());
  }
  std::size_t open_invitations = 0, void_invitations = 0;
  for (const Row& r : server.rows("invitation")) {
    const auto state = server.choice_of("invitation", r.id, "state");
    if (state == "open") ++open_invitations;
    if (state == "void") {
      ++void_invitations;
      // Row 0 is the other administration's invitation, so row 1 is p0, the oldest of this one.
      EXPECT_EQ(server.cell_of("invitation", r, "email"), server.cell_of("invitation", server.rows("invitation")[1], "email"));
    }
  }
  EXPECT_EQ(open_invitations, kOpenInvitationsPerAdministration + 1);  // this share and the other's one
  EXPECT_EQ(void_invitations, 1u);
  // The code goes along with its invitation: p0's can no longer be proven.
  EXPECT_FALSE(accounts_test::prove_pairing(*server.state, codes.front()));
  EXPECT_TRUE(accounts_test::prove_pairing(*server.state, codes.back()));
  // The second oldest still works, so no more than one invitation was given up.
  EXPECT_TRUE(accounts_test::prove_pairing(*server.state, codes[1]));
  EXPECT_TRUE(accounts_test::prove_pairing(*server.state, std::string(elsewhere->at("code").as_string())));
}

TEST_F(Invites, AnInvitationThatIsNoLongerOpenIsRefused) {
  // The code is proven while the invitation is still open, so the token itself is good when the
  // invitation is made void.
  std::string token = invited("new@example.nl");
  auto invitation = server.rows("invitation")[0];
  FoundTable table = server.table("invitation");
  server.set("invitation", invitation.id, "state", choice_value(table.table, "state", "void"));
  // The invitation's state is looked at again on acceptance; a token obtained earlier does not
  // outlive it.
  expect_refused(accept(token, "pw"), 403, "invite");
  // This body has no password either, yet the answer is the token's 403 and not a missing
  // password, so the token is judged first.
  expect_refused(accept_route(*server.state, "", R"({"token":5})"), 403, "invite");
  expect_refused(accept_route(*server.state, "", "[]"), 400, "invalid");
}

}  // namespace
}  // namespace tarnivel
