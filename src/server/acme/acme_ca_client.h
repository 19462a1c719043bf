// The HTTPS client to the certificate authority: one HTTP/1.1 request over a fresh TLS
// connection per call, nothing retried, no redirects followed, no connection reused. It
// knows nothing of ACME; the signed requests and the order give it a method, a URL and
// an optional body. Only for .cpp files of src/server: it brings in the async runtime's
// coroutine type.
//
// The request on the wire: the caller's method; as target the URL's path from the first
// "/" after "https://" (query included; "/" when there is none); then the headers "host"
// (the URL's authority exactly as written), "user-agent" "tarnivel-server/0.1.0" and,
// only with a body, "content-type" "application/jose+json"; the framing is the HTTP
// library's.
//
// The connection handle trusts the web PKI roots compiled into the program (never the
// operating system's store), speaks TLS 1.3 only, offers no client certificate and no
// ALPN, and checks that the authority's certificate carries the URL's host name.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {

// One answer of the certificate authority, whatever its status.
struct CaResponse {
  std::uint16_t status = 0;
  // The first "location" / "replay-nonce" header when all its bytes are visible ASCII
  // (0x20 to 0x7E) or tab; absent otherwise.
  std::optional<std::string> location;
  std::optional<std::string> replay_nonce;
  std::string body;  // bytes
};

// The connection handle of one order: read-only, shared by every request of the order.
// Tests put a scripted authority in its place.
class CaConnection {
 public:
  virtual ~CaConnection() = default;
  virtual boost::asio::awaitable<std::expected<CaResponse, std::string>> request(
      std::string method, std::string url, std::optional<std::string> body) const = 0;
};
using CaHandle = std::shared_ptr<const CaConnection>;

// The parts of a CA URL. Errors: "the CA is reached over https", or the port reader's
// text for a port that is empty, not a number or above 65535.
struct CaUrl {
  std::string authority;  // as written: the host header
  std::string host;       // without the brackets of an IPv6 literal
  std::uint16_t port = 443;
  std::string target;     // from the first "/" on, "/" when empty
};
std::expected<CaUrl, std::string> parse_ca_url(std::string_view url);

// The connection handle over the compiled-in roots. Errors: the TLS library's text.
std::expected<CaHandle, std::string> make_ca_handle();
// The same over the roots of a PEM text instead: for tests against a local authority.
// `limit` bounds one request from connecting to the end of the answer.
std::expected<CaHandle, std::string> make_ca_handle_trusting(std::string_view roots_pem,
                                                              std::chrono::seconds limit = std::chrono::seconds(60));

// Sends one request. Errors: the texts of parse_ca_url; host + ": " + the resolver's,
// the connection's or the TLS handshake's text ("could not resolve to any address" when
// the name has no address); the HTTP library's text while sending or receiving. An HTTP
// error status is no failure: it comes back in `status` with its body.
boost::asio::awaitable<std::expected<CaResponse, std::string>> ca_request(const CaConnection& ca,
                                                                           std::string method, std::string url,
                                                                           std::optional<std::string> body);

// The web PKI roots as PEM text.
std::string_view acme_trust_anchors_pem();

}  // namespace tarnivel
