// The whole subsystem against a real ACME test authority (Debian's pebble, installed by
// scripts/setup): the renewal task orders a certificate for a domain, the authority
// validates it with tls-alpn-01 on the server's own listener, the certificate is stored
// and served to the next handshakes for that name, and renewed when it is due.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "server/acme/acme_test_support.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/acme/acme_renewal.h"
#include "server/state/api_state.h"
#include "server/http/listener.h"
#include "server/startup/route_table.h"
#include "server/http/runtime.h"
#include "server/http/tls_setup.h"
#include "server/http/free_port.h"

namespace tarnivel::acme_pebble_test {
namespace {

using namespace acme_test;

constexpr const char* kDomain = "tarnivel.test";
constexpr std::int64_t kDay = 86'400'000'000;

using test_ports::free_port;

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string find_program(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin/"}) {
    std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A child process that this test started, ended by its id when the test ends.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The certificate that a client asking for `name` is shown, as DER; empty when the
// handshake fails.
std::vector<std::uint8_t> presented(std::uint16_t port, const std::string& name) {
  std::string command = "echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                        " -servername " + name + " 2>/dev/null | openssl x509 -outform PEM 2>/dev/null";
  std::string pem;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) pem.append(buf, n);
  ::pclose(p);
  auto der = pem_certificates(pem);
  return der && !der->empty() ? der->front() : std::vector<std::uint8_t>{};
}

TEST(AcmePebble, ObtainsServesAndRenews) {
  const std::string pebble = find_program("pebble"), challtestsrv = find_program("pebble-challtestsrv");
  ASSERT_FALSE(pebble.empty() || challtestsrv.empty())
      << "the ACME test authority is missing: scripts/setup installs the package pebble";
  ASSERT_FALSE(find_program("openssl").empty()) << "openssl is missing: scripts/setup installs it";

  // The server: its own certificate in tls/, a listener on a loopback port, the store.
  const std::string dir = make_test_dir("pebble");
  ASSERT_TRUE(make_self_signed_certificate(dir, true));
  Runtime runtime(RuntimeOptions{2, 8});
  auto state = std::make_shared<MemoryApiState>();
  auto service = std::make_shared<const ApiService>(state, build_route_table(state));
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  options.domain = kDomain;
  std::shared_ptr<Certs> certs;
  options.start_acme = [&](std::shared_ptr<Certs> store) { certs = store; };
  auto listener = start_listener(runtime, options, service);
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_NE(certs, nullptr);
  const std::uint16_t port = (*listener)->port();

  // The authority: HTTPS under a certificate of its own that only this test trusts, its
  // names resolved to the loopback by the mock DNS server, tls-alpn-01 sent to our port.
  const std::string scratch = make_test_dir("pebble-ca");
  PemPair web = self_signed({"127.0.0.1"});
  ASSERT_TRUE(write_file_durably(scratch + "/cert.pem", web.cert));
  ASSERT_TRUE(write_file_durably(scratch + "/key.pem", web.key));
  const std::uint16_t acme_port = free_port(), management = free_port(), dns = free_port(),
                      dns_management = free_port();
  json::object config{{"pebble", json::object{{"listenAddress", "127.0.0.1:" + std::to_string(acme_port)},
                                              {"managementListenAddress", "127.0.0.1:" + std::to_string(management)},
                                              {"certificate", scratch + "/cert.pem"},
                                              {"privateKey", scratch + "/key.pem"},
                                              {"httpPort", free_port()},
                                              {"tlsPort", port},
                                              {"ocspResponderURL", ""},
                                              {"externalAccountBindingRequired", false}}}};
  ASSERT_TRUE(write_file_durably(scratch + "/config.json", json::serialize(config)));
  Child resolver(challtestsrv,
                 {"-dns01", "127.0.0.1:" + std::to_string(dns), "-http01", "", "-https01", "", "-tlsalpn01", "",
                  "-management", "127.0.0.1:" + std::to_string(dns_management), "-defaultIPv4", "127.0.0.1",
                  "-defaultIPv6", ""},
                 {}, scratch + "/challtestsrv.log");
  Child authority(pebble, {"-config", scratch + "/config.json", "-dnsserver", "127.0.0.1:" + std::to_string(dns)},
                  {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0", "PEBBLE_AUTHZREUSE=0"},
                  scratch + "/pebble.log");
  for (int i = 0; i < 200 && !(accepts(acme_port) && accepts(dns_management)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(accepts(acme_port)) << read_file(scratch + "/pebble.log").value_or("");
  ASSERT_TRUE(accepts(dns_management)) << read_file(scratch + "/challtestsrv.log").value_or("");

  // The renewal task on this thread, its clock driven by the test.
  struct Run {
    std::int64_t now = 0;
    int sleeps = 0;
    std::vector<std::string> out, err;
    std::vector<std::uint8_t> first_served;
    std::int64_t first_end = 0;
  };
  auto r = std::make_shared<Run>();
  r->now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  const std::string cert_file = join_path(acme_file(dir, kDomain), "cert.pem");
  RenewalSettings settings;
  settings.dir = dir;
  settings.domain = kDomain;
  settings.directory_url = "https://127.0.0.1:" + std::to_string(acme_port) + "/dir";
  settings.poll_interval = std::chrono::milliseconds(50);
  const std::string trusted = web.cert;
  settings.make_ca = [trusted] { return make_ca_handle_trusting(trusted, std::chrono::seconds(20)); };
  settings.now = [r] { return r->now; };
  settings.print = [r](bool error, const std::string& line) { (error ? r->err : r->out).push_back(line); };
  settings.sleep = [r, port, cert_file](std::chrono::seconds) -> asio::awaitable<bool> {
    ++r->sleeps;
    if (r->sleeps == 1) {
      // The first certificate is stored and served for the domain.
      auto stored = pem_certificates(read_file(cert_file).value_or(""));
      if (stored && !stored->empty()) {
        r->first_end = certificate_end(stored->front()).value_or(0);
        r->first_served = presented(port, kDomain);
        EXPECT_EQ(r->first_served, stored->front());
      }
      r->now = r->first_end - 31 * kDay;  // not due yet
    } else if (r->sleeps == 2) {
      r->now = r->first_end - 29 * kDay;  // due
    }
    co_return r->sleeps < 3;
  };
  run(renew_certificates(std::move(settings), certs));

  EXPECT_TRUE(r->err.empty()) << r->err.front() << "\n" << read_file(scratch + "/pebble.log").value_or("");
  ASSERT_EQ(r->out.size(), 2u);
  EXPECT_TRUE(r->out[0].starts_with("certificate for tarnivel.test until ")) << r->out[0];
  ASSERT_FALSE(r->first_served.empty());

  // The renewed certificate replaced the first one, on disk and on the wire.
  auto stored = pem_certificates(*read_file(cert_file));
  ASSERT_TRUE(stored && stored->size() >= 2);  // the leaf and the authority's intermediate
  EXPECT_NE(stored->front(), r->first_served);
  EXPECT_EQ(presented(port, kDomain), stored->front());
  EXPECT_EQ(presented(port, "TARNIVEL.test"), stored->front());
  X509* leaf = read_x509(stored->front());
  EXPECT_EQ(alt_names(leaf), std::vector<std::string>{"DNS:tarnivel.test"});
  X509_free(leaf);
  EXPECT_EQ(certs->issued()->chain_der(), *stored);
  EXPECT_EQ(certs->challenge(), nullptr);
  // Other names still get the server's own certificate.
  EXPECT_EQ(presented(port, "other.test"), *load_tls_certificate(dir));
}

}  // namespace
}  // namespace tarnivel
