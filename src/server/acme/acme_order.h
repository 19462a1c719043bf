// One ACME order for the server's domain, proved with the tls-alpn-01 challenge: while an
// authorization is validated, the store's challenge slot holds a self-signed certificate
// for the domain whose critical acmeIdentifier extension (1.3.6.1.5.5.7.1.31) holds the
// SHA-256 of the key authorization, and the server's own listener presents it to
// handshakes that offer "acme-tls/1". Only for .cpp files of src/server: it brings in the
// async runtime's coroutine type.
//
// The flow: the directory (GET), a first nonce (HEAD newNonce), newAccount
// {"termsOfServiceAgreed":true} signed with the JWK, newOrder {"identifiers":[{"type":
// "dns","value":domain}]}; for each authorization not yet valid, answer the first
// tls-alpn-01 challenge with {} and poll the authorization; then finalize {"csr": ...}
// with a request for a new P-256 key, poll the order, and download its "certificate".
// Nothing is retried here; every failure ends the order with one text, and the challenge
// slot is empty again whenever the order returns.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/acme/acme_ca_client.h"
#include "server/acme/acme_jws.h"
#include "server/http/certs.h"

namespace tarnivel {

// What an order obtains: the downloaded chain as sent (PEM, leaf first) and the new
// certificate key as PEM text of its PKCS#8 form.
struct OrderedCertificate {
  std::string chain;
  std::string key;
};

// The directory's member `name` when it is a string. Errors: "the directory has no " + name.
std::expected<std::string, std::string> directory_url(const boost::json::value& directory, std::string_view name);

// The key authorization of a challenge: token "." the account key's JWK thumbprint.
std::string key_authorization(std::string_view token, const AcmeAccount& account);

// The tls-alpn-01 certificate for the domain and the key authorization, with a new key.
// Errors: the texts of the certificate facility.
std::expected<SharedCertifiedKey, std::string> make_challenge_certificate(const std::string& domain,
                                                                          std::string_view key_authorization);

// Fetches `url` (POST-as-GET) until its "status" is none of `waiting`, at most 60 times,
// waiting `interval` after each fetch that shows a waiting status; answers the last object.
// Errors: those of post_jws; url + ": still pending" after 60 waiting answers.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> poll_acme_status(
    std::chrono::milliseconds interval, AcmeClient& client, const std::string& url,
    std::vector<std::string> waiting);

boost::asio::awaitable<std::expected<OrderedCertificate, std::string>> order_certificate(
    std::chrono::milliseconds interval, CaHandle ca, std::string directory, AcmeAccount& account,
    std::string domain, std::shared_ptr<Certs> certs);

}  // namespace tarnivel
