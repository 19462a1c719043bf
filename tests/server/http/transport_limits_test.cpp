// The transport's bounds (transport_limits.h) against hostile callers: many HTTP/2
// streams announcing or sending big bodies they never finish, on several connections at
// once; the body limits of the routes that take no session; connections that never
// complete a request head; and a table of attacks on a listener with small bounds, each
// ended within its bound while a legitimate client from another address is answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <span>
#include <future>
#include <thread>

#include "platform/test_dir.h"
#include "server/administrations/administration_test_support.h"
#include "server/http/connection_internal.h"
#include "server/http/hostile_client.h"
#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/http/memory_stream.h"
#include "server/http/tls_setup.h"
#include "server/startup/route_table.h"
#include "crypto/password_hash.h"
#include "release/release_fixture.h"
#include "server/state/account_rows.h"
#include "server/state/server_rows.h"
#include "types/value.h"

namespace tarnivel::transport_limits_test {
namespace {

// ---- HTTP/2 frames as a client writes them ------------------------------------------------

using hostile::hpack_field;
using hostile::http2_frame;

constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4;
constexpr std::uint8_t kEndStream = 1, kEndHeaders = 4;
constexpr std::uint32_t kRefusedStream = 7;

std::string post_head(std::uint32_t stream, std::string_view path, std::optional<std::uint64_t> length) {
  std::string block = hpack_field(":method", "POST") + hpack_field(":scheme", "https") + hpack_field(":path", path) +
                      hpack_field(":authority", "x") + hpack_field("tarnivel-code", "0.1.0");
  if (length) block += hpack_field("content-length", std::to_string(*length));
  return http2_frame(kHeaders, kEndHeaders, stream, block);
}

struct ServerFrames {
  int responses = 0;  // HEADERS frames: answers begun
  int refused = 0;    // RST_STREAM with REFUSED_STREAM
};

ServerFrames frames_of(std::string_view out) {
  ServerFrames seen;
  while (out.size() >= 9) {
    const std::size_t n = (static_cast<std::uint8_t>(out[0]) << 16) | (static_cast<std::uint8_t>(out[1]) << 8) |
                          static_cast<std::uint8_t>(out[2]);
    const auto type = static_cast<std::uint8_t>(out[3]);
    if (out.size() < 9 + n) break;
    if (type == kHeaders) ++seen.responses;
    if (type == kRstStream && n == 4 && static_cast<std::uint8_t>(out[12]) == kRefusedStream) ++seen.refused;
    out.remove_prefix(9 + n);
  }
  return seen;
}

TEST(SessionlessBodies, ManyHttp2StreamsOfBigBodiesNeverGrowTheHeldBytesPastTheShares) {
  Runtime runtime(RuntimeOptions{2, 8});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  auto router = std::make_shared<Router>();
  router->add(
      "POST", "/pair", [](RouteRequest& r) { return HttpResponse::text(200, std::to_string(r.http.body.size())); },
      RouteOptions{kGeneralBodyLimit, RunOn::Blocking});
  auto service = std::make_shared<const ApiService>(state, router);
  // A server share of three connections' shares, so that four connections meet it.
  TransportLimits limits;
  const std::uint64_t server_limit = 3 * limits.sessionless_per_connection;
  limits.sessionless_per_server = server_limit;
  auto shares = std::make_shared<const TransportShares>(limits);
  const std::shared_ptr<BodyShares>& server_share = shares->sessionless;

  // Each connection: 50 streams announcing 1,000,000 bytes and sending 16 KiB of them,
  // and 50 streams announcing nothing and sending 16 KiB; none ever ends.
  const std::string piece(16 * 1024, 'p');
  std::string client = http2_frame(kSettings, 0, 0, "");
  for (std::uint32_t k = 0; k < 100; ++k) {
    const std::uint32_t id = 2 * k + 1;
    client += post_head(id, "/pair", k < 50 ? std::optional<std::uint64_t>(1'000'000) : std::nullopt);
    client += http2_frame(kData, 0, id, piece);
  }
  const std::uint64_t unbounded = 4 * 100 * piece.size();

  constexpr int kConnections = 4;
  std::vector<std::shared_ptr<MemoryStream>> streams;
  std::vector<std::future<void>> gone;
  for (int c = 0; c < kConnections; ++c) {
    auto strand = asio::make_strand(runtime.impl().io);
    auto ended = std::make_shared<std::promise<void>>();
    gone.push_back(ended->get_future());
    std::shared_ptr<MemoryStream> stream(new MemoryStream(strand, client, {4096}, true), [ended](MemoryStream* s) {
      delete s;
      ended->set_value();
    });
    streams.push_back(stream);
    ConnectionContext ctx{service, &runtime.impl(), Peer{"127.0.0.1"}, shares,
                          std::chrono::steady_clock::now() + limits.head_time, nullptr};
    asio::co_spawn(strand, serve_http2(stream, std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), std::move(ctx)),
                   asio::detached);
  }
  // Every byte sent and taken in, while the clients keep their connections open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto all_read = [&] {
    for (auto& s : streams) {
      std::promise<bool> drained;
      asio::post(s->get_executor(), [&] { drained.set_value(s->drained()); });
      if (!drained.get_future().get()) return false;
    }
    return true;
  };
  while (!all_read() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto seen_on = [](const std::shared_ptr<MemoryStream>& s) {
    std::promise<std::string> out;
    asio::post(s->get_executor(), [&] { out.set_value(s->output()); });
    return frames_of(out.get_future().get());
  };
  // Then every answer and refusal written: each connection's 100 streams are answered
  // (413) or refused, but for the four its share holds.
  auto all_told = [&] {
    for (auto& s : streams) {
      const ServerFrames seen = seen_on(s);
      if (seen.responses + seen.refused < 96) return false;
    }
    return true;
  };
  while (!all_told() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  EXPECT_LE(server_share->peak(), server_limit);
  EXPECT_LE(server_share->used(), server_limit);
  EXPECT_GT(server_share->used(), 0u);  // what fits is held, not refused
  EXPECT_LT(server_share->peak() * 20, unbounded);
  int responses = 0, refused = 0;
  for (auto& s : streams) {
    const ServerFrames seen = seen_on(s);
    // The announced bodies are refused at their heads (413), the others that do not fit
    // with REFUSED_STREAM; a connection holds at most its share: four streams of 16 KiB.
    EXPECT_EQ(seen.responses, 50);
    EXPECT_GE(seen.refused, 46);
    responses += seen.responses;
    refused += seen.refused;
  }
  EXPECT_EQ(responses, 4 * 50);
  // At most twelve streams fit the server's share; the others are refused.
  EXPECT_GE(refused, 4 * 50 - static_cast<int>(server_limit / piece.size()));

  // When the clients go, every held byte is given back.
  for (auto& s : streams) asio::post(s->get_executor(), [s] { s->finish(); });
  streams.clear();
  for (auto& g : gone) ASSERT_EQ(g.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(server_share->used(), 0u);
}

// ---- the routes that take no session ---------------------------------------------------------

TEST(SessionlessRoutes, EachReadsNoMoreThanItsLargestValidRequest) {
  administration_test::Server server;
  server.account("admin@example.nl", true);
  https_test::LiveServer live(server.state);
  struct Case {
    std::string path;
    std::size_t limit;
  };
  const Case cases[] = {{"/pair", kPairBodyLimit},
                        {"/enrol", kCredentialBodyLimit},
                        {"/accept", kCredentialBodyLimit},
                        {"/session", kCredentialBodyLimit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (auto protocol : {https_test::Protocol::Http1, https_test::Protocol::Http2}) {
      // A JSON object that is just too long, and one that just fits.
      auto body = [](std::size_t n) { return R"({"x":")" + std::string(n - 8, 'a') + R"("})"; };
      https_test::Reply over = https_test::post(live.port(), c.path, body(c.limit + 1), std::nullopt, protocol);
      EXPECT_EQ(over.status, 413);
      EXPECT_EQ(over.body, R"({"code":"size","params":{"limit":)" + std::to_string(c.limit) + R"(},"column":null})");
      https_test::Reply within = https_test::post(live.port(), c.path, body(c.limit), std::nullopt, protocol);
      EXPECT_NE(within.status, 413) << within.body;
      EXPECT_NE(within.status, 0);
    }
  }
}

// ---- the host of an HTTP/1.1 request ----------------------------------------------------------

// Serves the bytes as one HTTP/1.1 connection in process; what the server wrote back.
// `routes` adds the router's routes (by default GET /status answers "ok").
std::string served_http1(const std::string& input, const std::function<void(Router&, Runtime&)>& routes = {}) {
  Runtime runtime(RuntimeOptions{1, 2});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  auto router = std::make_shared<Router>();
  if (routes) {
    routes(*router, runtime);
  } else {
    router->add("GET", "/status", [](RouteRequest&) { return HttpResponse::text(200, "ok"); });
  }
  auto service = std::make_shared<const ApiService>(state, router);
  const TransportLimits limits;
  auto shares = std::make_shared<const TransportShares>(limits);
  auto strand = asio::make_strand(runtime.impl().io);
  auto stream = std::make_shared<MemoryStream>(strand, input);
  ConnectionContext ctx{service, &runtime.impl(), Peer{"127.0.0.1"}, shares,
                        std::chrono::steady_clock::now() + limits.head_time, nullptr};
  std::promise<void> done;
  asio::co_spawn(strand, serve_http1(stream, std::string(), std::move(ctx)), [&done](std::exception_ptr) { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return stream->output();
}

TEST(Http1Host, ARequestWithoutExactlyOneHostIsRefused) {
  struct Case {
    const char* what;
    std::string head;
    std::string status;
  };
  const std::string code = "tarnivel-code: 0.1.0\r\n";
  const Case cases[] = {
      {"one host", "GET /status HTTP/1.1\r\nhost: x\r\n" + code, "HTTP/1.1 200"},
      {"no host", "GET /status HTTP/1.1\r\n" + code, "HTTP/1.1 400"},
      {"two hosts", "GET /status HTTP/1.1\r\nhost: x\r\nHost: y\r\n" + code, "HTTP/1.1 400"},
      {"no host in HTTP/1.0", "GET /status HTTP/1.0\r\n" + code, "HTTP/1.0 200"},
      {"two hosts in HTTP/1.0", "GET /status HTTP/1.0\r\nhost: x\r\nhost: x\r\n" + code, "HTTP/1.0 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = served_http1(c.head + "\r\n");
    EXPECT_EQ(out.substr(0, c.status.size()), c.status) << out;
    if (c.status.ends_with("400")) {
      EXPECT_NE(out.find(R"({"code":"invalid","params":{"why":"exactly one host header"},"column":null})"),
                std::string::npos)
          << out;
    }
  }
}

// What a route reads of a request is what was sent: the method and target, each field by
// its name in lower case with no space or tab at either end of its value, and the body
// whether its length is given or it comes in chunks.
TEST(Http1Requests, RoutesReadTheHeadAndBodyAsSent) {
  auto routes = [](Router& router, Runtime&) {
    router.add("POST", "/echo", [](RouteRequest& r) {
      const std::string* note = r.http.header("x-note");
      return HttpResponse::text(200, r.http.method + " " + r.http.target + " [" + (note ? *note : "none") + "] " +
                                         std::to_string(r.http.headers.size()) + " " + r.http.body);
    });
  };
  const std::string head = "POST /echo?a=1 HTTP/1.1\r\nhost: x\r\ntarnivel-code: 0.1.0\r\nconnection: close\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string body;  // the answer's
  };
  const Case cases[] = {
      {"a length", head + "content-length: 5\r\n\r\nhello", "POST /echo?a=1 [none] 4 hello"},
      {"no body", head + "\r\n", "POST /echo?a=1 [none] 3 "},
      {"spaces and tabs about a value", head + "X-Note: \t two  words \t\r\ncontent-length: 2\r\n\r\nok",
       "POST /echo?a=1 [two  words] 5 ok"},
      {"an empty value", head + "x-note:   \r\n\r\n", "POST /echo?a=1 [] 4 "},
      {"chunks", head + "transfer-encoding: chunked\r\n\r\n3\r\nabc\r\n4;x=y\r\ndefg\r\n0\r\n\r\n",
       "POST /echo?a=1 [none] 4 abcdefg"},
      {"chunks, the coding named in capitals", head + "Transfer-Encoding: CHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       "POST /echo?a=1 [none] 4 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = served_http1(c.request, routes);
    ASSERT_TRUE(out.starts_with("HTTP/1.1 200")) << out;
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.body);
  }
}

// A request whose body's end is in doubt is a framing error: were its body taken as
// absent or read to another end than the sender meant, the bytes after it would be read
// as a request of their own (request smuggling). Chunked must be the one transfer coding
// (no other is decoded), and an HTTP/1.0 request has none. The connection closes with
// nothing answered, and what follows the head is never read as a request.
TEST(Http1Requests, ATransferCodingOtherThanChunkedAloneClosesUnanswered) {
  std::atomic<int> smuggled = 0, echoed = 0;
  auto routes = [&](Router& router, Runtime&) {
    router.add("POST", "/echo", [&echoed](RouteRequest& r) {
      ++echoed;
      return HttpResponse::text(200, r.http.body);
    });
    router.add("GET", "/smuggled", [&smuggled](RouteRequest&) {
      ++smuggled;
      return HttpResponse::text(200, "smuggled");
    });
  };
  const std::string inner = "GET /smuggled HTTP/1.1\r\nhost: x\r\ntarnivel-code: 0.1.0\r\n\r\n";
  const std::string chunk = "2\r\nok\r\n0\r\n\r\n";
  auto post = [](std::string_view version, std::string_view fields) {
    return "POST /echo HTTP/" + std::string(version) + "\r\nhost: x\r\ntarnivel-code: 0.1.0\r\n" +
           std::string(fields) + "\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"a coding of its own", post("1.1", "transfer-encoding: gzip\r\n") + inner},
      {"a coding whose name holds chunked", post("1.1", "transfer-encoding: xchunked\r\n") + inner},
      {"identity", post("1.1", "transfer-encoding: identity\r\n") + inner},
      {"chunked twice", post("1.1", "transfer-encoding: chunked, chunked\r\n") + chunk + inner},
      {"chunked after another coding", post("1.1", "transfer-encoding: gzip, chunked\r\n") + chunk + inner},
      {"chunked before another coding", post("1.1", "transfer-encoding: chunked, gzip\r\n") + chunk + inner},
      {"the codings in two fields",
       post("1.1", "transfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n") + chunk + inner},
      {"chunked in HTTP/1.0", post("1.0", "transfer-encoding: chunked\r\n") + chunk + inner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(served_http1(c.request, routes), "");
  }
  EXPECT_EQ(echoed.load(), 0);
  EXPECT_EQ(smuggled.load(), 0);
}

// Pieces of a streamed answer, each delivered from the blocking pool.
class Pieces : public ResponseStream {
 public:
  Pieces(Runtime& runtime, std::vector<std::string> pieces) : runtime_(runtime), pieces_(std::move(pieces)) {}
  void next(Deliver deliver) override {
    std::optional<std::string> piece;
    if (at_ < pieces_.size()) piece = pieces_[at_++];
    runtime_.post_blocking([deliver = std::move(deliver), piece = std::move(piece)] { deliver(piece); });
  }

 private:
  Runtime& runtime_;
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

// Requests sent one after the other without waiting (pipelined) get their answers in
// order, each framed as its version and connection ask: a length, none for a 204, chunks
// for a stream over HTTP/1.1; the connection kept for HTTP/1.0 only when asked, closed
// after `connection: close` (in any of the request's connection fields, whose values make
// one list) and after a stream over HTTP/1.0, which its close ends.
TEST(Http1Answers, PipelinedAnswersAreFramedAsTheirRequestsAsk) {
  const std::string large(40000, 'x');  // past one TLS record: not joined to its head
  auto routes = [&large](Router& router, Runtime& runtime) {
    router.add("GET", "/text", [](RouteRequest&) { return HttpResponse::text(200, "ok"); });
    router.add("GET", "/nothing", [](RouteRequest&) { return HttpResponse::empty(204); });
    router.add("GET", "/large", [&large](RouteRequest&) { return HttpResponse::text(200, large); });
    router.add("GET", "/stream", [&runtime](RouteRequest&) {
      HttpResponse r = HttpResponse::text(200, "");
      r.stream = std::make_shared<Pieces>(runtime, std::vector<std::string>{"abc", "", "defgh"});
      return r;
    });
  };
  auto request = [](std::string_view path, std::string_view version, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/" + std::string(version) + "\r\nhost: x\r\ntarnivel-code: 0.1.0\r\n" +
           std::string(extra) + "\r\n";
  };
  const std::string text = "content-type: text/plain; charset=utf-8\r\n";
  struct Case {
    const char* what;
    std::string requests;
    std::string answers;  // the whole output: nothing after the last answer
  };
  const Case cases[] = {
      {"lengths, none for a 204, a large body, and the close asked for",
       request("/text", "1.1") + request("/nothing", "1.1") + request("/large", "1.1") +
           request("/text", "1.1", "connection: close\r\n") + request("/text", "1.1"),
       "HTTP/1.1 200 OK\r\n" + text + "Content-Length: 2\r\n\r\nok" + "HTTP/1.1 204 No Content\r\n\r\n" +
           "HTTP/1.1 200 OK\r\n" + text + "Content-Length: 40000\r\n\r\n" + large + "HTTP/1.1 200 OK\r\n" + text +
           "Connection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"a close in any of the connection fields",
       request("/text", "1.1", "connection: keep-alive\r\nconnection: close\r\n") + request("/text", "1.1"),
       "HTTP/1.1 200 OK\r\n" + text + "Connection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"HTTP/1.0 keeps its connection only when asked",
       request("/text", "1.0", "connection: keep-alive\r\n") + request("/text", "1.0") + request("/text", "1.1"),
       "HTTP/1.0 200 OK\r\n" + text + "Connection: keep-alive\r\nContent-Length: 2\r\n\r\nok" + "HTTP/1.0 200 OK\r\n" +
           text + "Content-Length: 2\r\n\r\nok"},
      {"a stream in chunks, then the next answer",
       request("/stream", "1.1") + request("/text", "1.1", "connection: close\r\n"),
       "HTTP/1.1 200 OK\r\n" + text + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n" +
           "HTTP/1.1 200 OK\r\n" + text + "Connection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"a stream over HTTP/1.0 ends with its connection",
       request("/stream", "1.0", "connection: keep-alive\r\n") + request("/text", "1.0"),
       "HTTP/1.0 200 OK\r\n" + text + "\r\nabcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(served_http1(c.requests, routes), c.answers);
  }
}

// ---- heads that never come ---------------------------------------------------------------------

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pieces two fifths of a second apart: an answer that takes longer than the head time.
class SlowPieces : public ResponseStream {
 public:
  explicit SlowPieces(Runtime& runtime) : runtime_(runtime) {}
  void next(Deliver deliver) override {
    std::optional<std::string> piece;
    if (sent_ < 6) piece = "piece " + std::to_string(++sent_) + "\n";
    runtime_.post_blocking([deliver = std::move(deliver), piece = std::move(piece)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      deliver(piece);
    });
  }

 private:
  Runtime& runtime_;
  int sent_ = 0;
};

// Opens a TLS connection, sends the bytes and waits up to ten seconds for the server to
// close it.
bool closed_after_sending(std::uint16_t port, const std::string& bytes) {
  const int fd = https_test::connect_loopback(port);
  if (fd < 0) return false;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // The server closes the socket without a close_notify: that reads as the end.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, fd);
  bool closed = false;
  if (SSL_connect(tls) == 1 && (bytes.empty() || SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) > 0)) {
    char buf[256];
    int n = 0;
    while ((n = SSL_read(tls, buf, sizeof buf)) > 0) {
      // An HTTP/2 server opens with its settings; nothing else comes.
    }
    const int error = SSL_get_error(tls, n);
    // The server's close: a clean close_notify or the socket's end, not the time-out.
    closed = n <= 0 && (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno != EAGAIN));
  }
  SSL_free(tls);
  SSL_CTX_free(context);
  ::close(fd);
  return closed;
}

TEST(HeadTime, ConnectionsWithoutACompleteHeadAreClosedAndAnswersBeingSentAreNot) {
  Runtime runtime(RuntimeOptions{2, 8});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  std::shared_ptr<Router> table = build_route_table(state);
  table->add("GET", "/slow", [&runtime](RouteRequest&) {
    HttpResponse r;
    r.stream = std::make_shared<SlowPieces>(runtime);
    return r;
  });
  TransportLimits limits;
  limits.head_time = std::chrono::seconds(1);
  auto listener = https_test::listen_in_test(runtime, "head-time", std::make_shared<const ApiService>(state, table), limits);
  ASSERT_NE(listener, nullptr);

  // A TCP connection that never starts its TLS handshake.
  {
    const int fd = https_test::connect_loopback(listener->port());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the server
    EXPECT_LT(seconds_since(start), 5.0);
    ::close(fd);
  }
  // After the handshake: nothing, a head begun and never ended, and the HTTP/2 preface
  // alone. Each client would wait ten seconds for an answer; the server closes first.
  for (const std::string& sent : {std::string(), std::string("GET /status HTTP/1.1\r\nhost: x\r\n"),
                                  std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")}) {
    SCOPED_TRACE(sent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_after_sending(listener->port(), sent));
    EXPECT_LT(seconds_since(start), 5.0);
  }
  // An HTTP/2 connection whose request was answered and that then sends nothing says
  // GOAWAY before it closes: a request that crossed the close was not taken.
  {
    hostile::Attack idle;
    idle.kind = hostile::Kind::Http2;
    idle.method = "GET";
    idle.path = "/status";
    idle.end_stream = true;
    hostile::Target target;
    target.port = listener->port();
    hostile::Crowd crowd(target, idle);
    EXPECT_TRUE(crowd.wait_closed(std::chrono::seconds(20)));
    const hostile::Tally tally = crowd.tally();
    EXPECT_EQ(tally.answers, 1u);
    EXPECT_EQ(tally.closed, 1u);
    EXPECT_EQ(tally.goaways, 1u);
  }
  // An answer that takes 2.4 seconds to send is sent whole, over both protocols.
  for (auto protocol : {https_test::Protocol::Http1, https_test::Protocol::Http2}) {
    https_test::Reply slow = https_test::get(listener->port(), "/slow", std::nullopt, protocol);
    EXPECT_EQ(slow.body, "piece 1\npiece 2\npiece 3\npiece 4\npiece 5\npiece 6\n");
  }
  listener.reset();
}


// A client that waits for each answer before it sends its next request, then sends two
// requests as two TLS records in one segment: the TLS library reads both records from the
// socket at once and hands out the first, so the second is answered from what it holds,
// with nothing more to come from the socket. (After the slow requests the server waits for
// the socket before it reads; a wait here would last until the client gives up.) Then a
// request in one record several times longer than what a wait for the socket reads at
// once, sent in pieces with pauses between them: each piece ends a wait, and the record is
// read whole across them. Over HTTP/1.1, and over HTTP/2 with a stream a request.
TEST(TlsRecords, HeldOrInPiecesAreReadWhole) {
  Runtime runtime(RuntimeOptions{1, 2});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  std::shared_ptr<Router> table = build_route_table(state);
  table->add("GET", "/hello", [](RouteRequest&) { return HttpResponse::text(200, "ok"); });
  auto listener = https_test::listen_in_test(runtime, "held-records", std::make_shared<const ApiService>(state, table));
  ASSERT_NE(listener, nullptr);

  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const int fd = https_test::connect_loopback(listener->port());
    ASSERT_GE(fd, 0);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    static const unsigned char h2[] = {2, 'h', '2'}, h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (http2) {
      SSL_CTX_set_alpn_protos(context, h2, sizeof h2);
    } else {
      SSL_CTX_set_alpn_protos(context, h1, sizeof h1);
    }
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, fd);
    ASSERT_EQ(SSL_connect(tls), 1);
    auto send = [&](const std::string& bytes) { return SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) > 0; };
    // The request of the n-th exchange (from 1), with a header of `pad` bytes.
    auto request = [&](std::uint32_t n, std::size_t pad = 0) {
      if (!http2)
        return "GET /hello HTTP/1.1\r\nhost: x\r\ntarnivel-code: 0.1.0\r\n" +
               (pad > 0 ? "x-pad: " + std::string(pad, 'p') + "\r\n" : std::string()) + "\r\n";
      std::string block = hpack_field(":method", "GET") + hpack_field(":scheme", "https") +
                          hpack_field(":path", "/hello") + hpack_field(":authority", "x") +
                          hpack_field("tarnivel-code", "0.1.0");
      if (pad > 0) block += hpack_field("x-pad", std::string(pad, 'p'));
      return http2_frame(kHeaders, kEndHeaders | kEndStream, 2 * n - 1, block);
    };
    // The records of `requests`, as the TLS library would send them, written to memory.
    auto records_of = [&](const std::vector<std::string>& requests) {
      BIO* memory = BIO_new(BIO_s_mem());
      SSL_set0_wbio(tls, memory);
      bool sent = true;
      for (const std::string& r : requests) sent = sent && send(r);
      char* bytes = nullptr;
      const long length = BIO_get_mem_data(memory, &bytes);
      std::string records = sent ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
      SSL_set0_wbio(tls, BIO_new_socket(fd, BIO_NOCLOSE));
      return records;
    };
    std::string received;
    // The answers begun in what came: HTTP/1.1 answers, HTTP/2 HEADERS frames.
    auto answers = [&] {
      if (http2) return static_cast<std::size_t>(frames_of(received).responses);
      std::size_t n = 0;
      for (std::size_t at = received.find("\r\n\r\nok"); at != std::string::npos; at = received.find("\r\n\r\nok", at + 1))
        ++n;
      return n;
    };
    // Reads until `total` answers in all have begun, or the read times out.
    auto answers_come = [&](std::size_t total) {
      char buf[4096];
      while (answers() < total) {
        const int n = SSL_read(tls, buf, sizeof buf);
        if (n <= 0) return false;
        received.append(buf, static_cast<std::size_t>(n));
      }
      return answers() == total;
    };
    if (http2) {
      ASSERT_TRUE(send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + http2_frame(kSettings, 0, 0, "")));
    }
    for (std::uint32_t i = 1; i <= 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(send(request(i)));
      ASSERT_TRUE(answers_come(i)) << received;
    }
    // Two records sent with one system call.
    const std::string two = records_of({request(5), request(6)});
    ASSERT_FALSE(two.empty());
    ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    EXPECT_TRUE(answers_come(6)) << received;
    // One record of about 6 KiB in pieces of 300 bytes.
    const std::string long_one = records_of({request(7, 6000)});
    ASSERT_GT(long_one.size(), 6000u);
    for (std::size_t at = 0; at < long_one.size(); at += 300) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::size_t piece = std::min<std::size_t>(300, long_one.size() - at);
      ASSERT_EQ(::send(fd, long_one.data() + at, piece, 0), static_cast<ssize_t>(piece));
    }
    EXPECT_TRUE(answers_come(7)) << received;

    SSL_free(tls);
    SSL_CTX_free(context);
    ::close(fd);
  }
  listener.reset();
}

// ---- attacks against small bounds, a legitimate client beside them --------------------------

using hostile::Attack;
using hostile::Kind;
using hostile::Tally;
using hostile::Target;

// Bounds small enough that every attack ends within seconds.
TransportLimits small_limits() {
  TransportLimits l;
  l.head_time = std::chrono::milliseconds(1000);
  l.body_gap = std::chrono::milliseconds(800);
  l.request_time = std::chrono::milliseconds(3000);
  l.sessionless_request_time = std::chrono::milliseconds(1500);
  l.send_stall = std::chrono::milliseconds(1000);
  l.sessionless_per_connection = 8 * 1024;
  l.sessionless_per_address = 32 * 1024;
  l.sessionless_per_server = 96 * 1024;
  l.sessionless_least = 2 * 1024;
  l.signed_in_per_session = 256 * 1024;
  l.signed_in_per_server = 512 * 1024;
  l.answer_bytes_per_connection = 256 * 1024;
  l.handlers_per_connection = 2;
  l.answer_bytes_per_server = 2 * 1024 * 1024;
  l.connections = 64;
  return l;
}

const std::uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::string kEmail = "owner@example.nl";
const std::string kPassword = "a long pass phrase";
const std::string kDevice = "7JQC2MXW4HRT9KPD";  // the secret of the owner's paired device
const std::string kSignIn =
    R"({"email":")" + kEmail + R"(","password":")" + kPassword + R"(","device":")" + kDevice + R"("})";

// The shipped release's server, its owner signed in with an administration of its own,
// served with small bounds.
struct Served {
  explicit Served(const TransportLimits& limits = small_limits())
      : server(boost::json::parse(release_test::product_release_text()).as_object()) {
    const std::uint64_t owner = administration_test::insert_row(
        *server.state->server, "account",
        {{"email", Value::Checked{kEmail}},
         {"password", Value::Password{hash_password_with_salt(kPassword, kSalt, Argon2Cost{8, 1, 1}).value()}},
         {"administrator", Value::Boolean{true}},
         {"active", Value::Boolean{true}}});
    administration_test::insert_row(*server.state->server, "device",
                                    {{"name", Value::Text{"phone"}},
                                     {"secret", token_digest(kDevice)},
                                     {"account", Value::Reference{owner}},
                                     {"paired", Value::Timestamp{now_micros()}},
                                     {"seen", Value::Timestamp{now_micros()}}});
    token = server.session(owner).substr(std::string("Bearer ").size());
    owner_id = owner;
    live = std::make_unique<https_test::LiveServer>(server.state, limits);
    legit = Target{live->port(), "127.0.0.1", "127.0.0.2"};
    const std::string made = R"({"name": "Shop", "owner": )" + std::to_string(owner) + R"(, "language": "nl"})";
    EXPECT_EQ(hostile::request(legit, "POST", "/administrations", made, token).status, 201);
  }

  Target from(const std::string& source) const { return Target{live->port(), "127.0.0.1", source}; }

  // Another session of the owner.
  std::string another_token() { return server.session(owner_id).substr(std::string("Bearer ").size()); }

  administration_test::Server server;
  std::string token;
  std::uint64_t owner_id = 0;
  std::unique_ptr<https_test::LiveServer> live;
  Target legit;
};

// What the legitimate client met while an attack went on.
struct Legit {
  int asked = 0, answered = 0;
  double slowest = 0;
  int sign_ins = 0, signed_in = 0;
  bool signed_in_during = false;  // the sign-in came while the attack held what it could
};

struct AttackCase {
  const char* what;
  std::vector<std::pair<std::string, Attack>> crowds;  // each from its own source address
  const char* bound;
  double ends_within;  // seconds from the start by which the server has ended it
  // The attack is over when every connection is closed by the server (else when every
  // stream or request is refused, reset or answered).
  bool ends_with_connections;
  // When set, the legitimate client signs in once, as soon as this holds of what the
  // server holds (the attack at its height), and reads with that session from then on.
  // Once, not on every turn: the sign-ins of one e-mail address are paced, and an attack
  // lasts longer on a slower machine.
  std::function<bool(const TransportUse&)> sign_in_when;
  std::function<void(const Tally&, const TransportUse&)> attackers_get;
};

Attack attack(Kind kind, int connections, int streams, std::string method, std::string path) {
  Attack a;
  a.kind = kind;
  a.connections = connections;
  a.streams = streams;
  a.method = std::move(method);
  a.path = std::move(path);
  return a;
}

bool over(const AttackCase& c, const std::vector<std::unique_ptr<hostile::Crowd>>& crowds) {
  for (std::size_t i = 0; i < crowds.size(); ++i) {
    const Tally t = crowds[i]->tally();
    const Attack& a = c.crowds[i].second;
    if (t.settled < static_cast<std::size_t>(a.connections)) return false;
    if (c.ends_with_connections ? t.open > 0
                                : t.refused + t.cancelled + t.refusals + t.answers <
                                      t.connected * static_cast<std::size_t>(a.streams))
      return false;
  }
  return true;
}

// Runs each attack while the legitimate client asks for /status and a row read (and
// signs in, when the case says so), then checks what each side got.
void run_attacks(Served& served, std::span<const AttackCase> cases) {
  for (const AttackCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<hostile::Crowd>> crowds;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [source, a] : c.crowds) crowds.push_back(std::make_unique<hostile::Crowd>(served.from(source), a));
    for (const auto& crowd : crowds) crowd->wait_started(std::chrono::seconds(5));
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Legit legit;
    std::string session = served.token;
    TransportUse most;  // the most seen at once while the attack went on
    bool ended = false;
    while (!ended && elapsed() < c.ends_within + 2) {
      if (c.sign_in_when && legit.sign_ins == 0) {
        while (!(legit.signed_in_during = c.sign_in_when(served.live->use())) && elapsed() < c.ends_within)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hostile::Timed t = hostile::request(served.legit, "POST", "/session", kSignIn);
        ++legit.sign_ins;
        if (t.status == 200) {
          ++legit.signed_in;
          session = std::string(boost::json::parse(t.body).at("token").as_string());
        }
      }
      for (const auto& [path, token] : {std::pair<std::string, std::optional<std::string>>{"/status", std::nullopt},
                                         {"/a/1/rows/relation", session}}) {
        hostile::Timed t = hostile::request(served.legit, "GET", path, {}, token);
        ++legit.asked;
        if (t.status == 200) ++legit.answered;
        legit.slowest = std::max(legit.slowest, t.seconds);
      }
      const TransportUse use = served.live->use();
      most.connections = std::max(most.connections, use.connections);
      most.signed_in_bytes = std::max(most.signed_in_bytes, use.signed_in_bytes);
      // (An attack on connections has also ended once the server holds none of them: a
      // few of the crowd's clients may not have noticed their close yet.)
      ended = (over(c, crowds) || (c.ends_with_connections && use.connections == 0)) && elapsed() > 0.5;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "not ended within " << c.ends_within + 2 << " s (" << c.bound << "); "
                       << served.live->use().connections << " connections open";
    // The server may hold none of the crowd's connections before each of its clients has
    // read its close; on a busy machine give them a moment before they are counted.
    for (int i = 0; ended && c.ends_with_connections && i < 200 && !over(c, crowds); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Tally tally;
    for (const auto& crowd : crowds) {
      const Tally t = crowd->tally();
      tally.connected += t.connected;
      tally.closed += t.closed;
      tally.answers += t.answers;
      tally.refusals += t.refusals;
      tally.refused += t.refused;
      tally.cancelled += t.cancelled;
      tally.data_bytes += t.data_bytes;
      tally.last_event = std::max(tally.last_event, t.last_event);
    }
    EXPECT_LE(tally.last_event, c.ends_within) << c.bound;
    TransportUse use = served.live->use();
    use.connections = most.connections;
    use.signed_in_peak = most.signed_in_bytes;
    c.attackers_get(tally, use);
    EXPECT_EQ(legit.answered, legit.asked);
    EXPECT_LT(legit.slowest, 1.0);
    if (c.sign_in_when) {
      // A slow machine may end the attack before it is seen holding all it could; the
      // sign-in then comes at the attack's end, and must still be served.
      if (!legit.signed_in_during) std::printf("%s: the attack was not seen at its height\n", c.what);
      EXPECT_EQ(legit.sign_ins, 1);
      EXPECT_EQ(legit.signed_in, 1);
    }
    crowds.clear();
    // Once the attackers are gone nothing of theirs is held.
    auto held = [&] {
      const TransportUse now = served.live->use();
      return now.sessionless_bytes + now.answer_bytes + now.signed_in_bytes;
    };
    for (int i = 0; i < 500 && held() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(served.live->use().sessionless_bytes, 0u);
    EXPECT_EQ(served.live->use().signed_in_bytes, 0u);
    EXPECT_EQ(served.live->use().answer_bytes, 0u);
  }
}


TEST(TransportBounds, EachAttackEndsWithinItsBoundAndOthersAreAnswered) {
  Served served;
  const TransportLimits limits = small_limits();
  // The size of the answer the signed-in attack asks for and never reads.
  const std::size_t release_bytes = hostile::request(served.legit, "GET", "/release", {}, served.token).body.size();
  ASSERT_GT(release_bytes, limits.answer_bytes_per_connection);

  Attack heads = attack(Kind::Http2, 12, 10, "POST", "/pair");
  heads.pad = 2000;
  Attack enrol2 = attack(Kind::Http2, 10, 4, "POST", "/enrol");
  enrol2.length = 4096;
  enrol2.sent = 1;
  Attack enrol1 = attack(Kind::Http1, 20, 1, "POST", "/enrol");
  enrol1.length = 4096;
  enrol1.sent = 1;
  Attack unread = attack(Kind::Http2, 2, 6, "GET", "/release");
  unread.token = served.token;
  unread.end_stream = true;
  unread.zero_window = true;
  Attack trickle = attack(Kind::Http1, 10, 1, "POST", "/session");
  trickle.length = 1000;
  trickle.sent = 1;
  trickle.trickle = std::chrono::milliseconds(200);
  Attack signed_trickle = attack(Kind::Http1, 5, 1, "POST", "/a/1/rows/relation");
  signed_trickle.token = served.token;
  signed_trickle.length = 1000;
  signed_trickle.sent = 1;
  signed_trickle.trickle = std::chrono::milliseconds(300);
  Attack stopped1 = signed_trickle;
  stopped1.sent = 10;
  stopped1.trickle = std::chrono::milliseconds(0);
  Attack stopped2 = attack(Kind::Http2, 2, 3, "POST", "/a/1/rows/relation");
  stopped2.token = served.token;
  stopped2.length = 1000;
  stopped2.sent = 10;
  Attack idle = attack(Kind::IdleTcp, 150, 1, "", "");
  Attack unfinished = attack(Kind::Http2, 5, 1, "POST", "/pair");
  unfinished.head_unfinished = true;

  std::vector<std::pair<std::string, Attack>> many_addresses;
  // Bodies whose head and body take exactly 4 KiB, so that eight fill an address's share
  // and three addresses the server's, leaving no room for a sign-in.
  Attack enrol_few = enrol1;
  enrol_few.connections = 8;
  HttpRequest enrol_head;
  enrol_head.method = "POST";
  enrol_head.target = "/enrol";
  enrol_head.headers = {{"host", "x"}, {"tarnivel-code", "0.1.0"}, {"content-length", "4096"}};
  enrol_few.length = 4096 - head_bytes(enrol_head);
  for (int k = 3; k <= 8; ++k) many_addresses.emplace_back("127.0.0." + std::to_string(k), enrol_few);

  const AttackCase cases[] = {
      {"HTTP/2 streams that never end, without a session",
       {{"127.0.0.1", heads}},
       "heads within the connection's and the address's shares; the rest reset at the sessionless request time",
       4.0,
       false,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_GE(t.refused, 120u - limits.sessionless_per_address / 2000);
         EXPECT_GT(t.cancelled, 0u);
         EXPECT_EQ(t.answers, 0u);
         EXPECT_LE(use.sessionless_peak, limits.sessionless_per_address);
       }},
      {"the sessionless shares held from one address over HTTP/2; a sign-in from another",
       {{"127.0.0.1", enrol2}},
       "one address holds at most its share",
       4.0,
       false,
       // The address's share full but for a request's room.
       [&](const TransportUse& use) { return use.sessionless_bytes + 8 * 1024 > limits.sessionless_per_address; },
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_GE(t.refused, 40u - limits.sessionless_per_address / 4096);
         EXPECT_GT(t.cancelled, 0u);
         EXPECT_LE(use.sessionless_peak, limits.sessionless_per_address + 20 * 1024);  // the sign-ins
       }},
      {"the sessionless shares held from one address over HTTP/1.1; a sign-in from another",
       {{"127.0.0.1", enrol1}},
       "one address holds at most its share; a sessionless body complete within its time",
       4.0,
       true,
       [&](const TransportUse& use) { return use.sessionless_bytes + 8 * 1024 > limits.sessionless_per_address; },
       [&](const Tally& t, const TransportUse&) {
         EXPECT_GE(t.refusals, 20u - limits.sessionless_per_address / 4096);
         EXPECT_EQ(t.closed, 20u);
       }},
      {"the server's sessionless share held from many addresses; a sign-in from another",
       many_addresses,
       "an address holding less takes the place of the one holding most",
       4.0,
       true,
       [&](const TransportUse& use) { return use.sessionless_bytes == limits.sessionless_per_server; },
       [&](const Tally&, const TransportUse& use) {
         // Never past the share. That the attack filled it is what the sign-in waits for
         // (a slow machine may end the attack's first connections before its last come).
         EXPECT_LE(use.sessionless_peak, limits.sessionless_per_server);
       }},
      {"answers never read, signed in",
       {{"127.0.0.1", unread}},
       "a connection on which no answer moves for the send stall time is closed",
       4.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_EQ(t.data_bytes, 0u);
         EXPECT_EQ(t.closed, 2u);
         EXPECT_LE(use.answer_peak, limits.answer_bytes_per_server + limits.handlers_per_connection * release_bytes);
       }},
      {"slow HTTP/1.1 bodies without a session",
       {{"127.0.0.1", trickle}},
       "the sessionless request time",
       4.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse&) {
         EXPECT_EQ(t.closed, 10u);
         EXPECT_GE(t.last_event, 1.4);  // each byte came within the read gap
       }},
      {"slow HTTP/1.1 bodies, signed in",
       {{"127.0.0.1", signed_trickle}},
       "the request time",
       5.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse&) {
         EXPECT_EQ(t.closed, 5u);
         EXPECT_GE(t.last_event, 2.9);
       }},
      {"an HTTP/1.1 body that stops, signed in",
       {{"127.0.0.1", stopped1}},
       "the read gap",
       2.5,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse&) { EXPECT_EQ(t.answers, 0u); }},
      {"HTTP/2 bodies that stop, signed in",
       {{"127.0.0.1", stopped2}},
       "the read gap",
       2.5,
       false,
       nullptr,
       [&](const Tally& t, const TransportUse&) { EXPECT_EQ(t.cancelled, 6u); }},
      {"HTTP/2 heads that never end",
       {{"127.0.0.1", unfinished}},
       "the request's read gap, then the head time",
       3.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse&) {
         EXPECT_EQ(t.cancelled, 5u);
         EXPECT_EQ(t.closed, 5u);
         EXPECT_EQ(t.answers, 0u);
       }},
      {"idle connections past the cap",
       {{"127.0.0.1", idle}},
       "at most the cap open; the longest idle makes room; the head time closes the rest",
       4.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_EQ(t.closed, 150u);
         EXPECT_LE(use.connections, limits.connections);
       }},
  };

  run_attacks(served, cases);
}

// The connections of the listener below: a cap that four addresses of sessionless
// requests waiting for their bodies could fill, and a smaller limit per address.
TransportLimits crowded_limits() {
  TransportLimits l = small_limits();
  l.connections = 32;
  l.connections_per_address = 20;
  return l;
}

TEST(TransportBounds, BusyConnectionsAddressesAndSignedInBodiesEndWithinTheirBounds) {
  const TransportLimits limits = crowded_limits();
  Served served(limits);
  // An account with no access to the owner's administration.
  const std::uint64_t stranger = administration_test::insert_row(
      *served.server.state->server, "account",
      {{"email", Value::Checked{"stranger@example.nl"}},
       {"password", Value::Password{hash_password_with_salt(kPassword, kSalt, Argon2Cost{8, 1, 1}).value()}},
       {"administrator", Value::Boolean{false}},
       {"active", Value::Boolean{true}}});
  const std::string stranger_token = served.server.session(stranger).substr(std::string("Bearer ").size());
  ASSERT_NE(stranger, 0u);

  // Sessionless requests that announce a small body and send none of it: each holds a
  // connection that is never idle.
  Attack waiting = attack(Kind::Http1, 12, 1, "POST", "/pair");
  waiting.length = 10;
  std::vector<std::pair<std::string, Attack>> busy;
  for (int k = 3; k <= 6; ++k) busy.emplace_back("127.0.0." + std::to_string(k), waiting);
  // The same from one address, more than its share holds at the least charge.
  Attack small_bodies = waiting;
  small_bodies.connections = 20;
  Attack idle = attack(Kind::IdleTcp, 60, 1, "", "");
  // Uploads that never end, signed in.
  Attack uploads2 = attack(Kind::Http2, 2, 6, "POST", "/a/1/attachments");
  uploads2.token = served.token;
  uploads2.length = 200 * 1024;
  uploads2.sent = 16 * 1024;
  Attack uploads1 = attack(Kind::Http1, 6, 1, "POST", "/a/1/attachments");
  uploads1.token = served.token;
  uploads1.length = 200 * 1024;
  uploads1.sent = 1000;
  std::vector<std::pair<std::string, Attack>> sessions;
  for (int k = 3; k <= 6; ++k) {
    Attack one = uploads2;
    one.connections = 1;
    one.streams = 2;
    one.token = served.another_token();
    sessions.emplace_back("127.0.0." + std::to_string(k), one);
  }
  Attack strangers = uploads1;
  strangers.token = stranger_token;
  strangers.connections = 5;
  const std::uint64_t upload_bytes = 200 * 1024;

  const AttackCase cases[] = {
      {"sessionless bodies that never come, from four addresses, past the connection cap",
       busy,
       "at the cap a connection whose sessionless request waits for its body makes room",
       6.0,
       true,
       [&](const TransportUse& use) { return use.connections >= limits.connections; },
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_GE(t.closed, 36u);
         EXPECT_LE(use.connections, limits.connections);
       }},
      {"small sessionless bodies that never come, from one address",
       {{"127.0.0.7", small_bodies}},
       "each sessionless request holds at least the least charge of its address's share",
       3.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse&) {
         EXPECT_GE(t.refusals, 20u - limits.sessionless_per_address / limits.sessionless_least);
       }},
      {"idle connections from one address",
       {{"127.0.0.8", idle}},
       "the connections of one address",
       3.0,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_EQ(t.closed, 60u);
         EXPECT_LE(use.connections, limits.connections_per_address + 2);  // the legitimate client's
       }},
      {"HTTP/2 uploads that never end, signed in",
       {{"127.0.0.3", uploads2}},
       "the session's share of signed-in bodies",
       2.5,
       false,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_GE(t.refused, 12u - limits.signed_in_per_session / upload_bytes);
         EXPECT_GT(use.signed_in_peak, 0u);
         EXPECT_LE(use.signed_in_peak, limits.signed_in_per_session);
       }},
      {"HTTP/1.1 uploads that never end, signed in",
       {{"127.0.0.3", uploads1}},
       "the session's share of signed-in bodies",
       2.5,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_GE(t.refusals, 6u - limits.signed_in_per_session / upload_bytes);
         EXPECT_LE(use.signed_in_peak, limits.signed_in_per_session);
       }},
      {"HTTP/2 uploads that never end from four sessions",
       sessions,
       "the server's share of signed-in bodies",
       2.5,
       false,
       nullptr,
       [&](const Tally&, const TransportUse& use) {
         EXPECT_LE(use.signed_in_peak, limits.signed_in_per_server);
       }},
      {"uploads to an administration the caller has no access to",
       {{"127.0.0.3", strangers}},
       "access is checked on the head: the body is never read (the connection closes a second after the answer)",
       1.5,
       true,
       nullptr,
       [&](const Tally& t, const TransportUse& use) {
         EXPECT_EQ(t.refusals, 5u);
         EXPECT_EQ(use.signed_in_peak, 0u);
       }},
  };
  run_attacks(served, cases);
}

TEST(TransportBounds, ABodyThatGivesAKeyTwiceIsRefusedWithWhereItStands) {
  Served served;
  hostile::Timed t = hostile::request(served.legit, "POST", "/a/1/rows/relation",
                                      R"({"row":{"name":"a","name":"b"}})", served.token);
  EXPECT_EQ(t.status, 400);
  EXPECT_EQ(t.body, R"({"code":"invalid","params":{"why":"duplicate key `name` at line 1 column 25"},"column":null})");
  EXPECT_EQ(hostile::request(served.legit, "GET", "/a/1/rows/relation", {}, served.token).body.find("\"name\""),
            std::string::npos);
}

}  // namespace
}  // namespace tarnivel::transport_limits_test
