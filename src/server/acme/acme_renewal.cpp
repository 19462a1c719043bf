/*
 * Keeps the server's certificate current in an endless loop that starts from the files of an
 * earlier run. renew_certificates installs a stored certificate if there is one, then orders a new
 * one through attempt whenever the known end comes within 30 days. attempt loads or creates the
 * account key, runs the order, and has keep_certificate store and install the result. The loop's
 * only memory is `end`, in microseconds; the files and the Certs store hold the rest. Clock,
 * sleep, output and connection can be replaced through the settings.
 */
#include "server/acme/acme_renewal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

#include "platform/files.h"
#include "platform/private_file.h"
#include "server/acme/acme_jws.h"
#include "server/acme/acme_order.h"
#include "server/http/runtime_internal.h"
#include "server/state/server_rows.h"
#include "server/http/tls_setup.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr auto kCheckEvery = std::chrono::seconds(43'200);
constexpr auto kRetryAfter = std::chrono::seconds(3'600);
// In microseconds because it is subtracted from `end`, which is compared with now_micros: 30 x
// 86,400 x 1,000,000.
constexpr std::int64_t kRenewBefore = 2'592'000'000'000;  // 30 days in microseconds
constexpr std::string_view kAccountKeyFile = "account.key";
constexpr std::string_view kCertFile = "cert.pem";
constexpr std::string_view kKeyFile = "key.pem";

// The timer's error code is dropped, so a cancelled wait still answers true and the loop goes on.
asio::awaitable<bool> timer_sleep(std::chrono::seconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return true;
}

// The newline is joined on first so that the line goes out in one write, and the flush makes it
// appear at once even when the output is a file or pipe.
void console_line(bool error, const std::string& line) {
  std::string text = line + "\n";
  std::FILE* stream = error ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Must run before the loop, which calls these members without testing them.
void fill_defaults(RenewalSettings& settings) {
  if (!settings.make_ca) settings.make_ca = make_ca_handle;
  if (!settings.now) settings.now = now_micros;
  if (!settings.sleep) settings.sleep = timer_sleep;
  if (!settings.print) settings.print = console_line;
}

// The certificate stored by an earlier run, with its end; none when either file is
// missing or unusable.
std::optional<std::pair<SharedCertifiedKey, std::int64_t>> stored_certificate(const RenewalSettings& settings) {
  const std::string domain_dir = acme_file(settings.dir, settings.domain);
  auto chain = read_file(join_path(domain_dir, kCertFile));
  auto key = read_file(join_path(domain_dir, kKeyFile));
  if (!chain || !key) return std::nullopt;
  auto certified = certified_key_from_pem(*chain, *key);
  if (!certified) return std::nullopt;
  // The chain is leaf first, so front() is the server's own certificate, whose end decides the
  // renewal.
  auto end = certificate_end((*certified)->chain_der().front());
  if (!end) return std::nullopt;
  return std::make_pair(std::move(*certified), *end);
}

// The account key of this attempt: read from account.key, or made and stored there when
// there is no such file. A key that is there but cannot be read is never replaced: the
// account it belongs to would be lost with it.
std::expected<AccountKey, std::string> account_key(const RenewalSettings& settings) {
  const std::string file = acme_file(settings.dir, kAccountKeyFile);
  // Two layers: an error means that the file is there but unreadable, while an empty optional
  // means that there is no file. Only the second leads on to a new key.
  auto stored = read_file_if_present(file);
  if (!stored) return std::unexpected("the account key " + file + " cannot be read: " + stored.error());
  if (*stored) return AccountKey::from_pkcs8(**stored);
  auto fresh = AccountKey::generate_pkcs8();
  if (!fresh) return std::unexpected(fresh.error());
  if (auto made = make_directories(parent_directory(file)); !made) return std::unexpected(made.error());
  if (auto wrote = write_private_file(file, *fresh); !wrote) return std::unexpected(wrote.error());
  if (auto restricted = restrict_key_files(file, settings.console); !restricted)
    return std::unexpected(restricted.error());
  return AccountKey::from_pkcs8(*fresh);
}

// Reads, stores and installs what an order obtained; answers the new end.
std::expected<std::int64_t, std::string> keep_certificate(const RenewalSettings& settings, Certs& certs,
                                                          const OrderedCertificate& ordered) {
  // Parsed before anything is written, so an unusable chain or key leaves the stored files as they
  // were.
  auto certified = certified_key_from_pem(ordered.chain, ordered.key);
  if (!certified) return std::unexpected(certified.error());
  auto end = certificate_end((*certified)->chain_der().front());
  if (!end) return std::unexpected(std::string("the certificate has no end"));
  const std::string domain_dir = acme_file(settings.dir, settings.domain);
  if (auto made = make_directories(domain_dir); !made) return std::unexpected(made.error());
  const std::string key_file = join_path(domain_dir, kKeyFile);
  if (auto wrote = write_private_file(key_file, ordered.key); !wrote) return std::unexpected(wrote.error());
  if (auto restricted = restrict_key_files(key_file, settings.console); !restricted)
    return std::unexpected(restricted.error());
  if (auto wrote = write_file_durably(join_path(domain_dir, kCertFile), ordered.chain); !wrote)
    return std::unexpected(wrote.error());
  // Installed only after both files are stored. An error on the way leaves the previously
  // installed certificate in use.
  set_issued_certificate(certs, std::move(*certified));
  return *end;
}

// One attempt: the account key, the connection handle, the order, and keeping its result.
asio::awaitable<std::expected<std::int64_t, std::string>> attempt(const RenewalSettings& settings,
                                                                  std::shared_ptr<Certs> certs) {
  auto key = account_key(settings);
  if (!key) co_return std::unexpected(key.error());
  auto ca = settings.make_ca();
  if (!ca) co_return std::unexpected(ca.error());
  // The kid starts out absent on each attempt, so newAccount is sent every time; for a known key
  // the authority answers with the existing account.
  AcmeAccount account{std::nullopt, std::move(*key)};
  auto ordered = co_await order_certificate(settings.poll_interval, *ca, settings.directory_url, account,
                                            settings.domain, certs);
  if (!ordered) co_return std::unexpected(ordered.error());
  co_return keep_certificate(settings, *certs, *ordered);
}

}  // namespace

// With "data" and "account.key" this gives data/tls/acme/account.key. The domain passes through
// here too, as the name of the directory that holds cert.pem and key.pem.
std::string acme_file(const std::string& dir, std::string_view name) {
  return join_path(join_path(join_path(dir, "tls"), "acme"), name);
}

// Takes the settings by value because the coroutine outlives its starter; attempt's reference
// points to this copy in the frame.
asio::awaitable<void> renew_certificates(RenewalSettings settings, std::shared_ptr<Certs> certs) {
  fill_defaults(settings);
  const std::string line_start = "certificate for " + settings.domain;
  // Zero stands for no certificate: 0 minus 30 days is negative, so any present-day clock exceeds
  // it and the first pass orders at once.
  std::int64_t end = 0;
  if (auto stored = stored_certificate(settings)) {
    set_issued_certificate(*certs, std::move(stored->first));
    end = stored->second;
  }
  for (;;) {
    std::chrono::seconds wait = kCheckEvery;
    // For a certificate that ends in 90 days this becomes true after 60, and the 12-hour check
    // notices it at most about 12 hours later.
    if (settings.now() > end - kRenewBefore) {
      auto renewed = co_await attempt(settings, certs);
      if (renewed) {
        end = *renewed;
        settings.print(false, line_start + " until " + format_timestamp(end));
      } else {
        settings.print(true, line_start + ": " + renewed.error());
        // `end` is unchanged after a failure, so the next pass, an hour later instead of twelve,
        // tries again.
        wait = kRetryAfter;
      }
    }
    // A sleep that answers false is the loop's only regular way out; the default timer_sleep never
    // does.
    if (!co_await settings.sleep(wait)) co_return;
  }
}

void start_certificate_renewal(Runtime& runtime, RenewalSettings settings, std::shared_ptr<Certs> certs) {
  // Returns at once; the loop runs on the runtime's io context. Nothing awaits it, so both
  // arguments are moved into the coroutine, which then owns them.
  asio::co_spawn(runtime.impl().io, renew_certificates(std::move(settings), std::move(certs)), asio::detached);
}

}  // namespace tarnivel
