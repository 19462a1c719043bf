/*
 * Checks the client that talks to an ACME certificate authority, over real TLS on the loopback
 * address. `LocalHttps` plays the authority: a thread accepts one connection at a time, records
 * the request and sends back a prepared raw answer, so malformed headers can be tried too. The
 * tests split URLs, compare requests and answers byte for byte, and make the client refuse
 * unsuitable peers. The last one reads through the root certificates built into the program.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "server/acme/acme_test_support.h"
#include "server/acme/acme_ca_client.h"

namespace tarnivel::acme_ca_client_test {
namespace {

using namespace acme_test;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A loopback HTTPS server that records each request and answers it with the next of its
// raw answers, one connection per request.
class LocalHttps {
 public:
  struct Request {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> fields;  // in the order received
  };

  // Port 0 lets the system pick a free port, which `port()` reports, so tests can run side by
  // side. `raw_answers` must hold at least one answer, since `serve` falls back on the last.
  LocalHttps(const PemPair& identity, std::vector<std::string> raw_answers, bool tls12_only = false)
      : context_(asio::ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        answers_(std::move(raw_answers)) {
    context_.use_certificate_chain(asio::buffer(identity.cert));
    context_.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
    if (tls12_only) SSL_CTX_set_max_proto_version(context_.native_handle(), TLS1_2_VERSION);
    // Started last, when the certificate, key and protocol limit are in place, because `serve`
    // uses the context at once.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is usually blocked in accept, so the flag is set first and a throwaway connection
  // then wakes it. In the other order the thread could take that connection for a real one. The
  // join comes before the members it uses are destroyed.
  ~LocalHttps() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Returns a copy made under the lock, as the server thread may still be adding requests.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts accepted connections, including those whose handshake then failed, but not the one that
  // wakes the thread at the end.
  int connections() const { return connections_; }

 private:
  void serve() {
    for (std::size_t i = 0;; ++i) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_ || ec) return;
      ++connections_;
      asio::ssl::stream<tcp::socket> stream(std::move(socket), context_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A client that breaks off the handshake ends only its own connection. The index still moves
      // on, so such an attempt uses up one of the answers.
      if (ec) continue;
      beast::flat_buffer buffer;
      beast::http::request<beast::http::string_body> req;
      beast::http::read(stream, buffer, req, ec);
      if (ec) continue;
      Request r{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
      for (const auto& f : req) r.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
      {
        // Recorded before the answer is sent, so a test that has its answer will find the request
        // in `requests()`.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
      }
      // Past the end the last answer repeats: with one answer, connections 0, 1 and 2 all get
      // answer 0.
      const std::string& raw = answers_[std::min(i, answers_.size() - 1)];
      asio::write(stream, asio::buffer(raw), ec);
      stream.shutdown(ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context context_;
  tcp::acceptor acceptor_;
  std::vector<std::string> answers_;
  // Declared before the flag, counters and mutex it uses, which is sound only because it is
  // started in the constructor's body, when every member exists.
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
};

TEST(AcmeCaUrl, Parts) {
  struct Case {
    std::string url;
    // Compared with the whole error text, so a change of wording fails here.
    std::string error;  // "": parses
    std::string authority{}, host{};
    std::uint16_t port = 443;
    std::string target{};
  };
  // The scheme must be lower-case https. The authority stays as written, "+8443" and brackets
  // included, while the host loses its brackets and the port becomes a number, 443 when none is
  // given. An empty path becomes "/". Port 0 parses, but 65536 is one more than 16 bits hold.
  Case cases[] = {
      {"http://ca.test/dir", "the CA is reached over https"},
      {"HTTPS://ca.test/dir", "the CA is reached over https"},
      {"ca.test/dir", "the CA is reached over https"},
      {"https://ca.test:14000/dir/x?y=1&z", "", "ca.test:14000", "ca.test", 14000, "/dir/x?y=1&z"},
      {"https://ca.test", "", "ca.test", "ca.test", 443, "/"},
      {"https://ca.test/", "", "ca.test", "ca.test", 443, "/"},
      {"https://ca.test:+8443/d", "", "ca.test:+8443", "ca.test", 8443, "/d"},
      {"https://ca.test:0/d", "", "ca.test:0", "ca.test", 0, "/d"},
      {"https://[::1]:8443/d", "", "[::1]:8443", "::1", 8443, "/d"},
      {"https://[::1]/d", "", "[::1]", "::1", 443, "/d"},
      {"https://ca.test:/d", "cannot parse integer from empty string"},
      {"https://ca.test:+/d", "cannot parse integer from empty string"},
      {"https://ca.test:65536/d", "number too large to fit in target type"},
      {"https://ca.test:44x/d", "invalid digit found in string"},
      {"https://ca.test:-1/d", "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    auto r = parse_ca_url(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
      continue;
    }
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r->authority, c.authority) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->target, c.target) << c.url;
  }
}

// Runs the asynchronous request to its end on the calling thread, while the server's own thread
// answers it.
std::expected<CaResponse, std::string> request(const CaHandle& ca, std::string method, std::string url,
                                               std::optional<std::string> body = std::nullopt) {
  return run(ca_request(*ca, std::move(method), std::move(url), std::move(body)));
}

TEST(AcmeCaRequest, OnTheWire) {
  // Both names are needed: the test connects by address and later as localhost, and the
  // certificate is checked against the name in the URL.
  PemPair identity = self_signed({"127.0.0.1", "localhost"});
  // Answers go out in this order, so the requests below must keep it: the POST gets the 201, the
  // GET the 400 and the HEAD the 200.
  LocalHttps server(identity, {
                                  "HTTP/1.1 201 Created\r\nLocation: https://ca.test/acct/1\r\n"
                                  "Replay-Nonce: abc-_1\r\nContent-Length: 2\r\n\r\n{}",
                                  "HTTP/1.1 400 Bad Request\r\nReplay-Nonce: n\xff\r\nlocation: first\r\n"
                                  "Location: second\r\nContent-Length: 39\r\n\r\n"
                                  R"({"type":"urn:ietf:params:acme:error:x"})",
                                  "HTTP/1.1 200 OK\r\nReplay-Nonce: z\tz z\r\nContent-Length: 5\r\n\r\n",
                              });
  auto ca = make_ca_handle_trusting(identity.cert);
  ASSERT_TRUE(ca) << ca.error();
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

  auto created = request(*ca, "POST", base + "/new-acct?x=1", std::string(R"({"a":1})"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->location, "https://ca.test/acct/1");
  EXPECT_EQ(created->replay_nonce, "abc-_1");
  EXPECT_EQ(created->body, "{}");

  // An error status is an answer, not a failure; a header with a byte above 0x7E is
  // dropped; the first of two headers counts.
  auto refused = request(*ca, "GET", base);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 400);
  // Only the nonce with the 0xFF byte is lost; status, location and body of the same answer still
  // arrive.
  EXPECT_EQ(refused->replay_nonce, std::nullopt);
  EXPECT_EQ(refused->location, "first");
  EXPECT_EQ(refused->body, R"({"type":"urn:ietf:params:acme:error:x"})");

  // A HEAD answer announces a body it does not send; a tab is a plain header byte.
  auto head = request(*ca, "HEAD", "https://localhost:" + std::to_string(server.port()) + "/nonce");
  ASSERT_TRUE(head) << head.error();
  // The answer promises 5 bytes that never come. A client that waited for them would hang or fail
  // here.
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->replay_nonce, "z\tz z");
  EXPECT_EQ(head->body, "");

  auto seen = server.requests();
  // An assertion, since the indexing below would run past the end with fewer requests.
  ASSERT_EQ(seen.size(), 3u);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/new-acct?x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  // The full list in order, so an extra header would fail too. The length 7 is that of {"a":1}.
  EXPECT_EQ(seen[0].fields, (Fields{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                    {"User-Agent", "tarnivel-server/0.1.0"},
                                    {"Content-Type", "application/jose+json"},
                                    {"Content-Length", "7"}}));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/");
  // Without a body neither Content-Type nor Content-Length is sent.
  EXPECT_EQ(seen[1].fields, (Fields{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                    {"User-Agent", "tarnivel-server/0.1.0"}}));
  EXPECT_EQ(seen[2].method, "HEAD");
  // Host repeats the name from the URL, not the address it resolves to.
  EXPECT_EQ(seen[2].fields[0], (std::pair<std::string, std::string>{"Host", "localhost:" + std::to_string(server.port())}));
  // Every request had a connection of its own.
  EXPECT_EQ(server.connections(), 3);
}

TEST(AcmeCaRequest, RefusedPeers) {
  PemPair identity = self_signed({"127.0.0.1"});
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  LocalHttps server(identity, {ok});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/dir";
  auto trusting = make_ca_handle_trusting(identity.cert);
  ASSERT_TRUE(trusting);

  // The compiled-in roots do not know a local certificate.
  auto production = make_ca_handle();
  ASSERT_TRUE(production) << production.error();
  auto untrusted = request(*production, "GET", url);
  ASSERT_FALSE(untrusted);
  // The message starts with the host, then gives the TLS library's reason.
  EXPECT_EQ(untrusted.error(), "127.0.0.1: certificate verify failed (SSL routines)");

  // A trusted certificate for another name.
  PemPair elsewhere = self_signed({"ca.test"});
  LocalHttps other(elsewhere, {ok});
  // This handle trusts the very certificate the server shows, so only the name can be what is
  // wrong.
  auto mismatch = request(*make_ca_handle_trusting(elsewhere.cert),
                          "GET", "https://127.0.0.1:" + std::to_string(other.port()) + "/");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "127.0.0.1: certificate verify failed (SSL routines)");

  // A peer that speaks TLS 1.2 at most.
  LocalHttps old(identity, {ok}, true);
  auto old_tls = request(*trusting, "GET", "https://127.0.0.1:" + std::to_string(old.port()) + "/");
  ASSERT_FALSE(old_tls);
  // Only the host prefix is checked, as the rest is left to the TLS library's wording.
  EXPECT_TRUE(old_tls.error().starts_with("127.0.0.1: ")) << old_tls.error();

  // Nobody listening.
  std::uint16_t closed;
  {
    // The server is destroyed at the end of this block, which leaves a port number that was valid
    // a moment ago and now has no listener.
    LocalHttps gone(identity, {ok});
    closed = gone.port();
  }
  auto refused = request(*trusting, "GET", "https://127.0.0.1:" + std::to_string(closed) + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "127.0.0.1: Connection refused");

  // A bad URL fails before any traffic.
  auto plain = request(*trusting, "GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the CA is reached over https");
  EXPECT_EQ(server.connections(), 1);  // only the untrusted attempt reached it

  // The same server and handle succeed at the end, so the refusals above came from the peers and
  // URLs and not from a broken set-up.
  ASSERT_TRUE(request(*trusting, "GET", url));
}

TEST(AcmeCaRequest, CompiledInRoots) {
  auto roots = pem_certificates(acme_trust_anchors_pem());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_GT(roots->size(), 100u);
  for (const auto& der : *roots) {
    // The certificate belongs to the caller, hence the free at the end of each round.
    X509* x = read_x509(der);
    ASSERT_NE(x, nullptr);
    // Exactly 1 means a version 3 certificate whose basic constraints mark it as a CA. OpenSSL
    // returns other non-zero values for older or looser forms, so testing for non-zero would be
    // weaker.
    EXPECT_EQ(X509_check_ca(x), 1);
    X509_free(x);
  }
}

}  // namespace
}  // namespace tarnivel
