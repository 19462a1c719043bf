/*
 * Plays the client's side of a two-step SPAKE2 pairing against pair_spake2 and checks answers,
 * stored rows and limits. The first step sends the client's message and gets an exchange id with a
 * list of server messages; the second returns that id with one confirmation for each message. A
 * match gives a sealed reply with a token, which redeem_pairing_token takes or which is itself a
 * session. Failed proofs are paced per network and over the whole server, so tests on one server
 * share that state, and the order of their failures matters.
 */
#include "server/accounts/pairing_route.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/accounts/accounts_fixture.h"
#include "server/state/request_records.h"
#include "server/accounts/invites.h"
#include "server/accounts/session_auth.h"

namespace tarnivel::pairing_route_test {
namespace {

using accounts_test::AccountsServer;
using accounts_test::body_of;
using accounts_test::kStart;
using accounts_test::PairingClient;

// Times are in microseconds, so this is 600 seconds.
constexpr std::int64_t kTenMinutes = 600'000'000;

// Each test has its own server and so begins with no exchanges and no failures. The helpers call
// the route directly and default to one peer, whose failures add up within a test.
class PairingRoute : public ::testing::Test {
 protected:
  // First step; the answer's object.
  boost::json::object open(PairingClient& client, std::string_view peer = "10.0.0.1") {
    // A refused first step is recorded as a test failure and gives an empty object. Callers then
    // throw at their first at() call, so use open only where the step must succeed.
    auto first = pair_spake2(*server.state, body_of(client.first_body()), peer);
    EXPECT_TRUE(first) << (first ? "" : accounts_test::code_of(first.error()));
    return first ? *first : boost::json::object();
  }

  std::expected<boost::json::object, ApiError> confirm(const boost::json::object& opened,
                                                       const boost::json::array& confirm,
                                                       boost::json::object more = {},
                                                       std::string_view peer = "10.0.0.1") {
    // The caller's extra fields, such as device_name, go in first, so that exchange and confirm
    // overwrite fields of the same name.
    boost::json::object body = std::move(more);
    body["exchange"] = opened.at("exchange");
    body["confirm"] = confirm;
    return pair_spake2(*server.state, body_of(body), peer);
  }

  // A whole exchange with the given code; the inner reply, or the refusal.
  std::expected<boost::json::object, ApiError> prove(std::string_view code, boost::json::object more = {},
                                                     std::string_view peer = "10.0.0.1") {
    PairingClient client(code);
    boost::json::object opened = open(client, peer);
    boost::json::array confirmations;
    // The confirmations stay in the order of the server's messages, because the server compares
    // them by place.
    for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirmations.emplace_back(c);
    auto sealed = confirm(opened, confirmations, std::move(more), peer);
    // A refusal is passed on for the test to judge, but a reply that does not unseal is recorded
    // as a failure here and becomes an empty object.
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auto inner = client.unseal_reply(sealed->at("sealed").as_string());
    EXPECT_TRUE(inner);
    return inner.value_or(boost::json::object());
  }

  // A second step whose confirmations are all wrong.
  std::expected<boost::json::object, ApiError> fail_once(std::string_view peer = "10.0.0.1") {
    PairingClient client("2222-2222");
    auto opened = pair_spake2(*server.state, body_of(client.first_body()), peer);
    // A paced address can be stopped at the first step already, so the error a caller sees may
    // come from either step.
    if (!opened) return opened;
    return fail(*opened, peer);
  }

  // The second step of an opened exchange with all confirmations wrong.
  std::expected<boost::json::object, ApiError> fail(const boost::json::object& opened, std::string_view peer) {
    boost::json::array wrong;
    // There are as many wrong texts as messages, so the refusal is due to their content and not to
    // a short list.
    for (std::size_t i = 0; i < opened.at("msgs").as_array().size(); ++i) wrong.emplace_back(std::string(64, '0'));
    return confirm(opened, wrong, {}, peer);
  }

  // The peer is used as the key without change. That fits an IPv4 address; an IPv6 address is
  // counted under its /64 network, so that form would have to be passed.
  std::size_t pair_failures(std::string_view peer) {
    auto limits = server.records->limits.lock();
    return limits->pair_failures_by_address.counted(std::string(peer), server.now());
  }

  AccountsServer server;
};

// A success ends this helper at ASSERT_FALSE before error() is read; the calling test still runs
// on.
void expect_refused(const std::expected<boost::json::object, ApiError>& got, std::uint16_t status,
                    std::string_view code) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, status);
  EXPECT_EQ(got.error().code, code);
}

TEST_F(PairingRoute, BodiesThatAreNoObjectsAreInvalid) {
  // These are no text, an array, a string and an object that is cut off: three kinds of wrong JSON
  // value or syntax beside the empty body.
  for (const char* body : {"", "[]", "\"msg\"", "{"}) {
    SCOPED_TRACE(body);
    auto got = pair_spake2(*server.state, body, "");
    expect_refused(got, 400, "invalid");
    // An empty body is no object either, not the empty object of a second step.
    if (std::string_view(body).empty() || std::string_view(body) == "[]") {
      EXPECT_EQ(got.error().params().at("why"), "a JSON object");
    }
  }
}

// With no pairing open the client still gets four messages, so the answer does not show that there
// is nothing to pair with. Even confirmations computed properly from them then fail.
TEST_F(PairingRoute, WithoutPairingsFourMessagesAndNoSecondStepSucceeds) {
  PairingClient client("7JQC-2MXW");
  boost::json::object opened = open(client);
  EXPECT_EQ(opened.at("exchange").as_string().size(), 32u);
  const boost::json::array& msgs = opened.at("msgs").as_array();
  ASSERT_EQ(msgs.size(), 4u);
  // 66 hex digits are 33 bytes: one for the side and 32 for the point.
  for (const auto& m : msgs) EXPECT_EQ(m.as_string().size(), 66u);
  boost::json::array confirmations;
  for (const std::string& c : client.confirmations(msgs)) confirmations.emplace_back(c);
  expect_refused(confirm(opened, confirmations), 403, "pair");
  // The exchange is used once, whatever the outcome.
  expect_refused(confirm(opened, confirmations), 403, "pair");
}

TEST_F(PairingRoute, MalformedClientMessagesFailTheProof) {
  PairingClient client("7JQC-2MXW");
  std::string good = to_hex(client.a.message());
  // Dropping the first two hex digits removes the side byte. 41 and 42 are the letters A and B in
  // ASCII, so this is the client's own point under the other side's mark.
  std::string side_b = "42" + good.substr(2);
  // The side and the length are right here, so the refusal must come from the point.
  std::string bad_point = "41" + std::string(64, 'f');
  // In order: the wrong side, a byte too short, a byte too long, half a byte short, a bad point,
  // and text that is not hex. With the number below that makes seven refusals from one address and
  // no 429, so bad first steps are not held to the pace that stops repeated wrong proofs.
  for (const std::string& msg : {side_b, good.substr(0, 64), good + "00", good.substr(0, 65), bad_point,
                                 std::string("zz") + good.substr(2)}) {
    boost::json::object body;
    body["msg"] = msg;
    expect_refused(pair_spake2(*server.state, body_of(body), "10.0.0.2"), 403, "pair");
  }
  expect_refused(pair_spake2(*server.state, R"({"msg":33})", "10.0.0.2"), 403, "pair");
}

TEST_F(PairingRoute, FivePairingsGiveFiveMessagesAndTheRightOneMatches) {
  server.set_now(kStart);
  std::vector<AccountsServer::MadePairing> made;
  for (int i = 0; i < 5; ++i) made.push_back(server.add_pairing("enrol", kStart + kTenMinutes));
  // The client knows the fourth code only, and its confirmations for the other four messages
  // cannot match.
  PairingClient client(made[3].code);
  boost::json::object opened = open(client);
  ASSERT_EQ(opened.at("msgs").as_array().size(), 5u);
  boost::json::array confirmations;
  for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirmations.emplace_back(c);
  auto sealed = confirm(opened, confirmations);
  ASSERT_TRUE(sealed);
  auto inner = client.unseal_reply(sealed->at("sealed").as_string());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->at("fingerprint").as_string(), server.state->certificate);
  EXPECT_EQ(inner->at("purpose"), "enrol");
  EXPECT_EQ(inner->at("token").as_string().size(), 39u);
  std::vector<std::string> keys;
  for (const auto& e : *inner) keys.emplace_back(e.key());
  // An enrol pairing makes no device, so the reply has no device field; the device pairing further
  // down has one.
  EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "token", "purpose"}));
  EXPECT_EQ(server.choice_of("pairing", made[3].id, "state"), "paired");
  // A match changes its own pairing and leaves its neighbours open for their own clients.
  EXPECT_EQ(server.choice_of("pairing", made[2].id, "state"), "open");
  auto row = server.row("pairing", made[3].id);
  // The row holds a digest of the token; the token's text is in the sealed reply alone.
  EXPECT_EQ(server.cell_of("pairing", *row, "token"), token_digest(std::string(inner->at("token").as_string())));
  EXPECT_EQ(server.cell_of("pairing", *row, "token_expires"), Value(Value::Timestamp{kStart + kTenMinutes}));
}

TEST_F(PairingRoute, TheRightConfirmationAtTheWrongPlaceFails) {
  auto made = server.add_pairing("enrol", kStart + kTenMinutes);
  PairingClient client(made.code);
  boost::json::object opened = open(client);
  std::vector<std::string> right = client.confirmations(opened.at("msgs").as_array());
  // One pairing is open and its message is the first, so the right text in second place is
  // compared with the wrong message.
  boost::json::array shifted{boost::json::value(std::string(64, '0')), boost::json::value(right[0])};
  expect_refused(confirm(opened, shifted), 403, "pair");
  // A non-string element is dropped, so the texts after it move up one place.
  PairingClient again(made.code);
  // The failed attempt used up its exchange, so the second half needs a new client and a new first
  // step. One failure does not yet stop the address, because the server-wide pace still has room.
  boost::json::object reopened = open(again);
  std::vector<std::string> good = again.confirmations(reopened.at("msgs").as_array());
  // The number 7 is dropped, which moves the right text from the second place to the first, where
  // it matches.
  boost::json::array with_number{boost::json::value(7), boost::json::value(good[0])};
  ASSERT_TRUE(confirm(reopened, with_number));
}

TEST_F(PairingRoute, FailuresOfCallersWithoutTheCodeLeaveEveryCodeOpen) {
  // 24 times 6 times ten minutes is a full day.
  auto invite = server.add_pairing("invite", kStart + 24 * 6 * kTenMinutes);
  auto device = server.add_pairing("enrol", kStart + kTenMinutes);
  // Thirty wrong exchanges from ten addresses, three each, and more from IPv6 addresses.
  std::size_t failed = 0, paced = 0;
  for (int round = 0; round < 3; ++round) {
    for (int a = 0; a < 10; ++a) {
      // The loop number is in the fourth group of the IPv6 address and so inside its /64, which
      // makes ten separate networks. With the ten IPv4 addresses that is 20 callers and 60
      // attempts over three rounds.
      for (std::string peer : {"10.2.0." + std::to_string(a), "2001:db8:0:" + std::to_string(a) + "::1"}) {
        auto got = fail_once(peer);
        ASSERT_FALSE(got);
        (got.error().status == 403 ? failed : paced) += 1;
      }
    }
  }
  // Each address failed once; of the failed addresses one more on the whole server.
  EXPECT_EQ(failed, 20u + kPairServerFailureLimit);
  // With a server-wide limit of 1, 21 attempts fail and the other 39 are answered with 429.
  EXPECT_EQ(paced, 60u - failed);
  for (auto id : {invite.id, device.id}) {
    EXPECT_EQ(server.choice_of("pairing", id, "state"), "open");
    // Wrong proofs are not booked on the pairings, so nobody can use up another person's code by
    // guessing.
    EXPECT_EQ(server.cell_of("pairing", *server.row("pairing", id), "attempts"), Value(Value::Integer{0}));
  }
  // Whoever holds a code and has not failed pairs at once, during the attack.
  ASSERT_TRUE(prove(invite.code, {}, "10.3.0.1"));
  ASSERT_TRUE(prove(device.code, {}, "2001:db8:1::1"));
  EXPECT_EQ(pair_failures("10.3.0.1"), 0u);
}

TEST_F(PairingRoute, AnIpv6AddressCountsByItsNetwork) {
  struct Case {
    std::string_view peer, key;
  };
  // The cases cover two hosts of one network, brackets, an IPv4 address mapped into IPv6, plain
  // IPv4, and no address at all, which counts as 0.0.0.0.
  for (const Case& c : std::initializer_list<Case>{
           {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
           {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
           {"[2001:db8:1:2::1]", "2001:db8:1:2::/64"},
           {"::ffff:10.1.2.3", "10.1.2.3"},
           {"10.1.2.3", "10.1.2.3"},
           {"", "0.0.0.0"},
       })
    EXPECT_EQ(network_key(c.peer), c.key) << c.peer;
  // A second host of a failed network is paced as the first.
  expect_refused(fail_once("2001:db8:5:5::1"), 403, "pair");
  expect_refused(fail_once("2001:db8:5:5::2"), 403, "pair");  // the server-wide pace's one
  expect_refused(fail_once("2001:db8:5:5::3"), 429, "pace");
  // The server-wide pace is used up, yet a network's first failure is still answered as a failed
  // proof and not as paced.
  expect_refused(fail_once("2001:db8:5:6::1"), 403, "pair");  // another network
}

TEST_F(PairingRoute, ThePaceKeepsAGuessOverACodesLifeBelowOneInABillion) {
  // Codes of two groups of the twenty-symbol alphabet.
  EXPECT_EQ(normalise_code(random_code(2)).size(), 8u);
  // Twenty to the eighth is 25.6 billion, so a chance below one in a billion leaves room for at
  // most 25 guesses at a code.
  const double codes = std::pow(20.0, 8);
  // Every address that takes part adds one failure; failed addresses add the server-wide
  // pace's failures over the code's life (one more for a window begun before it).
  auto guesses = [](std::int64_t life, std::int64_t addresses) {
    // The division rounds down, and the added 1 is for the window already running when the code is
    // made.
    return static_cast<double>(addresses + static_cast<std::int64_t>(kPairServerFailureLimit) *
                                               (life / in_micros(kPairServerFailureWindow) + 1));
  };
  EXPECT_GE(kPairFailedMemory, kInvitationLife) << "an address is failed once over any code's life";
  EXPECT_LT(guesses(in_micros(kInvitationLife), 12) / codes, 1e-9);
  // With a server-wide limit of 1 and a window longer than ten minutes this is 24 + 1 = 25
  // guesses, just inside the bound. One more address, a limit of 2 or a window of ten minutes
  // would give 26 and break it.
  EXPECT_LT(guesses(kTenMinutes, 24) / codes, 1e-9);
}

TEST_F(PairingRoute, AFailedAddressWaitsForTheServerWidePaceAndAFreshOneDoesNot) {
  auto made = server.add_pairing("enrol", kStart + kTenMinutes);
  PairingClient early(made.code);
  // This exchange is opened while the address is still clean, so that its second step can be tried
  // after the failures.
  boost::json::object opened_before = open(early, "10.4.0.1");
  expect_refused(fail_once("10.4.0.1"), 403, "pair");
  expect_refused(fail_once("10.4.0.1"), 403, "pair");  // the server-wide pace's one
  EXPECT_EQ(pair_failures("10.4.0.1"), 2u);
  // Neither a new first step nor the second step of an exchange begun before is served,
  // not even with the right code.
  PairingClient client("2222-2222");
  expect_refused(pair_spake2(*server.state, body_of(client.first_body()), "10.4.0.1"), 429, "pace");
  boost::json::array right;
  for (const std::string& c : early.confirmations(opened_before.at("msgs").as_array())) right.emplace_back(c);
  // The refusal comes before the proof is looked at, so the right code neither pairs nor shows
  // itself to be right.
  expect_refused(confirm(opened_before, right, {}, "10.4.0.1"), 429, "pace");
  EXPECT_EQ(server.choice_of("pairing", made.id, "state"), "open");
  // Another address fails once and is paced too; a proof that matches is not a failure.
  expect_refused(fail_once("10.4.0.2"), 403, "pair");
  expect_refused(fail_once("10.4.0.2"), 429, "pace");
  ASSERT_TRUE(prove(made.code, {}, "10.4.0.3"));
  EXPECT_EQ(pair_failures("10.4.0.3"), 0u);
  // When the server-wide window has passed, a failed address is served again.
  server.set_now(kStart + in_micros(kPairServerFailureWindow));
  // The same client may send its first message again; each first step opens an exchange of its
  // own.
  EXPECT_TRUE(pair_spake2(*server.state, body_of(client.first_body()), "10.4.0.1"));
}

TEST_F(PairingRoute, APairingExpiresAtItsLastMicrosecond) {
  auto made = server.add_pairing("enrol", kStart + kTenMinutes);
  PairingClient client(made.code);
  boost::json::object opened = open(client);
  boost::json::array confirmations;
  for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirmations.emplace_back(c);
  // The exchange was opened in time, but the pairing's end is judged again at the second step. One
  // microsecond late is refused, and the pairing stays open in the table.
  server.set_now(kStart + kTenMinutes + 1);
  expect_refused(confirm(opened, confirmations), 403, "pair");
  EXPECT_EQ(server.choice_of("pairing", made.id, "state"), "open");
  // The clock goes back to the exact end, which still counts as valid.
  server.set_now(kStart + kTenMinutes);
  EXPECT_TRUE(prove(made.code));
}

TEST_F(PairingRoute, AnExchangeOutlivesItsMinuteUntilAnotherFirstStepSweepsIt) {
  auto made = server.add_pairing("enrol", kStart + kTenMinutes);
  PairingClient client(made.code);
  boost::json::object opened = open(client);
  boost::json::array confirmations;
  for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirmations.emplace_back(c);
  // At 61 seconds the exchange is past its life but still in the table. The second step does not
  // test its age; a later first step is what removes it.
  server.set_now(kStart + 61'000'000);
  ASSERT_TRUE(confirm(opened, confirmations));

  auto other = server.add_pairing("invite", kStart + kTenMinutes);
  // Back at kStart, so the next exchange has its whole life ahead when it is opened.
  server.set_now(kStart);
  PairingClient late(other.code);
  boost::json::object late_opened = open(late);
  boost::json::array late_confirmations;
  for (const std::string& c : late.confirmations(late_opened.at("msgs").as_array())) late_confirmations.emplace_back(c);
  // Here the exchange is exactly as old as its life allows, and that is already enough to be
  // swept. The pairing itself has minutes left, so the refusal below is not due to its end.
  server.set_now(kStart + in_micros(kExchangeLife));
  PairingClient sweeper("2222-3333");
  // The answer is not needed; the call is made for its sweep.
  open(sweeper, "10.9.9.9");
  expect_refused(confirm(late_opened, late_confirmations), 403, "pair");
}

TEST_F(PairingRoute, ADevicePairingMakesTheDeviceAndItsSession) {
  auto owner = server.signed_in("ann@example.nl", false);
  auto made = server.add_pairing("device", kStart + kTenMinutes, owner.account);

  boost::json::object nameless;
  // A name of spaces alone is treated as none given.
  nameless["device_name"] = "   ";
  auto refused = prove(made.code, nameless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().code, "required");
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("device_name"));
  // The code was right but the name was refused, and the pairing is still open, so the client can
  // try again with the same code.
  EXPECT_EQ(server.choice_of("pairing", made.id, "state"), "open");

  boost::json::object named;
  named["device_name"] = "  laptop ";
  auto inner = prove(made.code, named);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->at("purpose"), "session");
  ASSERT_TRUE(inner->contains("device"));
  // A device pairing goes straight to spent, because the reply's token is already a session and
  // there is nothing left to redeem.
  EXPECT_EQ(server.choice_of("pairing", made.id, "state"), "spent");
  std::string bearer = "Bearer " + std::string(inner->at("token").as_string());
  auto session = authenticate_session(*server.state, &bearer);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->account, owner.account);
  auto devices = server.rows("device");
  // One device came with the owner's sign-in and the other was made by the pairing; the refused
  // attempt left none behind.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(server.cell_of("device", devices[1], "name"), Value(Value::Text{"laptop"}));
  EXPECT_EQ(server.cell_of("device", devices[1], "secret"),
            token_digest(std::string(inner->at("device").as_string())));
}

TEST_F(PairingRoute, TokensAreRedeemedOncePerPurposeUntilTheyExpire) {
  auto made = server.add_pairing("enrol", kStart + kTenMinutes);
  auto inner = prove(made.code);
  ASSERT_TRUE(inner);
  std::string token(inner->at("token").as_string());
  std::string typed;
  for (char c : token)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each call has its own write transaction and makes no commit here. The token accepted by the
  // first call is accepted again below at its last microsecond.
  auto redeem = [&](std::string_view t, std::string_view purpose) {
    WriteTransaction w = begin_write(*server.state->server, upkeep_context());
    return redeem_pairing_token(*server.state, w, t, purpose);
  };
  // The token is accepted in lower case and without its dashes, as a person might type it.
  EXPECT_TRUE(redeem(typed, "enrol"));
  // A genuine token is refused for a purpose other than the one its pairing was made for.
  EXPECT_FALSE(redeem(token, "invite"));
  EXPECT_FALSE(redeem("2222-2222", "enrol"));
  server.set_now(kStart + kTenMinutes);
  EXPECT_TRUE(redeem(token, "enrol"));
  // The end is inclusive, as with the pairing: valid at ten minutes, refused one microsecond
  // later.
  server.set_now(kStart + kTenMinutes + 1);
  EXPECT_FALSE(redeem(token, "enrol"));
}

TEST_F(PairingRoute, APeerBeginsAtMostThirtyExchangesAMinute) {
  PairingClient client("7JQC-2MXW");
  // These first steps have no second step and so no failed proof; it is the number of exchanges
  // begun that stops the peer.
  for (std::size_t i = 0; i < kPairAttemptLimit; ++i) open(client, "10.1.1.1");
  expect_refused(pair_spake2(*server.state, body_of(client.first_body()), "10.1.1.1"), 429, "pace");
  EXPECT_TRUE(pair_spake2(*server.state, body_of(client.first_body()), "10.1.1.2"));
  // The exchanges were all begun at the same instant, so they leave the window together.
  server.set_now(kStart + in_micros(kPairWindow));
  EXPECT_TRUE(pair_spake2(*server.state, body_of(client.first_body()), "10.1.1.1"));
}

TEST_F(PairingRoute, WaitingExchangesAreCappedAndTheAddressHoldingMostMakesRoom) {
  {
    // One address filled the table first.
    auto exchanges = server.records->exchanges.lock();
    for (std::size_t i = 0; i < kExchangeCap; ++i)
      (*exchanges)["x" + std::to_string(i)] = PairingExchange{{}, kStart + static_cast<std::int64_t>(i), "10.9.9.9"};
  }
  PairingClient client("7JQC-2MXW");
  // The address that holds the most gets no room made for it, or it could keep renewing its hold
  // on the table.
  expect_refused(pair_spake2(*server.state, body_of(client.first_body()), "10.9.9.9"), 429, "pace");
  // Another address's first step takes the place of the filler's oldest exchange.
  EXPECT_TRUE(pair_spake2(*server.state, body_of(client.first_body()), "10.1.1.1"));
  {
    auto exchanges = server.records->exchanges.lock();
    // One entry went out for the one that came in, so the table stays exactly at its cap.
    EXPECT_EQ(exchanges->size(), kExchangeCap);
    EXPECT_FALSE(exchanges->contains("x0"));
    EXPECT_TRUE(exchanges->contains("x1"));
  }
  server.set_now(kStart + in_micros(kExchangeLife) + static_cast<std::int64_t>(kExchangeCap));
  EXPECT_TRUE(pair_spake2(*server.state, body_of(client.first_body()), "10.9.9.9"));
}

}  // namespace
}  // namespace tarnivel
