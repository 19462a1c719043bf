/*
 * Signs in to a test server through login_route and checks the answer, the stored rows and the
 * failure counts. A body carries e-mail address, password and device secret, and the peer address
 * comes beside it; a wrong password counts against the peer address, the e-mail address and the
 * device. A success gives a bearer token, which authenticate_session accepts and logout_route
 * ends, and binds the device to the account. That binding later lets the device past a stop on the
 * peer or e-mail address. Tests move the server's clock themselves, so the windows are checked to
 * the microsecond.
 */
#include "server/accounts/login.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/accounts/accounts_fixture.h"
#include "server/http/error_response.h"
#include "server/http/transport_limits.h"
#include "server/state/pace_limits.h"
#include "server/accounts/session_auth.h"

namespace tarnivel::login_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::body_of;
using accounts_test::kStart;
using accounts_test::MadeDevice;

// ASSERT_FALSE leaves this helper and not the test that called it: error() is not read from a
// success, and the test goes on with the failure recorded.
void expect_refused(const std::expected<boost::json::object, ApiError>& got, std::uint16_t status,
                    std::string_view code) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
}

// Each test starts with a new server, one account and one device that is bound to no account.
// Until a sign-in succeeds on it, that device is a stranger to the account and gets no way past
// the limits.
class Login : public ::testing::Test {
 protected:
  Login() {
    account = server.add_account("ann@example.nl", "right password");
    device = server.add_device(std::nullopt);
  }

  // Calls that keep the defaults share one peer address and one device, so their failures add up
  // on both. To test one limit alone, vary the other two, for example with a new peer or another
  // device's secret.
  std::expected<boost::json::object, ApiError> log_in(std::string_view email, std::string_view password,
                                                      std::string_view peer = "10.0.0.1",
                                                      std::optional<std::string> secret = std::nullopt) {
    boost::json::object body;
    body["email"] = email;
    body["password"] = password;
    body["device"] = secret.value_or(device.secret);
    return login_route(*server.state, peer, body_of(body));
  }

  // The key must have the form the server counts under, so an e-mail address goes in lower case
  // without spaces around it. The count is taken at the server's present time and thus depends on
  // the last set_now.
  std::size_t failures(std::string_view key, bool by_address) {
    auto limits = server.records->limits.lock();
    FailureWindow& w = by_address ? limits->login.by_address : limits->login.by_email;
    return w.counted(std::string(key), server.now());
  }

  AccountsServer server;
  std::uint64_t account = 0;
  accounts_test::MadeDevice device;
};

// New passwords have a floor of 8 characters; one stored before it keeps signing in.
TEST_F(Login, AStoredPasswordUnderTheFloorKeepsWorking) {
  // The five characters go in through the fixture, not through a route that sets passwords, which
  // is how the account gets a password below the floor.
  server.add_account("old@example.nl", "short");
  EXPECT_TRUE(log_in("old@example.nl", "short"));
}

TEST_F(Login, TheRightPasswordGivesASessionAndBindsTheDevice) {
  auto answer = log_in("  Ann@Example.NL ", "right password");
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (const auto& e : *answer) keys.emplace_back(e.key());
  // Comparing the whole list fixes the order of the fields too, and fails if the answer gains
  // another one.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "expires"}));
  std::string bearer = "Bearer " + std::string(answer->at("token").as_string());
  auto session = authenticate_session(*server.state, &bearer);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->account, account);
  // The device began without an account; the sign-in itself wrote the reference.
  EXPECT_EQ(server.cell_of("device", *server.row("device", device.id), "account"), Value(Value::Reference{account}));

  // The device in lower case without dashes; two logins leave two sessions.
  std::string typed;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and char may be signed.
  for (char c : device.secret)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(log_in("ann@example.nl", "right password", "10.0.0.1", typed));
  EXPECT_EQ(server.rows("session").size(), 2u);
  // The first token still works after the second login, so a new session does not replace the
  // older one.
  EXPECT_TRUE(authenticate_session(*server.state, &bearer));
}

// While every turn runs and the queue is full, a sign-in is refused 503 "busy" before its
// password is checked, counts as nothing, and its answer says when to try again; once a
// turn is free it is served.
TEST_F(Login, WhenThePasswordChecksAreAllTakenASignInIsBusyAndNotCounted) {
  // The turns are set by free functions, outside the fixture's server, so a new fixture does not
  // reset them. The old settings are kept here and put back as the last step.
  const Argon2Turns before = argon2_turns();
  set_argon2_turns({1, 0, std::chrono::hours(1)});
  // This takes the one turn there is, and with no room in the queue the sign-in below cannot wait
  // for it.
  std::optional<Argon2Turn> held = take_argon2_turn();
  ASSERT_TRUE(held);
  auto busy = log_in("ann@example.nl", "right password");
  expect_refused(busy, 503, "busy");
  // The error is moved out of busy here, so the check of its status and code has to come before
  // this line.
  HttpResponse answer = error_response(std::move(busy.error()));
  EXPECT_EQ(answer.status, 503);
  EXPECT_TRUE(std::ranges::any_of(answer.headers, [](const HeaderField& h) {
    return h.name == "retry-after" && h.value == std::to_string(kBusyRetryAfter.count());
  }));
  {
    // The block releases the lock before the next sign-in, which has to consult the same limits.
    auto limits = server.records->limits.lock();
    EXPECT_EQ(limits->login.by_address.counted("10.0.0.1", server.now()), 0u);
  }
  held.reset();
  EXPECT_TRUE(log_in("ann@example.nl", "right password"));
  set_argon2_turns(before);
}

// An unknown address, a wrong password and an account that may not sign in give the same status
// and code, so the answer does not tell which e-mail addresses have an account.
TEST_F(Login, EveryRefusalOfTheAccountIsTheSameAndCounts) {
  server.add_account("off@example.nl", "right password", false, false);
  // The space at the end makes this a wrong password: the e-mail address is trimmed, the password
  // is not.
  expect_refused(log_in("ann@example.nl", "right password "), 401, "session");
  expect_refused(log_in("nobody@example.nl", "right password"), 401, "session");
  expect_refused(log_in("off@example.nl", "right password"), 401, "session");
  expect_refused(log_in("not even an address", "x"), 401, "session");
  // The four refusals came from one peer but named four e-mail addresses, so the peer's count is 4
  // and each name's count is 1. Text that is no e-mail address counts for the peer as well.
  EXPECT_EQ(failures("10.0.0.1", true), 4u);
  EXPECT_EQ(failures("ann@example.nl", false), 1u);
  EXPECT_EQ(failures("off@example.nl", false), 1u);
}

// The device is judged before the password, so the right password and a wrong one get the same
// 403, and neither adds a failure.
TEST_F(Login, ADeviceThatIsUnknownOrRemovedIsRefusedFirstAndNotCounted) {
  auto removed = server.add_device(account);
  server.set("device", removed.id, "removed", Value::Timestamp{kStart});
  expect_refused(log_in("ann@example.nl", "right password", "10.0.0.1", removed.secret), 403, "device");
  expect_refused(log_in("ann@example.nl", "wrong", "10.0.0.1", "2222-2222"), 403, "device");
  // An object without fields gets as far as the device check and fails there, while an array is
  // refused earlier as a malformed body.
  expect_refused(login_route(*server.state, "10.0.0.1", "{}"), 403, "device");
  EXPECT_EQ(failures("10.0.0.1", true), 0u);
  auto array = login_route(*server.state, "10.0.0.1", "[]");
  expect_refused(array, 400, "invalid");
  EXPECT_EQ(array.error().params().at("why"), "a JSON object");
}

TEST_F(Login, TenFailuresOfAnAddressRefuseEvenTheRightPasswordUntilTheOldestAges) {
  for (int i = 0; i < 10; ++i) {
    // The failures lie one microsecond apart, from kStart to kStart + 9, so that exactly one of
    // them ages at a time.
    server.set_now(kStart + i);
    expect_refused(log_in("ann@example.nl", "wrong"), 401, "session");
  }
  expect_refused(log_in("ann@example.nl", "right password"), 429, "pace");
  // From another address the e-mail address is still stopped.
  expect_refused(log_in("ann@example.nl", "right password", "10.0.0.2"), 429, "pace");
  // One microsecond before the window ends the failure at kStart still counts, which makes ten. At
  // the full window it drops out, nine remain and the sign-in passes. That also shows that the 429
  // answers in between were not counted as failures.
  server.set_now(kStart + in_micros(kLoginWindow) - 1);
  expect_refused(log_in("ANN@example.nl", "right password", "10.0.0.2"), 429, "pace");
  server.set_now(kStart + in_micros(kLoginWindow));
  EXPECT_TRUE(log_in("ann@example.nl", "right password"));
}

TEST_F(Login, TenAddressesFailingFromOnePeerStopThatPeerAndItsDeviceAlone) {
  for (int i = 0; i < 10; ++i)
    expect_refused(log_in("user" + std::to_string(i) + "@example.nl", "x", "10.0.0.9"), 401, "session");
  auto other = server.add_device(std::nullopt);
  // The new device has no failures and neither has ann, so this refusal comes from the peer
  // address alone.
  expect_refused(log_in("ann@example.nl", "right password", "10.0.0.9", other.secret), 429, "pace");
  EXPECT_EQ(failures("user3@example.nl", false), 1u);
  // Here the peer is new and the fixture's device, which made the ten guesses, is what gets
  // refused.
  expect_refused(log_in("ann@example.nl", "right password", "10.0.0.8"), 429, "pace");
  EXPECT_TRUE(log_in("ann@example.nl", "right password", "10.0.0.8", other.secret));
  // No address at all counts as 0.0.0.0.
  expect_refused(log_in("ann@example.nl", "wrong", "", other.secret), 401, "session");
  EXPECT_EQ(failures("0.0.0.0", true), 1u);
}

TEST_F(Login, ASuccessDoesNotResetTheCount) {
  // Nine failures and one after the success make ten. Had the success cleared the count, it would
  // stand at one and the last sign-in would pass.
  for (int i = 0; i < 9; ++i) expect_refused(log_in("ann@example.nl", "wrong"), 401, "session");
  ASSERT_TRUE(log_in("ann@example.nl", "right password"));
  expect_refused(log_in("ann@example.nl", "wrong"), 401, "session");
  expect_refused(log_in("ann@example.nl", "right password"), 429, "pace");
}

TEST_F(Login, AnotherAccountsFailuresForAnAddressDoNotStopTheDeviceItLastSignedInOn) {
  // Another account's paired device, elsewhere, sends ten wrong passwords for ann.
  std::uint64_t mallory = server.add_account("mallory@example.nl", "hers");
  auto elsewhere = server.add_device(mallory);
  for (int i = 0; i < 10; ++i)
    expect_refused(log_in("ann@example.nl", "wrong", "10.6.0.1", elsewhere.secret), 401, "session");
  EXPECT_EQ(failures("ann@example.nl", false), 10u);
  // The device ann last signed in on passes; a device that is not hers waits.
  auto own = server.add_device(account);
  EXPECT_TRUE(log_in(" Ann@example.nl", "right password", "10.0.0.1", own.secret));
  expect_refused(log_in("ann@example.nl", "right password", "10.0.0.3"), 429, "pace");
  // After a sign-in on it, the fixture's device is hers too.
  server.set_now(kStart + in_micros(kLoginWindow));
  // The ten failures have aged by now; this success binds the fixture's device to ann before the
  // next ten are made.
  ASSERT_TRUE(log_in("ann@example.nl", "right password", "10.0.0.3"));
  for (int i = 0; i < 10; ++i)
    expect_refused(log_in("ann@example.nl", "wrong", "10.6.0.1", elsewhere.secret), 401, "session");
  EXPECT_TRUE(log_in("ann@example.nl", "right password", "10.0.0.3"));
}

// Ten wrong guesses stop the device that made them wherever it is, and the address they
// came from and the e-mail address they named for every device but an account's own: behind
// one address (an office, a carrier's NAT) a caller who fails cannot shut out the others.
TEST_F(Login, TenGuessesStopTheDeviceAndTheAddressButNotTheAccountsOtherDevices) {
  // Says who makes the eleventh attempt. ForeignDevice is bob's device used with ann's e-mail
  // address and right password; OtherAccount is bob himself on that device.
  enum class Next { SameDevice, OtherOwnDevice, OtherAccount, ForeignDevice };
  struct Case {
    const char* what;
    bool same_address;  // the eleventh attempt from the first attempts' address
    Next next;
    bool refused;
  };
  // The outcome follows from the device and the account, not from the peer: each Next value has
  // the same result in both halves of the table.
  const Case cases[] = {
      {"same address and device", true, Next::SameDevice, true},
      {"same address, other own device", true, Next::OtherOwnDevice, false},
      {"same address, another account on its own device", true, Next::OtherAccount, false},
      {"same address, a device of another account", true, Next::ForeignDevice, true},
      {"other address, same device", false, Next::SameDevice, true},
      {"other address, other own device", false, Next::OtherOwnDevice, false},
      {"other address, another account on its own device", false, Next::OtherAccount, false},
      {"other address, a device of another account", false, Next::ForeignDevice, true},
  };
  for (const Case& c : cases) {
    // A server for each case keeps the ten failures of one row out of the next.
    AccountsServer fresh;
    std::uint64_t ann = fresh.add_account("ann@example.nl", "right password");
    std::uint64_t bob = fresh.add_account("bob@example.nl", "bob's password");
    MadeDevice first = fresh.add_device(ann);
    MadeDevice second = fresh.add_device(ann);
    MadeDevice bobs = fresh.add_device(bob);
    auto attempt = [&](std::string_view email, std::string_view password, std::string_view peer,
                       const MadeDevice& d) {
      boost::json::object body;
      body["email"] = email;
      body["password"] = password;
      body["device"] = d.secret;
      return login_route(*fresh.state, peer, body_of(body));
    };
    // Ten wrong guesses from one device, each from another address of the same network,
    // or all from one address.
    for (int i = 0; i < 10; ++i) {
      std::string peer = c.same_address ? "10.7.0.1" : "10.7.1." + std::to_string(i);
      expect_refused(attempt("ann@example.nl", "wrong", peer, first), 401, "session");
    }
    std::string peer = c.same_address ? "10.7.0.1" : "10.7.2.1";
    auto eleventh = c.next == Next::OtherAccount    ? attempt("bob@example.nl", "bob's password", peer, bobs)
                    : c.next == Next::ForeignDevice ? attempt("ann@example.nl", "right password", peer, bobs)
                    : attempt("ann@example.nl", "right password", peer, c.next == Next::SameDevice ? first : second);
    if (c.refused) {
      EXPECT_FALSE(eleventh) << c.what;
      // EXPECT_FALSE above already reports a sign-in that passed, so the status is checked only
      // where there is an error to read.
      if (!eleventh) expect_refused(eleventh, 429, "pace");
    } else {
      EXPECT_TRUE(eleventh) << c.what;
    }
    if (!c.same_address && c.next == Next::SameDevice) {
      // Ten guesses across ten addresses did not stop any of them for the others.
      EXPECT_TRUE(attempt("ann@example.nl", "right password", "10.7.1.3", second)) << c.what;
    }
  }
}

TEST_F(Login, SuccessfulSignInsArePacedPerEmailAddress) {
  for (std::size_t i = 0; i < kLoginSuccessLimitPerEmail; ++i) {
    // The successes lie a microsecond apart, so at kStart plus the window the first one has aged
    // and there is room for one more. The remainder keeps the last part of the peer address
    // between 0 and 199.
    server.set_now(kStart + static_cast<std::int64_t>(i));
    ASSERT_TRUE(log_in("ann@example.nl", "right password", "10.8.0." + std::to_string(i % 200))) << i;
  }
  // No check is made: the wrong password is not counted as a failure either.
  expect_refused(log_in("ANN@example.nl", "right password", "10.8.1.1"), 429, "pace");
  // A 429 where a wrong password would give 401 shows that the pace is judged before the password.
  expect_refused(log_in("ann@example.nl", "wrong", "10.8.1.1"), 429, "pace");
  EXPECT_EQ(failures("10.8.1.1", true), 0u);
  // Another account on the same device and addresses signs in.
  server.add_account("bob@example.nl", "bobs password");
  EXPECT_TRUE(log_in("bob@example.nl", "bobs password", "10.8.0.1"));
  server.set_now(kStart + in_micros(kLoginWindow));
  EXPECT_TRUE(log_in("ann@example.nl", "right password", "10.8.1.1"));
}

TEST_F(Login, LogoutEndsTheCallersSessionOnce) {
  auto answer = log_in("ann@example.nl", "right password");
  std::string bearer = "Bearer " + std::string(answer->at("token").as_string());
  EXPECT_TRUE(logout_route(*server.state, &bearer));
  // The token's session is gone after the first logout, so the same token is now refused like any
  // other that is not valid.
  auto again = logout_route(*server.state, &bearer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 401);
  EXPECT_EQ(again.error().code, "session");
  // Logging out ends the session but leaves the device bound, so it remains one of the account's
  // own devices for the limits.
  EXPECT_EQ(server.cell_of("device", *server.row("device", device.id), "account"), Value(Value::Reference{account}));
}

TEST_F(Login, WithoutACandidateTheDecoyIsCheckedAndNothingMatches) {
  EXPECT_FALSE(check_login_password(*server.state, std::nullopt, ""));
  auto decoy = server.records->decoy_password_hash();
  ASSERT_TRUE(decoy);
  // In the PHC format these are Argon2 version 19, 19456 KiB of memory, two passes and one lane. A
  // change of the hashing cost has to be made here too.
  EXPECT_TRUE(decoy->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(server.records->decoy_password_hash(), decoy);  // made once
  // A stored hash that cannot be parsed counts as no match, not as a crash or an exception.
  EXPECT_FALSE(check_login_password(*server.state, LoginCandidate{1, "not a PHC text"}, "x"));
  // Trimming covers the no-break space and the tab as well as the plain space, and lower case
  // reaches beyond ASCII: U+00C9 becomes U+00E9.
  EXPECT_EQ(login_email_key(" \u00a0Ann@\u00C9xample.NL\t"), "ann@\u00e9xample.nl");
}

}  // namespace
}  // namespace tarnivel
