/*
 * Sends one HTTPS request and turns the answer, or the failure, into a value. A handle is built
 * once from PEM roots and holds only the TLS context and the time limit. Each request then splits
 * its URL, resolves the host, connects, sets the expected server name, shakes hands, writes and
 * reads on a stream of its own. The name and the peer check must be set before the handshake,
 * which is where they take effect. Failures at any of these steps come back as text in the
 * `expected`.
 */
#include "server/acme/acme_ca_client.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <arpa/inet.h>

#include <utility>

#include "server/http/certs.h"

namespace tarnivel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kUserAgent = "tarnivel-server/0.1.0";
constexpr std::string_view kJoseJson = "application/jose+json";
// A certificate chain is a few kilobytes; a bigger answer is no answer of a CA.
constexpr std::uint64_t kBodyLimit = 4 * 1024 * 1024;

// A header value as the callers may use it: visible ASCII or tab only.
std::optional<std::string> plain_header(std::string_view value) {
  // One byte outside the range drops the whole value instead of trimming it: a value holding 0x0D
  // yields none. An empty value passes and yields an empty string, which is not the same as an
  // absent header.
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  return std::string(value);
}

// The buffer has the 16 bytes an IPv6 address needs; an IPv4 one fills 4. The host must come
// without brackets, as parse_ca_url leaves it, because inet_pton does not accept them.
bool is_ip_address(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class TlsCaConnection final : public CaConnection {
 public:
  TlsCaConnection(asio::ssl::context context, std::chrono::seconds limit)
      : context_(std::move(context)), limit_(limit) {}

  asio::awaitable<std::expected<CaResponse, std::string>> request(std::string method, std::string url,
                                                                  std::optional<std::string> body) const override;

 private:
  // SSL_CTX is reference counted and safe to share between connections once built;
  // the handle never changes it after construction.
  mutable asio::ssl::context context_;
  std::chrono::seconds limit_;
};

// The strings are taken by value, so they live in the coroutine's frame across every wait. The
// connection object itself is not kept alive by the coroutine: the caller must hold it until the
// answer has arrived.
asio::awaitable<std::expected<CaResponse, std::string>> TlsCaConnection::request(
    std::string method, std::string url, std::optional<std::string> body) const {
  using Result = std::expected<CaResponse, std::string>;
  auto parsed = parse_ca_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  const CaUrl& at = *parsed;
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  // With as_tuple a failed operation yields an error code instead of throwing, here and in the
  // waits below, so each failure can be returned as text.
  auto [resolve_error, addresses] = co_await resolver.async_resolve(at.host, std::to_string(at.port),
                                                                     asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return std::unexpected(at.host + ": " + resolve_error.message());
  if (addresses.empty()) co_return std::unexpected(at.host + ": could not resolve to any address");

  beast::ssl_stream<beast::tcp_stream> stream(executor, context_);
  // Set once and not renewed, so connecting, handshake, writing and reading share one deadline.
  // With a limit of 60 seconds, a connection that took 20 leaves 40 for the rest. Name resolution
  // has finished before the clock starts.
  beast::get_lowest_layer(stream).expires_after(limit_);
  auto [connect_error, endpoint] =
      co_await beast::get_lowest_layer(stream).async_connect(addresses, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_error) co_return std::unexpected(at.host + ": " + connect_error.message());

  // The server name: SNI and the name the certificate must carry; an address is checked
  // against the certificate's IP entries and sent without SNI.
  SSL* ssl = stream.native_handle();
  // The name is set on this connection's SSL object, not on the shared context, so requests to
  // different hosts do not affect each other.
  if (is_ip_address(at.host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), at.host.c_str()) != 1)
      co_return std::unexpected(tls_library_error("invalid server name"));
  } else if (at.host.empty() || SSL_set_tlsext_host_name(ssl, at.host.c_str()) != 1 ||
             SSL_set1_host(ssl, at.host.c_str()) != 1) {
    co_return std::unexpected(tls_library_error("invalid server name"));
  }
  // Makes the handshake fail when the chain does not lead to a trusted root or the certificate
  // does not carry the name set above. Without it the client would continue with an unverified
  // peer.
  stream.set_verify_mode(asio::ssl::verify_peer);
  auto [handshake_error] =
      co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (handshake_error) co_return std::unexpected(at.host + ": " + handshake_error.message());

  http::request<http::string_body> req;
  req.method_string(method);
  req.target(at.target);
  req.version(11);
  req.set(http::field::host, at.authority);
  req.set(http::field::user_agent, kUserAgent);
  if (body) {
    req.set(http::field::content_type, kJoseJson);
    req.body() = std::move(*body);
  }
  // Derives the content-length from the body, so it must come after the body is assigned and
  // before the write.
  req.prepare_payload();
  auto [write_error, written] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (write_error) co_return std::unexpected(write_error.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // An answer above the limit ends the read with an error instead of filling memory.
  parser.body_limit(kBodyLimit);
  // An answer to HEAD may announce a content-length but carries no body. Without the skip, the
  // parser would wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (read_error) co_return std::unexpected(read_error.message());

  const auto& answer = parser.get();
  CaResponse response;
  response.status = static_cast<std::uint16_t>(answer.result_int());
  if (auto it = answer.find("location"); it != answer.end()) response.location = plain_header(it->value());
  if (auto it = answer.find("replay-nonce"); it != answer.end()) response.replay_nonce = plain_header(it->value());
  // Taken last, because release() gives up the message that `answer` refers to; the status and
  // headers must have been read by then.
  response.body = std::move(parser.release().body());
  // The connection is never used again: closing the socket is enough.
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
  co_return Result(std::move(response));
}

// The context's constructor throws on failure, so the whole construction sits in a try block and
// callers see text only. One root that cannot be read or added fails the whole handle.
std::expected<CaHandle, std::string> make_handle(std::string_view roots_pem, std::chrono::seconds limit) {
  try {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context.native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
      return std::unexpected(tls_library_error());
    // A new, empty store, so the only trusted roots are those added below. Once the context owns
    // it, an early return needs no cleanup.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return std::unexpected(tls_library_error());
    SSL_CTX_set_cert_store(ctx, store);  // the context owns the store from here on
    auto roots = pem_certificates(roots_pem);
    if (!roots) return std::unexpected(roots.error());
    for (const std::vector<std::uint8_t>& der : *roots) {
      const unsigned char* p = der.data();
      // d2i_X509 moves the pointer it is given, hence the separate `p`. The store takes its own
      // reference to the certificate, so ours is released whether or not adding it succeeded.
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (x == nullptr) return std::unexpected(tls_library_error());
      int added = X509_STORE_add_cert(store, x);
      X509_free(x);
      if (added != 1) return std::unexpected(tls_library_error());
    }
    return std::make_shared<const TlsCaConnection>(std::move(context), limit);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// Splits the text without decoding it. After the scheme, `ca:8443/dir?x` gives authority
// `ca:8443`, host `ca`, port 8443 and target `/dir?x`. The scheme must be in lower case.
std::expected<CaUrl, std::string> parse_ca_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::unexpected(std::string("the CA is reached over https"));
  std::string_view rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  CaUrl out;
  std::string_view authority = rest.substr(0, slash);
  out.authority = std::string(authority);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  // The port follows the last ":"; an IPv6 literal keeps its colons inside brackets.
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  // In `[a::b]:8443` the last colon comes after the bracket and starts a port; in `[a::b]` it
  // comes before the bracket, so the port stays 443.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view digits = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    // One leading plus is accepted: `+443` reads as 443, while `++443` fails at the second plus
    // and a lone `+` counts as empty.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::uint32_t port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after every digit, so the value never exceeds 65535 before the next multiplication
      // and a long run of digits cannot wrap. `65536` passes 6553 and fails on its last digit.
      if (port > 65535) return std::unexpected(std::string("number too large to fit in target type"));
    }
    out.port = static_cast<std::uint16_t>(port);
  }
  if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  out.host = std::string(authority);
  return out;
}

std::expected<CaHandle, std::string> make_ca_handle() {
  return make_handle(acme_trust_anchors_pem(), std::chrono::seconds(60));
}

std::expected<CaHandle, std::string> make_ca_handle_trusting(std::string_view roots_pem, std::chrono::seconds limit) {
  return make_handle(roots_pem, limit);
}

// Not a coroutine itself: it returns the awaitable of `ca`, which starts when awaited. `ca` must
// therefore outlive that wait.
asio::awaitable<std::expected<CaResponse, std::string>> ca_request(const CaConnection& ca, std::string method,
                                                                   std::string url,
                                                                   std::optional<std::string> body) {
  return ca.request(std::move(method), std::move(url), std::move(body));
}

}  // namespace tarnivel
