/*
 * Tests the enrolment route, which turns a proven pairing token into an administrator account with
 * a device and a session. A test first makes a pairing and proves its code, then posts a request
 * with the resulting token, and finally reads the rows to see what was written. The pairing goes
 * from paired to spent when enrolment succeeds, while a refusal leaves it paired, so several tests
 * send the same token again after a failure. The server's clock is set by hand where expiry
 * matters.
 */
#include "server/accounts/enrol_route.h"

#include <gtest/gtest.h>

#include "server/accounts/accounts_fixture.h"
#include "server/accounts/pairing_route.h"
#include "server/accounts/session_auth.h"

namespace tarnivel::enrol_route_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::body_of;
using accounts_test::kStart;

// Times are in microseconds: 600 seconds times 1,000,000.
constexpr std::int64_t kTenMinutes = 600'000'000;

// The member pairing holds the id of the pairing made last, since paired_token overwrites it on
// each call.
class EnrolRoute : public ::testing::Test {
 protected:
  // Proves the code of a fresh enrol pairing; the pairing token.
  std::string paired_token(std::string_view purpose = "enrol") {
    auto made = server.add_pairing(purpose, kStart + kTenMinutes);
    pairing = made.id;
    auto inner = accounts_test::prove_pairing(*server.state, made.code);
    EXPECT_TRUE(inner);
    // A failed proof is reported above and gives an empty token, so the helper does not read a
    // result that is not there.
    return inner ? std::string(inner->at("token").as_string()) : std::string();
  }

  std::expected<boost::json::object, ApiError> enrol(boost::json::object body) {
    return enrol_route(*server.state, "10.0.0.1", body_of(body));
  }

  static boost::json::object request(std::string_view token, std::string_view email = "Ann@Example.NL") {
    boost::json::object body;
    body["token"] = token;
    body["email"] = email;
    body["password"] = "correct horse";
    body["device_name"] = " office pc ";
    return body;
  }

  AccountsServer server;
  std::uint64_t pairing = 0;
};

// Leaving column out is itself a check: the error must then name no column.
void expect_refused(const std::expected<boost::json::object, ApiError>& got, std::uint16_t status,
                    std::string_view code, std::optional<std::string> column = std::nullopt) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
  EXPECT_EQ(got.error().column(), column);
}

TEST_F(EnrolRoute, TheTokenBecomesAnAdministratorWithDeviceAndSession) {
  // One administration without an owner and one with, to show which of them the new administrator
  // is given.
  std::uint64_t unowned = server.add_administration("Unowned");
  std::uint64_t owned = server.add_administration("Owned");
  auto other = server.add_account("owner@example.nl", "x");
  server.add_access(other, owned, "owner");
  std::string token = paired_token();
  // The token is retyped without dashes and in lower case, and must still be accepted. The cast to
  // unsigned char is needed because tolower is undefined for negative values.
  std::string typed;
  for (char c : token)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  auto answer = enrol(request(typed));
  ASSERT_TRUE(answer) << accounts_test::code_of(answer.error());
  std::vector<std::string> keys;
  for (const auto& e : *answer) keys.emplace_back(e.key());
  // Compared as an ordered list, so an extra key or another order fails too.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "expires", "device"}));
  EXPECT_EQ(answer->at("expires"), "2026-01-31T00:00:00Z");
  EXPECT_TRUE(server.state->has_accounts());
  EXPECT_EQ(server.choice_of("pairing", pairing, "state"), "spent");

  // The answer's token is used as a client would use it, and the session it opens leads to the new
  // account's id.
  std::string bearer = "Bearer " + std::string(answer->at("token").as_string());
  auto session = authenticate_session(*server.state, &bearer);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->administrator);
  auto account = server.row("account", session->account);
  EXPECT_EQ(server.cell_of("account", *account, "email"), Value(Value::Checked{"ann@example.nl"}));
  const auto* phc = server.cell_of("account", *account, "password").get_if<Value::Password>();
  ASSERT_NE(phc, nullptr);
  // The password is checked against the stored cell with check_password, not compared as text.
  EXPECT_TRUE(check_password(phc->phc, "correct horse"));
  EXPECT_EQ(server.cell_of("account", *account, "active"), Value(Value::Boolean{true}));

  // Owner of the administration that had none; the other keeps its own owner alone.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> access;
  for (const Row& r : server.rows("access"))
    access.emplace_back(std::get<Value::Reference>(server.cell_of("access", r, "account").v).id,
                        std::get<Value::Reference>(server.cell_of("access", r, "administration").v).id);
  EXPECT_EQ(access, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{other, owned},
                                                                           {session->account, unowned}}));
  auto devices = server.rows("device");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(server.cell_of("device", devices[0], "name"), Value(Value::Text{"office pc"}));
  // The device's secret goes out in the answer, while the row holds its digest.
  EXPECT_EQ(server.cell_of("device", devices[0], "secret"),
            token_digest(std::string(answer->at("device").as_string())));

  // The token made one account; it makes no second.
  expect_refused(enrol(request(token, "bob@example.nl")), 403, "enrol");
}

TEST_F(EnrolRoute, RefusalsWriteNothingAndLeaveTheTokenUsable) {
  // One token serves all the refusals below, and the last line enrols with it to show that none of
  // them used it up.
  std::string token = paired_token();
  struct Case {
    const char* label;
    boost::json::object body;
    std::uint16_t status;
    const char* code;
    std::optional<std::string> column;
  };
  // Each body starts from a valid request and spoils one thing, so the refusal can be traced to
  // that field.
  boost::json::object no_email = request(token);
  no_email.erase("email");
  boost::json::object bad_email = request(token, "not an address");
  boost::json::object null_password = request(token);
  null_password["password"] = nullptr;
  boost::json::object short_password = request(token);
  // Seven characters, one below the shortest password allowed.
  short_password["password"] = "1234567";
  boost::json::object blank_device = request(token);
  blank_device["device_name"] = "   ";
  boost::json::object unknown_device = request(token);
  unknown_device.erase("device_name");
  // No device row exists in this test, so the secret matches nothing and the name becomes
  // required, just as if no device had been sent.
  unknown_device["device"] = "2222-2222-2222-2222-2222-2222-2222-2222";
  boost::json::object number_token = request(token);
  // A token of the wrong type is answered like a token that does not match, with 403 and no
  // column, not as a malformed field.
  number_token["token"] = 5;
  const Case cases[] = {
      {"no email", no_email, 400, "required", "email"},
      {"a refused email", bad_email, 400, "invalid", "email"},
      {"a null password", null_password, 400, "required", "password"},
      {"a password under 8 characters", short_password, 400, "invalid", "password"},
      {"a blank device name", blank_device, 400, "required", "device_name"},
      {"an unknown device without a name", unknown_device, 400, "required", "device_name"},
      {"a token that is no string", number_token, 403, "enrol", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = enrol(c.body);
    SCOPED_TRACE(c.label);
    expect_refused(got, c.status, c.code, c.column);
  }
  auto typed = enrol(bad_email);
  EXPECT_EQ(typed.error().params().at("type"), "Email");
  EXPECT_EQ(enrol(short_password).error().params().at("why"), "at least 8 characters");
  EXPECT_TRUE(server.rows("account").empty());
  // Still paired, the state in which a token can enrol.
  EXPECT_EQ(server.choice_of("pairing", pairing, "state"), "paired");
  // Valid JSON that is not an object is refused as a whole, so no column is named.
  expect_refused(enrol_route(*server.state, "10.0.0.1", "[1]"), 400, "invalid");
  ASSERT_TRUE(enrol(request(token)));
}

TEST_F(EnrolRoute, AnAddressInUseFailsAtTheCommitAndTheTokenServesAnother) {
  server.add_account("ann@example.nl", "x");
  std::string token = paired_token();
  expect_refused(enrol(request(token)), 409, "unique", "email");
  // The device belongs to the same write as the account, so the failed commit must leave no device
  // row behind.
  EXPECT_EQ(server.rows("device").size(), 0u);
  EXPECT_TRUE(enrol(request(token, "bob@example.nl")));
}

TEST_F(EnrolRoute, OnlyPairedEnrolTokensBeforeTheirExpiry) {
  // Proven like any other code, but for another purpose.
  std::string invite = paired_token("invite");
  expect_refused(enrol(request(invite)), 403, "enrol");
  std::string token = paired_token();
  // One microsecond past the expiry is refused. The clock then goes back to the expiry itself,
  // where the same token is accepted: the bound is inclusive and the refusal did not spend the
  // token.
  server.set_now(kStart + kTenMinutes + 1);
  expect_refused(enrol(request(token)), 403, "enrol");
  server.set_now(kStart + kTenMinutes);
  EXPECT_TRUE(enrol(request(token)));
}

TEST_F(EnrolRoute, ALiveDeviceIsReusedAndARemovedOneIsNot) {
  auto old_owner = server.add_account("old@example.nl", "x");
  auto live = server.add_device(old_owner);
  auto removed = server.add_device(old_owner);
  // A device counts as removed once this timestamp is set; its row stays in the table.
  server.set("device", removed.id, "removed", Value::Timestamp{kStart});

  boost::json::object reuse = request(paired_token());
  // A live device makes the name unnecessary, so the request leaves it out.
  reuse.erase("device_name");
  reuse["device"] = live.secret;
  auto answer = enrol(reuse);
  ASSERT_TRUE(answer);
  // The client already holds this device's secret, so none is sent back.
  EXPECT_FALSE(answer->contains("device"));
  std::string bearer = "Bearer " + std::string(answer->at("token").as_string());
  auto session = authenticate_session(*server.state, &bearer);
  auto device = server.row("device", live.id);
  // The device moves from its old owner to the account just enrolled.
  EXPECT_EQ(server.cell_of("device", *device, "account"), Value(Value::Reference{session->account}));

  boost::json::object fresh = request(paired_token(), "bob@example.nl");
  // The device name stays in this request, as the removed device is not reused and a new one has
  // to be named.
  fresh["device"] = removed.secret;
  auto second = enrol(fresh);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->contains("device"));
  // The live device, the removed one and the one just made; the first enrolment added no row.
  EXPECT_EQ(server.rows("device").size(), 3u);
}

}  // namespace
}  // namespace tarnivel
