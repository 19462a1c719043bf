// The transport's bounds (transport_limits.h) against callers who have no session: many
// HTTP/2 streams announcing or sending big bodies they never finish, on several
// connections at once; the body limits of the routes that take no session; and
// connections that never complete a request head.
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

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/test_dir.h"
#include "server/administrations/administration_test_support.h"
#include "server/http/connection_internal.h"
#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/http/memory_stream.h"
#include "server/http/tls_setup.h"
#include "server/startup/route_table.h"

namespace tarnivel::transport_limits_test {
namespace {

// ---- HTTP/2 frames as a client writes them ------------------------------------------------

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((stream >> shift) & 0xff);
  out += payload;
  return out;
}

// An HPACK literal field without indexing; names and values shorter than 127 bytes.
std::string field(std::string_view name, std::string_view value) {
  std::string out(1, '\0');
  out += static_cast<char>(name.size());
  out += name;
  out += static_cast<char>(value.size());
  out += value;
  return out;
}

constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4;
constexpr std::uint8_t kEndStream = 1, kEndHeaders = 4;
constexpr std::uint32_t kRefusedStream = 7;

std::string post_head(std::uint32_t stream, std::string_view path, std::optional<std::uint64_t> length) {
  std::string block = field(":method", "POST") + field(":scheme", "https") + field(":path", path) +
                      field(":authority", "x") + field("tarnivel-code", "0.1.0");
  if (length) block += field("content-length", std::to_string(*length));
  return frame(kHeaders, kEndHeaders, stream, block);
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
  const std::shared_ptr<SessionlessShares>& server_share = shares->sessionless;

  // Each connection: 50 streams announcing 1,000,000 bytes and sending 16 KiB of them,
  // and 50 streams announcing nothing and sending 16 KiB; none ever ends.
  const std::string piece(16 * 1024, 'p');
  std::string client = frame(kSettings, 0, 0, "");
  for (std::uint32_t k = 0; k < 100; ++k) {
    const std::uint32_t id = 2 * k + 1;
    client += post_head(id, "/pair", k < 50 ? std::optional<std::uint64_t>(1'000'000) : std::nullopt);
    client += frame(kData, 0, id, piece);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_LE(server_share->peak(), server_limit);
  EXPECT_LE(server_share->used(), server_limit);
  EXPECT_GT(server_share->used(), 0u);  // what fits is held, not refused
  EXPECT_LT(server_share->peak() * 20, unbounded);
  int responses = 0, refused = 0;
  for (auto& s : streams) {
    std::promise<std::string> out;
    asio::post(s->get_executor(), [&] { out.set_value(s->output()); });
    ServerFrames seen = frames_of(out.get_future().get().substr(0));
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
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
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
  const std::string dir = make_test_dir("head-time");
  ASSERT_TRUE(make_self_signed_certificate(dir, true));
  Runtime runtime(RuntimeOptions{2, 8});
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  std::shared_ptr<Router> table = build_route_table(state);
  table->add("GET", "/slow", [&runtime](RouteRequest&) {
    HttpResponse r;
    r.stream = std::make_shared<SlowPieces>(runtime);
    return r;
  });
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  options.limits.head_time = std::chrono::seconds(1);
  auto listener = start_listener(runtime, options, std::make_shared<const ApiService>(state, table));
  ASSERT_TRUE(listener) << listener.error();

  // A TCP connection that never starts its TLS handshake.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((*listener)->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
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
    EXPECT_TRUE(closed_after_sending((*listener)->port(), sent));
    EXPECT_LT(seconds_since(start), 5.0);
  }
  // An answer that takes 2.4 seconds to send is sent whole, over both protocols.
  for (auto protocol : {https_test::Protocol::Http1, https_test::Protocol::Http2}) {
    https_test::Reply slow = https_test::get((*listener)->port(), "/slow", std::nullopt, protocol);
    EXPECT_EQ(slow.body, "piece 1\npiece 2\npiece 3\npiece 4\npiece 5\npiece 6\n");
  }
  listener->reset();
}

}  // namespace
}  // namespace tarnivel::transport_limits_test
