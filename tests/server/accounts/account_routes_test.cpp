// The accounts routes end to end over HTTPS: a client written here (SPAKE2 side A on
// libsodium, requests by curl) pairs with the printed code, unseals the reply, enrols,
// and then exercises the refusals a client meets. Run once against a listener in this
// process (the route table plus register_account_routes over a real server directory),
// and once against the built tarnivel-server, started by `install --dev`, when that
// binary serves the accounts routes.
#include "server/accounts/account_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include "quiet_regex.h"
#include <thread>

#include "crypto/codes.h"
#include "crypto/digests.h"
#include "crypto/pairing_exchange.h"
#include "crypto/sealing.h"
#include "crypto/spake2_client.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "server/accounts/enrol_pairing.h"
#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/administrations/open_server.h"
#include "server/startup/route_table.h"
#include "server/http/runtime.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"
#include "types/hex.h"
#include "server/http/free_port.h"
#include "server/startup/startup_test_support.h"

extern char** environ;

namespace tarnivel::account_routes_test {
namespace {

using https_test::Reply;

// Requests by curl to one loopback port.
class Client {
 public:
  Client(std::uint16_t port, std::string) : port_(port) {}

  Reply send(std::string_view method, std::string_view path, std::optional<std::string> body = std::nullopt,
             std::optional<std::string> bearer = std::nullopt) const {
    return https_test::call(port_, std::string(method), std::string(path), std::move(body), std::move(bearer));
  }

  Reply post(std::string_view path, const boost::json::value& body, std::optional<std::string> bearer = {}) const {
    return send("POST", path, boost::json::serialize(body), std::move(bearer));
  }

 private:
  std::uint16_t port_;
};

std::string code_word(const Reply& reply) {
  auto json = reply.json();
  return json.is_object() && json.as_object().contains("code") ? std::string(json.at("code").as_string()) : "";
}

// The client's side of one exchange: the reply's inner object, or the refusal.
struct Proof {
  Reply second;
  std::optional<boost::json::object> inner;
};

Proof prove(const Client& client, std::string_view code, bool right = true) {
  spake2_test::Spake2ClientA a(normalise_code(code), pairing_client_identity, pairing_server_identity);
  boost::json::object first;
  first["msg"] = to_hex(a.message());
  Reply opened = client.post("/pair", first);
  EXPECT_EQ(opened.status, 200) << opened.body;
  boost::json::object second;
  boost::json::value answer = opened.json();
  second["exchange"] = answer.at("exchange");
  boost::json::array confirm;
  std::vector<std::array<std::uint8_t, 32>> keys;
  for (const auto& m : answer.at("msgs").as_array()) {
    auto key = a.finish(spake2_test::unhex(std::string(m.as_string())));
    keys.push_back(key.value());
    confirm.emplace_back(right ? pairing_confirmation(*key) : std::string(64, 'a'));
  }
  second["confirm"] = confirm;
  Proof proof;
  proof.second = client.post("/pair", second);
  if (proof.second.status != 200) return proof;
  std::string sealed(proof.second.json().at("sealed").as_string());
  for (const auto& key : keys)
    if (auto clear = unseal(pairing_sealing_key(key), sealed))
      proof.inner = boost::json::parse(std::string(clear->begin(), clear->end())).as_object();
  return proof;
}

// The whole story of a fresh server whose administrator's code is `code`.
void run_scenario(const Client& client, const std::string& code, const std::string& fingerprint) {
  Reply status = client.send("GET", "/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.json().at("enrolled"), false);
  // Before enrolment only /pair, /enrol and /status are served.
  EXPECT_EQ(code_word(client.send("GET", "/sessions")), "enrol");

  // Pair with the printed code and unseal the reply.
  Proof paired = prove(client, code);
  ASSERT_EQ(paired.second.status, 200) << paired.second.body;
  ASSERT_TRUE(paired.inner);
  EXPECT_EQ(paired.inner->at("fingerprint").as_string(), fingerprint);
  EXPECT_EQ(paired.inner->at("purpose"), "enrol");

  boost::json::object enrol;
  enrol["token"] = paired.inner->at("token");
  enrol["email"] = "Admin@Example.NL";
  enrol["password"] = "a long pass phrase";
  enrol["device_name"] = "first device";
  Reply enrolled = client.post("/enrol", enrol);
  ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  std::string token(enrolled.json().at("token").as_string());
  std::string device(enrolled.json().at("device").as_string());
  EXPECT_EQ(client.send("GET", "/status").json().at("enrolled"), true);
  // The token made its account; it makes no second.
  EXPECT_EQ(client.post("/enrol", enrol).status, 403);

  // Two bad confirmations make the address wait, even with the right code: the second,
  // from an address that has failed already, spends the server's pace of failed addresses.
  Reply pairing = client.send("POST", "/pairings", std::nullopt, token);
  ASSERT_EQ(pairing.status, 200) << pairing.body;
  std::string device_code(pairing.json().at("code").as_string());
  for (int i = 0; i < 2; ++i) {
    Proof failed = prove(client, device_code, false);
    EXPECT_EQ(failed.second.status, 403);
    EXPECT_EQ(code_word(failed.second), "pair");
  }
  spake2_test::Spake2ClientA waiting(normalise_code(device_code), pairing_client_identity, pairing_server_identity);
  boost::json::object first;
  first["msg"] = to_hex(waiting.message());
  Reply too_soon = client.post("/pair", first);
  EXPECT_EQ(too_soon.status, 429);
  EXPECT_EQ(code_word(too_soon), "pace");

  // GET /sessions never shows a token.
  Reply sessions = client.send("GET", "/sessions", std::nullopt, token);
  ASSERT_EQ(sessions.status, 200) << sessions.body;
  boost::json::value listed = sessions.json();
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_FALSE(listed.as_array()[0].as_object().contains("token"));
  EXPECT_EQ(sessions.body.find(token), std::string::npos);

  // Deleting one's own account answers 403 "role".
  Reply accounts = client.send("GET", "/accounts", std::nullopt, token);
  ASSERT_EQ(accounts.status, 200);
  boost::json::value account_list = accounts.json();
  EXPECT_FALSE(account_list.as_array()[0].as_object().contains("password"));
  std::uint64_t own = account_list.as_array()[0].at("id").to_number<std::uint64_t>();
  Reply own_removal = client.send("DELETE", "/accounts/" + std::to_string(own), std::nullopt, token);
  EXPECT_EQ(own_removal.status, 403);
  EXPECT_EQ(code_word(own_removal), "role");
  // A path parameter that is no number is the router's own rejection.
  EXPECT_EQ(client.send("DELETE", "/accounts/abc").status, 400);

  // Log in, out; then ten failures and the eleventh attempt is paced.
  boost::json::object login;
  login["email"] = " admin@example.nl";
  login["password"] = "a long pass phrase";
  login["device"] = device;
  Reply logged_in = client.post("/session", login);
  ASSERT_EQ(logged_in.status, 200) << logged_in.body;
  std::string second_token(logged_in.json().at("token").as_string());
  EXPECT_EQ(client.send("DELETE", "/session", std::nullopt, second_token).status, 204);
  EXPECT_EQ(client.send("DELETE", "/session", std::nullopt, second_token).status, 401);
  boost::json::object wrong = login;
  wrong["password"] = "not it";
  for (int i = 0; i < 10; ++i) {
    Reply failed = client.post("/session", wrong);
    EXPECT_EQ(failed.status, 401) << i;
    EXPECT_EQ(code_word(failed), "session");
  }
  Reply paced = client.post("/session", login);
  EXPECT_EQ(paced.status, 429);
  EXPECT_EQ(code_word(paced), "pace");
}

TEST(AccountRoutesEndToEnd, InProcessListenerOverARealServerDirectory) {
  std::string dir = make_test_dir("accounts-e2e");
  auto key = random_bytes();
  ASSERT_TRUE(write_file_durably(join_path(dir, "secret.key"),
                                 std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
  ASSERT_TRUE(make_self_signed_certificate(dir, true));
  auto opened = open_server(dir, release_test::product_release(), false, 0);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<const ServerTables> state = *opened;
  auto code = create_enrol_pairing(*state);
  ASSERT_TRUE(code) << code.error();

  Runtime runtime(RuntimeOptions{2, 16});
  std::shared_ptr<Router> table = build_route_table(state);
  register_account_routes(*table, state);
  auto service = std::make_shared<const ApiService>(state, table);
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  auto listener = start_listener(runtime, options, service);
  ASSERT_TRUE(listener) << listener.error();

  run_scenario(Client((*listener)->port(), dir), *code, state->certificate);
}

using test_ports::free_port;

TEST(AccountRoutesEndToEnd, TheBuiltServer) {
  // The binary the build made; the server tests depend on it, so it is always there.
  const std::string binary = startup_test::server_binary();
  ASSERT_EQ(access(binary.c_str(), X_OK), 0) << binary << " is not built";
  std::string dir = make_test_dir("accounts-binary");
  std::string server_dir = dir + "/server";
  std::string out = dir + "/out.txt";
  std::uint16_t port = free_port();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words{binary, "install", "--dir", server_dir, "--port", std::to_string(port), "--dev"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stopper{pid};

  std::string code;
  const std::regex code_line("Pairing code for the administrator: ([0-9A-Z]{4}-[0-9A-Z]{4})");
  for (int i = 0; i < 300; ++i) {
    std::string printed = read_file(out).value_or("");
    std::smatch m;
    if (code.empty() && std::regex_search(printed, m, code_line)) code = m[1];
    if (!code.empty() && printed.find("serving ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(code.empty()) << read_file(out).value_or("") << read_file(dir + "/err.txt").value_or("");

  Client client(port, dir);
  spake2_test::Spake2ClientA probe(normalise_code(code), pairing_client_identity, pairing_server_identity);
  boost::json::object first;
  first["msg"] = to_hex(probe.message());
  Reply wired = client.post("/pair", first);
  ASSERT_NE(wired.status, 404) << "the built server's route table does not hold the accounts routes";

  auto der = load_tls_certificate(server_dir);
  ASSERT_TRUE(der) << der.error();
  run_scenario(client, code, sha256_hex(std::span<const std::uint8_t>(*der)));
}

}  // namespace
}  // namespace tarnivel
