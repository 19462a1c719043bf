// Administrations, onboarding, invitations, role rights and the release route end to end
// over HTTPS, with the product's release (and the administration tests' rows to ship).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/engine.h"
#include "server/accounts/accounts_fixture.h"
#include "server/administrations/administration_test_support.h"
#include "server/http/https_test_support.h"
#include "server/state/server_state.h"
#include "types/time.h"

namespace tarnivel::administrations_https_test {
namespace {

using administration_test::rows;
using administration_test::Server;
using namespace https_test;

// The bearer token of an "authorization" value.
std::string token_of(const std::string& authorization) { return authorization.substr(std::string("Bearer ").size()); }

// POST /administrations of "Shop", owned by the account.
Reply create_shop(std::uint16_t port, std::uint64_t owner, const std::string& token, std::string_view language) {
  // The owner goes in as a JSON number and the language is pasted between quotes without escaping,
  // so pass plain codes such as "nl". The reply comes back unchecked; callers assert the 201
  // themselves.
  return post(port, "/administrations",
              R"({"name": "Shop", "owner": )" + std::to_string(owner) + R"(, "language": ")" + std::string(language) +
                  "\"}",
              token);
}

// Names come in the order rows() yields them, and the tests compare whole vectors, so a change in
// row order fails them just as a missing name does.
std::vector<std::string> relation_names(Engine& engine) {
  std::vector<std::string> names;
  for (const Row& row : rows(engine, "relation"))
    names.emplace_back(cell_text(administration_test::cell(engine, "relation", row.id, "name")));
  return names;
}

TEST(AdministrationsHttps, CreateShipRestartAndShipWhatANewReleaseAdds) {
  Server server;
  const std::uint64_t admin = server.account("admin@example.nl", true);
  const std::string token = token_of(server.session(admin));
  {
    // The live server is confined to this block, so it has stopped before the test reads the state
    // directly and before server.open replaces what it was serving.
    LiveServer live(server.state);
    Reply made = create_shop(live.port(), admin, token, "en");
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.body, R"({"id":1,"name":"Shop","language":"en"})");

    Reply settings = get(live.port(), "/a/1/settings", token, Protocol::Http2);
    ASSERT_EQ(settings.status, 200) << settings.body;
    const boost::json::value answer = settings.json();
    const boost::json::object& row = answer.at("rows").at(0).as_object();
    EXPECT_EQ(row.at("name"), "Shop");
    EXPECT_EQ(row.at("language"), "en");
  }
  // The shared pointer returned here is a temporary, so the raw pointer lasts only as long as the
  // state itself holds the engine. It must therefore be fetched again after each server.open
  // below.
  Engine* engine = read_administrations(*server.state, 1).get();
  ASSERT_NE(engine, nullptr);
  const std::size_t shipped = rows(*engine, "shipped").size();
  EXPECT_EQ(shipped, 2u);  // the tax office and the base settings: the rows without selectors
  EXPECT_EQ(relation_names(*engine), std::vector<std::string>{"Belastingdienst"});
  // Copied out as a plain number, because it has to outlive the engine it was read from and serve
  // as the baseline for both reopenings.
  const std::uint64_t last_tx = engine->log.lock()->last_tx;

  // A restart ships nothing new and writes nothing to the log.
  boost::json::object document = administration_test::test_release_document();
  server.open(document);
  engine = read_administrations(*server.state, 1).get();
  EXPECT_EQ(rows(*engine, "shipped").size(), shipped);
  EXPECT_EQ(relation_names(*engine).size(), 1u);
  EXPECT_EQ(engine->log.lock()->last_tx, last_tx);

  // A release that adds one keyed row ships exactly that row at the next start.
  document["rows"].as_object()["relation"].as_array().emplace_back(
      boost::json::parse(R"({"$key": "notary", "kind": "supplier", "name": "Notaris"})"));
  server.open(document);
  engine = read_administrations(*server.state, 1).get();
  // The notary row has no selectors, so it needs no onboarding answers to be shipped: 2 + 1 = 3
  // shipped rows, and the relations go from one to two.
  EXPECT_EQ(rows(*engine, "shipped").size(), shipped + 1);
  EXPECT_EQ(relation_names(*engine), (std::vector<std::string>{"Belastingdienst", "Notaris"}));
  // Two tables gained a row, relation and shipped, yet the log moved on by one transaction. The
  // row and the note that it was shipped thus land together or not at all.
  EXPECT_EQ(engine->log.lock()->last_tx, last_tx + 1) << "one shipping transaction";

  // It is served as before.
  LiveServer live(server.state);
  // Belastingdienst was relation 1, so Notaris is relation 2. The token dates from before both
  // reopenings, which also shows that the session outlives them.
  Reply relations = get(live.port(), "/a/1/rows/relation?id=2", token);
  ASSERT_EQ(relations.status, 200) << relations.body;
  EXPECT_EQ(relations.json().at("rows").at(0).at("name"), "Notaris");
}

// A server with an administrator signed in, served over HTTPS on a free port.
struct ServedServer {
  // Members are initialised in this order and each needs the ones above it: the session needs the
  // account, the live server needs the state, the port needs the live server. Destruction runs
  // backwards, so serving ends before the state goes.
  Server server;
  std::uint64_t admin = server.account("admin@example.nl", true);
  std::string token = token_of(server.session(admin));
  LiveServer live{server.state};
  std::uint16_t port = live.port();
};

TEST(AdministrationsHttps, InvitedStaffSeesItsRoleAndOnlyItsTables) {
  ServedServer served;
  // The names bind by position to the members of ServedServer, so adding or reordering a member
  // there means changing this line and its twin in the test below.
  auto& [server, admin, token, live, port] = served;
  ASSERT_EQ(create_shop(port, admin, token, "nl").status, 201);

  // Invite, prove the code over /pair, accept with a new password.
  Reply invited = post(port, "/invites", R"({"administration": 1, "email": "staff@example.nl", "role": "staff"})", token);
  ASSERT_EQ(invited.status, 200) << invited.body;
  accounts_test::PairingClient client(std::string(invited.json().at("code").as_string()));
  // The invited person has no session yet, so neither /pair step nor /accept carries a bearer
  // token; the code from the invitation is what the exchange starts from.
  Reply first = post(port, "/pair", boost::json::serialize(client.first_body()), std::nullopt);
  ASSERT_EQ(first.status, 200) << first.body;
  const boost::json::value opened = first.json();
  boost::json::object second;
  // The exchange value is echoed from the first reply to tie the two /pair calls together, and the
  // confirmations are computed from the messages in that same reply.
  second["exchange"] = opened.at("exchange");
  boost::json::array confirm;
  for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirm.emplace_back(c);
  second["confirm"] = confirm;
  Reply sealed = post(port, "/pair", boost::json::serialize(second), std::nullopt);
  ASSERT_EQ(sealed.status, 200) << sealed.body;
  auto inner = client.unseal_reply(sealed.json().at("sealed").as_string());
  ASSERT_TRUE(inner);
  boost::json::object accept;
  // The token for /accept comes out of the unsealed reply, so it can be had only by completing the
  // exchange; the invitation code itself is not sent here.
  accept["token"] = inner->at("token");
  accept["password"] = "a long pass phrase";
  accept["device_name"] = "tablet";
  Reply accepted = post(port, "/accept", boost::json::serialize(accept), std::nullopt);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  // This answer holds the bare token, so it goes to the calls below without token_of, which strips
  // the "Bearer " prefix.
  const std::string staff(accepted.json().at("token").as_string());

  Reply status = get(port, "/status", staff);
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body,
            R"({"code":"0.1.0","enrolled":true,"administrations":[{"id":1,"name":"Shop","logo":null,"role":"staff","employee":null}]})");
  // A refused session only shortens the answer.
  EXPECT_EQ(get(port, "/status", std::string("NOT-A-TOKEN")).body, R"({"code":"0.1.0","enrolled":true})");

  // Staff works with relations, not with the bookkeeping's tables.
  EXPECT_EQ(post(port, "/a/1/rows/relation", R"({"row": {"kind": "client", "name": "Klant"}})", staff).status, 201);
  Reply written = post(port, "/a/1/rows/fiscal_year", R"({"row": {"year": 2030}})", staff);
  EXPECT_EQ(written.status, 403);
  EXPECT_EQ(written.code(), "role");
  // A refused write names the role, while a refused read answers as if nothing were there. The
  // owner's identical request two checks below gets 200, so the 404 comes from the role and not
  // from the path.
  Reply read = get(port, "/a/1/rows/fiscal_year?id=1", staff, Protocol::Http2);
  EXPECT_EQ(read.status, 404);
  EXPECT_EQ(read.code(), "missing");
  EXPECT_EQ(get(port, "/a/1/rows/fiscal_year?id=1", token).status, 200);
}

TEST(AdministrationsHttps, ReleaseAndOnboarding) {
  ServedServer served;
  auto& [server, admin, token, live, port] = served;
  ASSERT_EQ(create_shop(port, admin, token, "nl").status, 201);

  Reply release = get(port, "/release", token, Protocol::Http2);
  ASSERT_EQ(release.status, 200);
  // Comparing the keys as a vector checks their order and that nothing else is sent: the "rows"
  // member of the release document, for instance, must not reach the client.
  std::vector<std::string> keys;
  const boost::json::value document = release.json();
  for (const auto& member : document.as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "product", "catalogue", "client"}));

  Reply answered = call(port, "PUT", "/a/1/onboarding", R"({"organisation": "company", "organisation.company.employees": "none"})",
                        token);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.body,
            R"({"answers":{"organisation":"company","organisation.company.employees":"none"},"hidden":["documents"]})");
  // Onboarding made today's fiscal year with its periods.
  Engine& engine = *read_administrations(*server.state, 1);
  ASSERT_EQ(rows(engine, "fiscal_year").size(), 1u);
  EXPECT_EQ(rows(engine, "period").size(), 12u);

  // "sole" would be a valid answer by itself, but one unknown question refuses the whole body. The
  // GET after it still returns the company answers, so nothing of the request was kept.
  Reply unasked = call(port, "PUT", "/a/1/onboarding", R"({"organisation": "sole", "shop": "yes"})", token);
  EXPECT_EQ(unasked.status, 400);
  EXPECT_EQ(unasked.body, R"({"code":"invalid","params":{"why":"no question shop"},"column":null})");
  EXPECT_EQ(get(port, "/a/1/onboarding", token).body,
            R"({"answers":{"organisation":"company","organisation.company.employees":"none"}})");
}

}  // namespace
}  // namespace tarnivel
