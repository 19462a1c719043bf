// The ACME account key and the signed requests: every request to the certificate
// authority after the directory and the first nonce is a POST whose body is a flattened
// JSON Web Signature signed ES256 with the account key. Only for .cpp files of
// src/server: it brings in the async runtime's coroutine type.
//
// The JWK of the account key: {"crv":"P-256","kty":"EC","x":X,"y":Y}, members in that
// order, X and Y the base64url of the public point's 32-byte coordinates.
// The protected header: {"alg":"ES256","nonce":N,"url":U,"jwk":JWK} while the account has
// no URL (only newAccount), else {"alg":"ES256","nonce":N,"url":U,"kid":KID}.
// The body: {"protected":P,"payload":L,"signature":S}: P the base64url of the header's
// compact JSON, L that of the payload's compact JSON or "" for a POST-as-GET, S that of the
// 64-byte signature r || s over the ASCII text P "." L. Every JSON text is compact, with
// members in insertion order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/acme/acme_ca_client.h"
#include "server/http/certs.h"

namespace tarnivel {

// An ECDSA key pair on P-256 that signs with SHA-256.
class AccountKey {
 public:
  // A new key pair as the DER bytes of its PKCS#8 document (what account.key holds).
  // Errors: the library's text.
  static std::expected<std::string, std::string> generate_pkcs8();
  // The key pair of a PKCS#8 document. Errors: the library's text, or "not a P-256 key".
  static std::expected<AccountKey, std::string> from_pkcs8(std::string_view der);

  // The public point's coordinates, 32 bytes each, big-endian.
  const std::array<std::uint8_t, 32>& x() const { return x_; }
  const std::array<std::uint8_t, 32>& y() const { return y_; }
  // The signature r || s of SHA-256 over the bytes. Errors: the library's text.
  std::expected<std::array<std::uint8_t, 64>, std::string> sign(std::string_view bytes) const;

 private:
  KeyRef key_;
  std::array<std::uint8_t, 32> x_{}, y_{};
};

// The account of one order. `kid` is the account URL, absent until newAccount answered.
struct AcmeAccount {
  std::optional<std::string> kid;
  AccountKey key;
};

// The state of the signed requests of one order.
struct AcmeClient {
  std::string nonce;             // the latest Replay-Nonce received
  boost::json::value directory;  // the authority's directory object
  CaHandle ca;
  AcmeAccount& account;
};

// Base64url without padding (RFC 4648 section 5).
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view bytes);
// The bytes of a base64url text without padding; none for any other character or a
// length that no encoding has.
std::optional<std::string> base64url_decode(std::string_view text);

boost::json::object account_jwk(const AcmeAccount& account);
// The JWK thumbprint (RFC 7638): base64url of the SHA-256 of the key's canonical JSON.
std::string jwk_thumbprint(const boost::json::object& jwk);
// One JSON document, or null when the bytes are none.
boost::json::value body_json(std::string_view body);

// The flattened JWS body of one request, signed with the client's current nonce.
std::expected<std::string, std::string> jws_body(const AcmeClient& client, const std::string& url,
                                                 const std::optional<boost::json::value>& payload);

// Signs and posts one request; keeps every Replay-Nonce of the answers; makes a second
// attempt, signed with the newest nonce, when the first is refused with the error type
// "urn:ietf:params:acme:error:badNonce". A status below 400 is success, answered whole.
// Errors: the text of ca_request; url + ": " + status + " " + the body (invalid UTF-8
// replaced by U+FFFD) for any other status of 400 or more.
boost::asio::awaitable<std::expected<CaResponse, std::string>> post_jws(
    AcmeClient& client, const std::string& url, const std::optional<boost::json::value>& payload);

}  // namespace tarnivel
