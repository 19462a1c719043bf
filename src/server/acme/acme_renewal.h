// server/acme holds the certificate of a server started with a domain: its renewal
// (this file), the order proved with tls-alpn-01, the signed requests and the client to
// the certificate authority. Invariant: a certificate is installed only once it is issued
// and stored; a failed attempt leaves the installed one serving and is tried again.
//
// The certificate renewal task of a server started with a domain. At start it installs
// the certificate stored by an earlier run; then, every 12 hours, it orders a new one when
// fewer than 30 days of the installed one are left (at once when none is installed),
// stores it, installs it and tells the console. A failed attempt is tried again an hour
// later. It never ends and nothing stops it.
//
// Files, under tls/acme of the server directory:
//   account.key          the ACME account key: the raw DER bytes of a PKCS#8 P-256 key,
//                        owner-only; made when absent, shared by every domain; one that
//                        is there but cannot be read or used fails the attempt
//   <domain>/key.pem     the certificate's key (PKCS#8 PEM), owner-only; written first
//   <domain>/cert.pem    the chain as the authority sent it; written last
// Console lines: "certificate for " + domain + " until " + the end (YYYY-MM-DDTHH:MM:SSZ)
// on standard output; "certificate for " + domain + ": " + the error on standard error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/acme/acme_ca_client.h"
#include "server/http/certs.h"

namespace tarnivel {

class Runtime;

// The production directory used when no --acme is given.
inline constexpr std::string_view kDefaultAcmeDirectory = "https://acme-v02.api.letsencrypt.org/directory";

struct RenewalSettings {
  std::string dir;            // the server directory
  std::string domain;         // the --domain value
  std::string directory_url;  // the --acme value, else kDefaultAcmeDirectory
  bool console = false;       // --dev: passed on to restrict_key_files

  // What tests replace; the defaults are the production ones.
  std::chrono::milliseconds poll_interval = std::chrono::seconds(2);
  std::function<std::expected<CaHandle, std::string>()> make_ca = make_ca_handle;
  // Microseconds since 1970 (0 before 1970).
  std::function<std::int64_t()> now;
  // Waits the duration; answers false to end the task (never in production).
  std::function<boost::asio::awaitable<bool>(std::chrono::seconds)> sleep;
  // One console line without its line end, to standard error when `error`.
  std::function<void(bool error, const std::string& line)> print;
};

// `dir`/tls/acme/`name`.
std::string acme_file(const std::string& dir, std::string_view name);

// The task itself; the unset hooks of `settings` take their production defaults.
boost::asio::awaitable<void> renew_certificates(RenewalSettings settings, std::shared_ptr<Certs> certs);

// Spawns the task on the runtime's workers; it is not awaited.
void start_certificate_renewal(Runtime& runtime, RenewalSettings settings, std::shared_ptr<Certs> certs);

}  // namespace tarnivel
