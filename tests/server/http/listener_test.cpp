// The HTTPS server end to end: a listener on a loopback port, reached by real clients
// (curl over HTTP/1.1 and HTTP/2, nghttp, h2load, openssl s_client).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/state/api_state.h"
#include "server/http/listener.h"
#include "server/startup/route_table.h"
#include "server/startup/status_route.h"
#include "server/http/tls_setup.h"

namespace tarnivel::listener_test {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command, its standard output captured.
Ran run(const std::string& command) {
  Ran r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1").status == 0; }

std::string slurp(const std::string& path) {
  auto r = read_file(path);
  return r ? *r : std::string();
}

struct Answer {
  std::string code;     // the HTTP status, "000" when there was none
  std::string version;  // "1.1" or "2"
  std::string headers;  // the header block as received, names as sent
  std::string body;
  int exit = 0;
};

// A piece-by-piece body: the pieces come from the blocking pool, a little apart.
class PiecesStream : public ResponseStream {
 public:
  PiecesStream(Runtime& runtime, std::vector<std::string> pieces) : runtime_(runtime), pieces_(std::move(pieces)) {}
  void next(Deliver deliver) override {
    std::optional<std::string> piece;
    if (at_ < pieces_.size()) piece = pieces_[at_++];
    runtime_.post_blocking([deliver = std::move(deliver), piece = std::move(piece)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      deliver(piece);
    });
  }

 private:
  Runtime& runtime_;
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

// `n` bytes of a pattern that shows a piece out of place.
std::string bytes_of(std::uint64_t n) {
  std::string out(n, ' ');
  for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

constexpr const char* kCode = "-H 'tarnivel-code: 0.1.0'";
// The one authorization the test state takes for a live session.
constexpr const char* kLiveSession = "-H 'authorization: Bearer live'";

class HttpsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_test_dir("https"));
    ASSERT_TRUE(make_self_signed_certificate(*dir_, true));
    runtime_ = new Runtime(RuntimeOptions{2, 16});
    state_ = std::make_shared<MemoryApiState>();
    state_->set_session("Bearer live");
    // The real table plus a few routes that exercise the transport.
    std::shared_ptr<Router> table = build_route_table(state_);
    table->add("POST", "/probe/size", [](RouteRequest& r) {
      return HttpResponse::json(200, "{\"size\":" + std::to_string(r.http.body.size()) + "}");
    });
    table->add("GET", "/probe/bytes/{n:u64}", [](RouteRequest& r) { return HttpResponse::text(200, bytes_of(r.number("n"))); });
    // An answer handed over by another thread once its work is done, as a write's after
    // its commit.
    table->add("GET", "/probe/later/{n:u64}", [](RouteRequest& r) {
      auto answer = std::make_shared<AwaitedAnswer>();
      std::thread([answer, n = r.number("n")] { answer->give(HttpResponse::text(200, bytes_of(n))); }).detach();
      return HttpResponse::awaiting(answer);
    });
    table->add("GET", "/probe/peer", [](RouteRequest& r) { return HttpResponse::text(200, r.http.peer.address); });
    table->add("GET", "/probe/pieces", [](RouteRequest&) {
      HttpResponse r;
      r.headers.push_back(HeaderField{"content-type", "text/event-stream"});
      r.stream = std::make_shared<PiecesStream>(*runtime_, std::vector<std::string>{"one\n", "", "two\n", "three\n"});
      return r;
    });
    table->add(
        "POST", "/probe/blocking/{n:u64}",
        [](RouteRequest& r) { return HttpResponse::text(200, std::to_string(r.number("n") * 2)); },
        RouteOptions{kGeneralBodyLimit, RunOn::Blocking});
    table->add("GET", "/probe/stop", [](RouteRequest&) -> HttpResponse { throw std::runtime_error("stopped here"); });
    service_ = new std::shared_ptr<const ApiService>(std::make_shared<const ApiService>(state_, table));
    ServeOptions options;
    options.dir = *dir_;
    options.address = "127.0.0.1";
    options.port = 0;
    options.on_listening = [](std::uint16_t port) { announced_port_ = port; };
    auto listener = start_listener(*runtime_, options, *service_);
    ASSERT_TRUE(listener) << listener.error();
    listener_ = listener->release();
    port_ = listener_->port();
  }

  static void TearDownTestSuite() {
    delete listener_;
    delete runtime_;
    delete service_;
    state_.reset();
    delete dir_;
  }

  void SetUp() override {
    if (!have("curl")) GTEST_SKIP() << "curl is not installed";
    state_->set_enrolled(false);
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // curl with `args` before the URL of `path`.
  static Answer curl(const std::string& args, const std::string& path) {
    std::string head = *dir_ + "/curl-head", body = *dir_ + "/curl-body";
    Ran r = run("curl -sk --max-time 20 -D " + head + " -o " + body + " -w '%{http_code} %{http_version}' " + args +
                " '" + url(path) + "'");
    Answer a;
    a.exit = r.status;
    auto space = r.out.find(' ');
    a.code = r.out.substr(0, space);
    if (space != std::string::npos) a.version = r.out.substr(space + 1);
    a.headers = slurp(head);
    a.body = slurp(body);
    ::unlink(head.c_str());
    ::unlink(body.c_str());
    return a;
  }

  static Answer h1(const std::string& args, const std::string& path) { return curl("--http1.1 " + args, path); }
  static Answer h2(const std::string& args, const std::string& path) { return curl("--http2 " + args, path); }

  static std::string file_of_size(std::size_t n) {
    std::string path = *dir_ + "/body-" + std::to_string(n);
    if (!path_exists(path)) {
      EXPECT_TRUE(write_file_durably(path, std::string(n, 'x')));
    }
    return path;
  }

  static std::string openssl(const std::string& args, const std::string& input = "") {
    return run("printf '" + input + "' | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
               " " + args + " 2>&1")
        .out;
  }

  static inline std::string* dir_ = nullptr;
  static inline Runtime* runtime_ = nullptr;
  static inline std::shared_ptr<MemoryApiState> state_;
  static inline std::shared_ptr<const ApiService>* service_ = nullptr;
  static inline Listener* listener_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::uint16_t announced_port_ = 0;
};

bool has_header(const std::string& block, const std::string& line) {
  return block.find(line + "\r\n") != std::string::npos;
}

TEST_F(HttpsServer, AnnouncesTheBoundPort) { EXPECT_EQ(announced_port_, port_); }

TEST_F(HttpsServer, AnswersAreTheSameOverBothProtocols) {
  struct Case {
    std::string args, path, code, body;
  };
  const std::string code = kCode;
  std::string big = file_of_size(1048577), exact = file_of_size(1048576);
  Case cases[] = {
      // No client code version: refused before anything else.
      {"", "/status", "426", R"({"code":"version","params":{},"column":null,"server":"0.1.0"})"},
      {"-H 'tarnivel-code: 0.1'", "/status", "426", R"({"code":"version","params":{},"column":null,"server":"0.1.0"})"},
      {code, "/status", "200", R"({"code":"0.1.0","enrolled":false})"},
      {"-H 'tarnivel-code: 0.2'", "/status", "200", R"({"code":"0.1.0","enrolled":false})"},
      {code, "/release", "403", R"({"code":"enrol","params":{},"column":null})"},
      {code, "/status/", "403", R"({"code":"enrol","params":{},"column":null})"},
      {code, "/nothing", "403", R"({"code":"enrol","params":{},"column":null})"},
      {code + " -X PUT", "/status", "405", R"({"code":"unknown","params":{"allow":"GET"},"column":null})"},
      {code + " --data-binary @" + big, "/status", "413", R"({"code":"size","params":{"limit":1048576},"column":null})"},
      // Equal to the limit passes the middleware and meets the router: POST is not listed.
      {code + " --data-binary @" + exact, "/status", "405", R"({"code":"unknown","params":{"allow":"GET"},"column":null})"},
      {code + " --data-binary @" + big, "/a/1/attachments", "403", R"({"code":"enrol","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    Answer one = h1(c.args, c.path), two = h2(c.args, c.path);
    SCOPED_TRACE(c.args + " " + c.path);
    EXPECT_EQ(one.version, "1.1");
    EXPECT_EQ(two.version, "2");
    EXPECT_EQ(one.code, c.code);
    EXPECT_EQ(two.code, c.code);
    EXPECT_EQ(one.body, c.body);
    EXPECT_EQ(two.body, c.body);
    if (!c.body.empty()) {
      EXPECT_TRUE(has_header(one.headers, "content-type: application/json")) << one.headers;
      EXPECT_TRUE(has_header(two.headers, "content-type: application/json")) << two.headers;
    }
  }
}

TEST_F(HttpsServer, AfterEnrolmentOtherPathsReachTheRouter) {
  state_->set_enrolled(true);
  for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
    Answer status = fn(kCode, "/status");
    EXPECT_EQ(status.body, R"({"code":"0.1.0","enrolled":true})");
    Answer nothing = fn(kCode, "/nothing");
    EXPECT_EQ(nothing.code, "404");
    EXPECT_EQ(nothing.body, R"({"code":"unknown","params":{},"column":null})");
    Answer wrong = fn(std::string(kCode) + " -X DELETE", "/status");
    EXPECT_EQ(wrong.code, "405");
    EXPECT_EQ(wrong.body, R"({"code":"unknown","params":{"allow":"GET"},"column":null})");
    EXPECT_NE(wrong.headers.find("allow: GET"), std::string::npos) << wrong.headers;
    Answer blocking = fn(std::string(kCode) + " -d '{}'", "/probe/blocking/+21");
    EXPECT_EQ(blocking.body, "42");
    Answer rejected = fn(std::string(kCode) + " -d '{}'", "/probe/blocking/-21");
    EXPECT_EQ(rejected.code, "400");
    EXPECT_EQ(rejected.body, "the path segment n is not a number");
    EXPECT_EQ(fn(kCode, "/probe/peer").body, "127.0.0.1");
  }
}

TEST_F(HttpsServer, PreflightOfTheClientOrigin) {
  for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
    // No version header and no enrolment: the preflight is answered before either test.
    Answer a = fn("-X OPTIONS -H 'origin: app://tarnivel'", "/a/1/rows/x");
    EXPECT_EQ(a.code, "204");
    EXPECT_EQ(a.body, "");
    EXPECT_TRUE(has_header(a.headers, "access-control-allow-origin: app://tarnivel")) << a.headers;
    EXPECT_TRUE(has_header(a.headers,
                           "access-control-allow-headers: authorization, content-type, tarnivel-code, tarnivel-name"));
    EXPECT_TRUE(has_header(a.headers, "access-control-allow-methods: GET, POST, PUT, PATCH, DELETE"));
    EXPECT_TRUE(has_header(a.headers, "access-control-expose-headers: content-disposition"));

    // A refusal to the trusted origin carries the headers; an untrusted origin gets none.
    Answer refused = fn("-H 'origin: app://tarnivel'", "/status");
    EXPECT_EQ(refused.code, "426");
    EXPECT_TRUE(has_header(refused.headers, "access-control-allow-origin: app://tarnivel"));
    Answer untrusted = fn("-X OPTIONS -H 'origin: http://localhost:5173'", "/status");
    EXPECT_EQ(untrusted.code, "426");
    EXPECT_EQ(untrusted.headers.find("access-control"), std::string::npos) << untrusted.headers;
  }
}

TEST_F(HttpsServer, BodiesWithoutAnnouncedLengthAreLimitedByTheRouter) {
  state_->set_enrolled(true);
  std::string big = file_of_size(1048577), exact = file_of_size(1048576);
  const std::string code = std::string(kCode) + " " + kLiveSession;
  for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
    // -T - sends chunked in HTTP/1.1 and DATA frames without content-length in HTTP/2.
    Answer over = fn(code + " -X POST -T - < " + big, "/probe/size");
    EXPECT_EQ(over.code, "413");
    EXPECT_EQ(over.body, R"({"code":"size","params":{"limit":1048576},"column":null})");
    Answer within = fn(code + " -X POST -T - < " + exact, "/probe/size");
    EXPECT_EQ(within.code, "200");
    EXPECT_EQ(within.body, R"({"size":1048576})");
  }
}

TEST_F(HttpsServer, StreamedAnswers) {
  state_->set_enrolled(true);
  for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
    Answer a = fn(kCode, "/probe/pieces");
    EXPECT_EQ(a.code, "200");
    EXPECT_EQ(a.body, "one\ntwo\nthree\n");
  }
}

// Answers of every size arrive whole over both protocols: one that fits with its head in
// one TLS record and one just past it, and one far larger than the socket takes at once,
// which the server sends as its peer reads.
TEST_F(HttpsServer, AnswersOfEverySizeArriveWhole) {
  state_->set_enrolled(true);
  for (std::uint64_t n : {0ull, 1ull, 16000ull, 16385ull, 8ull * 1024 * 1024}) {
    SCOPED_TRACE(n);
    const std::string want = bytes_of(n);
    for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
      Answer a = fn(kCode, "/probe/bytes/" + std::to_string(n));
      EXPECT_EQ(a.code, "200");
      EXPECT_EQ(a.body.size(), n);
      EXPECT_TRUE(a.body == want);
    }
  }
}

// What a caller may make the server hold before it shows a session, over both protocols:
// the bodies within the connection's sessionless share, the head within the header limit.
TEST_F(HttpsServer, BodiesWithoutASessionAndHeadsAreBounded) {
  state_->set_enrolled(true);
  const std::string code = kCode;
  const std::string over = file_of_size(65537), within = file_of_size(65536);
  const std::string refused = R"({"code":"size","params":{"limit":65536},"column":null})";
  struct Case {
    std::string args, path, code, body;
  };
  const Case cases[] = {
      // Announced or not, a body past the connection's share is refused before it is held.
      {code + " --data-binary @" + over, "/probe/size", "413", refused},
      {code + " -X POST -T - < " + over, "/probe/size", "413", refused},
      {code + " -X POST -T - < " + within, "/probe/size", "200", R"({"size":65536})"},
      // A live session reads up to the route's own limit.
      {code + " " + kLiveSession + " --data-binary @" + over, "/probe/size", "200", R"({"size":65537})"},
      // A head past the header limit is answered 431 and goes no further.
      {code + " -H 'x-long: " + std::string(16400, 'a') + "'", "/status", "431", "request header fields too large\n"},
      {code + " -H 'x-long: " + std::string(15000, 'a') + "'", "/status", "200", R"({"code":"0.1.0","enrolled":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 120) + " " + c.path);
    Answer one = h1(c.args, c.path), two = h2(c.args, c.path);
    EXPECT_EQ(one.code, c.code);
    EXPECT_EQ(two.code, c.code);
    EXPECT_EQ(one.body, c.body);
    EXPECT_EQ(two.body, c.body);
  }
}

// Over HTTP/2 the header compression repeats a field of 4 KiB for one byte each time, so
// that a small head decodes to far more than it holds: past four times the header limit
// the stream is reset and the connection ended rather than the head decoded to its end
// for a 431; the client's next request goes on a new connection. HTTP/1.1 heads are the
// bytes sent: 431 as ever.
TEST_F(HttpsServer, CompressedHeadsFarPastTheLimitAreReset) {
  state_->set_enrolled(true);
  const std::string field = " -H 'x-long: " + std::string(4000, 'a') + "'";
  auto repeated = [&](int n) {
    std::string args = kCode;
    for (int i = 0; i < n; ++i) args += field;
    return args;
  };
  EXPECT_EQ(h1(repeated(20), "/status").code, "431");
  EXPECT_EQ(h2(repeated(5), "/status").code, "431");
  // 20 such fields decode to about 80 KiB.
  Ran r = run("curl -sk --http2 --max-time 20 -w '%{http_code}\\n' " + repeated(20) + " '" + url("/status") +
              "' -o /dev/null --next -sk --http2 --max-time 20 -w '%{http_code}\\n' " + kCode + " '" + url("/status") +
              "' -o /dev/null");
  EXPECT_EQ(r.out, "000\n200\n");
  EXPECT_EQ(h2(kCode, "/status").code, "200");
}

TEST_F(HttpsServer, StoppedHandlerClosesOnlyItsRequest) {
  state_->set_enrolled(true);
  Answer one = h1(kCode, "/probe/stop");
  EXPECT_EQ(one.code, "000");
  Answer two = h2(kCode, "/probe/stop");
  EXPECT_NE(two.exit, 0);
  EXPECT_EQ(h2(kCode, "/status").code, "200");
}

// A server state whose database read stops.
class StoppingState : public ApiState {
 public:
  bool dev() const override { return false; }
  const std::vector<std::string>& mcp_origins() const override { return none_; }
  bool has_accounts() const override { throw std::runtime_error("the server database"); }

 private:
  std::vector<std::string> none_;
};

TEST_F(HttpsServer, StoppedMiddlewareClosesOnlyItsRequest) {
  ServeOptions options;
  options.dir = *dir_;
  options.address = "127.0.0.1";
  options.port = 0;
  auto listener = start_listener(*runtime_, options, build_router(std::make_shared<StoppingState>()));
  ASSERT_TRUE(listener) << listener.error();
  std::string base = "https://127.0.0.1:" + std::to_string((*listener)->port());
  // The gate reads the database for /release, not for /pair (which no route has yet).
  // Both on one HTTP/2 connection: the first stream is reset, the second answered.
  Ran r = run("curl -sk --http2 --max-time 20 -H 'tarnivel-code: 0.1.0' -w ' %{http_code}\\n' " + base +
              "/release " + base + "/pair 2>/dev/null");
  EXPECT_EQ(r.out, " 000\n" R"({"code":"unknown","params":{},"column":null} 404)" "\n");
  Ran one = run("curl -sk --http1.1 --max-time 20 -H 'tarnivel-code: 0.1.0' -w '%{http_code}' -o /dev/null " + base +
                "/release");
  EXPECT_EQ(one.out, "000");
}

TEST_F(HttpsServer, Http2ByPrefaceWithoutAlpn) {
  Answer a = curl(std::string("--no-alpn --http2-prior-knowledge ") + kCode, "/status");
  EXPECT_EQ(a.version, "2");
  EXPECT_EQ(a.body, R"({"code":"0.1.0","enrolled":false})");
  Answer b = curl(std::string("--no-alpn --http1.1 ") + kCode, "/status");
  EXPECT_EQ(b.version, "1.1");
  EXPECT_EQ(b.body, a.body);
}

TEST_F(HttpsServer, NghttpAndManyStreams) {
  if (!have("nghttp") || !have("h2load")) GTEST_SKIP() << "nghttp2-client is not installed";
  Ran n = run("timeout 20 nghttp -H 'tarnivel-code: 0.1.0' " + url("/status") + " " + url("/release"));
  EXPECT_EQ(n.status, 0);
  EXPECT_NE(n.out.find(R"({"code":"0.1.0","enrolled":false})"), std::string::npos) << n.out;
  EXPECT_NE(n.out.find(R"({"code":"enrol","params":{},"column":null})"), std::string::npos) << n.out;
  Ran load = run("timeout 60 h2load -n 400 -c 4 -m 20 -H 'tarnivel-code: 0.1.0' " + url("/status") + " 2>&1");
  EXPECT_NE(load.out.find("400 succeeded, 0 failed, 0 errored"), std::string::npos) << load.out;
  EXPECT_NE(load.out.find("status codes: 400 2xx"), std::string::npos) << load.out;
  Ran load1 = run("timeout 60 h2load --h1 -n 200 -c 4 -H 'tarnivel-code: 0.1.0' " + url("/status") + " 2>&1");
  EXPECT_NE(load1.out.find("200 succeeded, 0 failed, 0 errored"), std::string::npos) << load1.out;
}

// Answers that other threads hand over arrive whole over both protocols, and over HTTP/2
// beside immediate ones on streams side by side, also when the client's windows are
// small: one larger than them goes out only as the client opens them again.
TEST_F(HttpsServer, AwaitedAnswersArriveWhole) {
  if (!have("h2load")) GTEST_SKIP() << "nghttp2-client is not installed";
  state_->set_enrolled(true);
  for (std::uint64_t n : {0ull, 100000ull}) {
    SCOPED_TRACE(n);
    for (auto* fn : {&HttpsServer::h1, &HttpsServer::h2}) {
      Answer a = fn(kCode, "/probe/later/" + std::to_string(n));
      EXPECT_EQ(a.code, "200");
      EXPECT_TRUE(a.body == bytes_of(n));
    }
  }
  const std::string uris = *dir_ + "/later-uris";
  {
    std::ofstream out(uris);
    for (const char* path : {"/probe/later/10", "/status", "/probe/later/100000", "/probe/bytes/100000", "/probe/later/0"})
      out << url(path) << "\n";
  }
  for (const char* streams : {"1", "10"}) {
    SCOPED_TRACE(streams);
    Ran load = run(std::string("timeout 60 h2load -n 300 -c 2 -m ") + streams +
                   " -w 16 -W 16 -H 'tarnivel-code: 0.1.0' -i " + uris + " 2>&1");
    EXPECT_NE(load.out.find("300 succeeded, 0 failed, 0 errored"), std::string::npos) << load.out;
    EXPECT_NE(load.out.find("status codes: 300 2xx"), std::string::npos) << load.out;
  }
}

TEST_F(HttpsServer, TlsVersionsAndAlpn) {
  if (!have("openssl")) GTEST_SKIP() << "openssl is not installed";
  std::string old = openssl("-tls1_2");
  EXPECT_EQ(old.find("BEGIN CERTIFICATE"), std::string::npos) << old;
  EXPECT_EQ(old.find("New, TLSv1.2"), std::string::npos) << old;

  std::string h2 = openssl("-tls1_3 -alpn h2");
  EXPECT_NE(h2.find("New, TLSv1.3"), std::string::npos) << h2;
  EXPECT_NE(h2.find("ALPN protocol: h2"), std::string::npos) << h2;
  // The server's preference decides.
  EXPECT_NE(openssl("-alpn http/1.1,h2").find("ALPN protocol: h2"), std::string::npos);
  EXPECT_NE(openssl("-alpn http/1.1").find("ALPN protocol: http/1.1"), std::string::npos);
  std::string none = openssl("-alpn spdy/3");
  EXPECT_EQ(none.find("New, TLSv1.3"), std::string::npos) << none;

  // A validation handshake is completed and then closed without HTTP.
  std::string acme = openssl("-alpn acme-tls/1 -ign_eof", "GET /status HTTP/1.1\\r\\nhost: x\\r\\ntarnivel-code: 0.1.0\\r\\n\\r\\n");
  EXPECT_NE(acme.find("ALPN protocol: acme-tls/1"), std::string::npos) << acme;
  EXPECT_EQ(acme.find("HTTP/1.1"), std::string::npos) << acme;
  // The same request on a connection that agreed http/1.1 is answered.
  std::string plain = openssl("-alpn http/1.1 -ign_eof",
                              "GET /status HTTP/1.1\\r\\nhost: x\\r\\nconnection: close\\r\\ntarnivel-code: 0.1.0\\r\\n\\r\\n");
  EXPECT_NE(plain.find("HTTP/1.1 200 OK"), std::string::npos) << plain;
}

TEST_F(HttpsServer, PresentsTheCertificateOfTheTlsDirectory) {
  if (!have("openssl")) GTEST_SKIP() << "openssl is not installed";
  std::string shown = run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                          " -servername anything.example 2>/dev/null | openssl x509 -outform PEM")
                          .out;
  EXPECT_EQ(shown, slurp(*dir_ + "/tls/cert.pem"));
  std::string facts = run("openssl x509 -noout -subject -issuer -enddate -in " + *dir_ + "/tls/cert.pem").out;
  EXPECT_EQ(facts, "subject=CN = Tarnivel\nissuer=CN = Tarnivel\nnotAfter=Dec 31 00:00:00 2099 GMT\n");
  struct stat st;
  ASSERT_EQ(::stat((*dir_ + "/tls/key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HttpsServer, PlainHttpGetsNoAnswer) {
  Ran r = run("curl -s --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port_) +
              "/status");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "000");
}

TEST_F(HttpsServer, SilentConnectionHoldsUpNobody) {
  int fds[8];
  for (int& fd : fds) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  EXPECT_EQ(h2(kCode, "/status").code, "200");
  EXPECT_EQ(h1(kCode, "/status").code, "200");
  for (int fd : fds) ::close(fd);
}

TEST_F(HttpsServer, PortInUse) {
  ServeOptions options;
  options.dir = *dir_;
  options.address = "127.0.0.1";
  options.port = port_;
  auto second = start_listener(*runtime_, options, *service_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "port " + std::to_string(port_) + ": Address already in use");
}

TEST_F(HttpsServer, TheDomainGetsTheIssuedCertificate) {
  if (!have("openssl")) GTEST_SKIP() << "openssl is not installed";
  ServeOptions options;
  options.dir = *dir_;
  options.address = "127.0.0.1";
  options.port = 0;
  options.domain = "example.test";
  std::shared_ptr<Certs> started;
  options.start_acme = [&](std::shared_ptr<Certs> certs) { started = certs; };
  auto listener = start_listener(*runtime_, options, *service_);
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_EQ(started, (*listener)->certs());
  std::string port = std::to_string((*listener)->port());
  auto presented = [&](const std::string& name) {
    return run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + port + " -servername " + name +
               " 2>/dev/null | openssl x509 -outform PEM 2>/dev/null")
        .out;
  };
  std::string own = slurp(*dir_ + "/tls/cert.pem");
  EXPECT_EQ(presented("other.test"), own);
  EXPECT_EQ(presented("EXAMPLE.test"), "");  // nothing issued yet: the handshake fails

  std::string other_dir = make_test_dir("issued");
  ASSERT_TRUE(make_self_signed_certificate(other_dir, true));
  std::string issued_pem = slurp(other_dir + "/tls/cert.pem");
  auto issued = certified_key_from_pem(issued_pem, slurp(other_dir + "/tls/key.pem"));
  ASSERT_TRUE(issued) << issued.error();
  set_issued_certificate(*started, *issued);
  EXPECT_EQ(presented("EXAMPLE.test"), issued_pem);
  EXPECT_EQ(presented("example.test."), own);
}

}  // namespace
}  // namespace tarnivel
