// Attacks in which one caller would take from others what the server shares among them:
// against the built server from outside, over loopback addresses of their own, each with
// the bound that must hold when it is over. Beside them, with a listener in this process
// whose times are small, the TLS handshake's deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <functional>
#include <regex>

#include "server/accounts/accounts_fixture.h"
#include "server/http/api_middleware.h"
#include "server/http/connection_cap.h"
#include "server/http/hostile_client.h"
#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/http/runtime.h"
#include "server/http/tls_setup.h"
#include "server/http/transport_limits.h"
#include "server/startup/route_table.h"
#include "server/startup/startup_test_support.h"
#include "server/state/api_state.h"

namespace tarnivel::caller_limits_binary_test {
namespace {

using namespace startup_test;
using accounts_test::PairingClient;
using hostile::Target;

// A server installed for development, its enrolment code read from what it printed.
struct Installed {
  Installed()
      : dir(join_path(make_test_dir("caller-limits"), "srv")),
        port(free_port()),
        process({"install", "--dev", "--dir", dir, "--port", std::to_string(port)}) {
    EXPECT_TRUE(process.wait_for_output("serving ")) << process.out() << process.err();
    std::smatch found;
    const std::string out = process.out();
    static const std::regex code("administrator: ([0-9A-Z]{4}-[0-9A-Z]{4})");
    if (std::regex_search(out, found, code)) enrolment_code = found[1];
  }

  Target from(const std::string& source) const { return Target{port, "127.0.0.1", source}; }

  // One pairing exchange with the code from the source address: the inner reply, or the
  // status that refused it.
  std::expected<boost::json::object, int> pair(const std::string& code, const std::string& source) const {
    PairingClient client(code);
    hostile::Timed first = hostile::request(from(source), "POST", "/pair", boost::json::serialize(client.first_body()));
    if (first.status != 200) return std::unexpected(first.status);
    boost::json::object opened = boost::json::parse(first.body).as_object();
    boost::json::array confirm;
    for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirm.emplace_back(c);
    boost::json::object second{{"exchange", opened.at("exchange")}, {"confirm", confirm}};
    hostile::Timed sealed = hostile::request(from(source), "POST", "/pair", boost::json::serialize(second));
    if (sealed.status != 200) return std::unexpected(sealed.status);
    auto inner = client.unseal_reply(boost::json::parse(sealed.body).at("sealed").as_string());
    if (!inner) return std::unexpected(0);
    return *inner;
  }

  std::string dir;
  std::uint16_t port;
  ServerProcess process;
  std::string enrolment_code;
};

struct CallerAttack {
  const char* what;
  const char* bound;
  // Makes the attack; what it holds (connections) is dropped after `holds`.
  std::function<std::shared_ptr<void>(const Installed&)> attack;
  // The bound, checked while the attack's holdings are still there.
  std::function<void(const Installed&)> holds;
};

TEST(CallerLimitsBinary, NoCallerTakesFromOthersWhatTheyShare) {
  raise_descriptor_limit();  // this process holds an address's whole share of connections
  Installed server;
  ASSERT_FALSE(server.enrolment_code.empty()) << server.process.out();

  const CallerAttack attacks[] = {
      {"thirty wrong pairing exchanges from ten addresses, three each",
       "every open code stays usable: a caller with the code pairs at once, from an address of its own",
       [](const Installed& s) -> std::shared_ptr<void> {
         for (int round = 0; round < 3; ++round)
           for (int a = 10; a < 20; ++a) {
             auto got = s.pair("2222-2222", "127.0.0." + std::to_string(a));
             EXPECT_FALSE(got);
             if (!got) {
               EXPECT_TRUE(got.error() == 403 || got.error() == 429) << got.error();
             }
           }
         return nullptr;
       },
       [](const Installed& s) {
         auto inner = s.pair(s.enrolment_code, "127.0.0.30");
         ASSERT_TRUE(inner) << inner.error();
         EXPECT_EQ(inner->at("purpose"), "enrol");
       }},
      {"an address's whole share of connections that never start TLS",
       "the same address's next connection is served",
       [](const Installed& s) -> std::shared_ptr<void> {
         hostile::Attack silent;
         silent.kind = hostile::Kind::IdleTcp;
         silent.connections = static_cast<int>(kConnectionsPerAddress);
         auto crowd = std::make_shared<hostile::Crowd>(s.from("127.0.0.40"), silent, 4);
         crowd->wait_started(std::chrono::seconds(60));
         EXPECT_EQ(crowd->tally().connected, kConnectionsPerAddress);
         return crowd;
       },
       [](const Installed& s) {
         hostile::Timed status = hostile::request(s.from("127.0.0.40"), "GET", "/status");
         EXPECT_EQ(status.status, 200) << status.body;
         EXPECT_EQ(hostile::request(s.from("127.0.0.41"), "GET", "/status").status, 200);
       }},
  };
  for (const CallerAttack& a : attacks) {
    SCOPED_TRACE(std::string(a.what) + ": " + a.bound);
    std::shared_ptr<void> held = a.attack(server);
    a.holds(server);
  }
  EXPECT_EQ(server.process.stop(), 0);
}

// A connection that begins its TLS handshake and stops is closed at the handshake's
// deadline, long before the head time would close it.
TEST(HandshakeTime, AHandshakeThatStopsIsClosedAtItsDeadline) {
  Runtime runtime(RuntimeOptions{2, 8});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  std::shared_ptr<Router> table = build_route_table(state);
  TransportLimits limits;
  limits.head_time = std::chrono::hours(1);
  limits.handshake_time = std::chrono::milliseconds(200);
  auto listener =
      https_test::listen_in_test(runtime, "handshake-time", std::make_shared<const ApiService>(state, table), limits);
  ASSERT_NE(listener, nullptr);

  // Nothing at all, and the first bytes of a TLS record that never ends.
  for (const std::string& sent : {std::string(), std::string("\x16\x03\x01\x02\x00", 5)}) {
    const int fd = https_test::connect_loopback(listener->port(), std::chrono::seconds(120));
    ASSERT_GE(fd, 0);
    if (!sent.empty()) {
      ASSERT_EQ(::send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    }
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed by the server, within the head time of an hour";
    ::close(fd);
  }
  listener.reset();
}

}  // namespace
}  // namespace tarnivel::caller_limits_binary_test
