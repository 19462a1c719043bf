// The server's TLS identity and configuration.
//
// Files in the server directory: tls/cert.pem, the server's certificate in PEM (other
// sections may stand around it; only the first certificate is used and no chain is sent
// beyond it), and tls/key.pem, its private key (the first PKCS#8, PKCS#1 or SEC1 section),
// readable by its owner alone.
//
// The self-signed certificate that `install` writes: a new ECDSA P-256 key, signed with
// ECDSA/SHA-256 by itself; subject and issuer the common name "Tarnivel" alone; no subject
// alternative names; valid from 1975-01-01 00:00:00 UTC until 2099-12-31 00:00:00 UTC;
// cert.pem one CERTIFICATE block, key.pem one PKCS#8 PRIVATE KEY block.
//
// The TLS configuration, one per process: TLS 1.3 only, no client certificates, the
// certificate chosen per handshake by `resolve_certificate` over the store, ALPN "h2",
// "http/1.1", "acme-tls/1" (the server takes the first of its list that the client
// offers; a client whose list holds none of them is refused), the library's default
// cipher suites and groups.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/certs.h"

namespace tarnivel {

// Writes tls/cert.pem and tls/key.pem in `dir` (the directory made with its parents). The
// key file is created with mode 0600 in one step and never exists readable by others; a
// failure leaves no key file behind. Errors: the system's or the library's text.
std::expected<void, std::string> make_self_signed_certificate(const std::string& dir, bool dev);

// Makes a key file readable by its owner alone (the account that runs the server).
std::expected<void, std::string> restrict_key_files(const std::string& file, bool dev);

// The DER bytes of the first certificate of tls/cert.pem in `dir`. Errors: "the
// certificate: " + system text, "no certificate", the PEM reader's text.
std::expected<std::vector<std::uint8_t>, std::string> load_tls_certificate(const std::string& dir);

// The TLS server configuration, shared by every connection (defined for the transport).
class TlsAcceptor;

struct TlsSetup {
  std::shared_ptr<Certs> certs;
  std::shared_ptr<TlsAcceptor> acceptor;
};

// Reads the key and the certificate of `dir`, builds the store (`self_signed` from them,
// `domain` as given, no issued or challenge certificate) and the TLS configuration over it.
// Errors: "the key: " + system text, "no key", the texts of load_tls_certificate, the
// library's text.
std::expected<TlsSetup, std::string> set_up_tls(const std::string& dir, std::optional<std::string> domain);

}  // namespace tarnivel
