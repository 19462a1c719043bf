#include "server/startup/install.h"

#include <cstdio>

#include "crypto/codes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "platform/system_account.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/startup/run_server.h"
#include "server/http/tls_setup.h"
#include "platform/console.h"

namespace tarnivel {

std::vector<std::string> service_words(const ServerOptions& options) {
  std::vector<std::string> words{"run", "--dir", plain_path(options.dir), "--port", std::to_string(options.port)};
  if (options.release) {
    words.push_back("--release");
    words.push_back(plain_path(*options.release));
  }
  for (std::string& word : exposure_arguments(options)) words.push_back(std::move(word));
  return words;
}

std::expected<void, std::string> install(const ServerOptions& options, ServiceManager& services) {
  auto release = load_release(options);
  if (!release) return std::unexpected(release.error());
  if (path_exists(join_path(options.dir, "server")))
    return std::unexpected(options.dir +
                           " is installed already; to enrol a new administrator, stop the service and run recover");
  // The whole directory is handed over to the service's account, so it must hold nothing
  // but what an earlier, unfinished install wrote: a directory chosen by mistake (/srv,
  // /etc) would otherwise be given away with all it holds.
  if (!options.dev && path_exists(options.dir)) {
    auto names = list_directory(options.dir);
    if (!names) return std::unexpected(options.dir + ": " + names.error());
    for (const std::string& name : *names)
      if (name != "administrations" && name != "tls" && name != "secret.key" && name != "lock")
        return std::unexpected(options.dir + " holds " + name +
                               ", which is not the server's; install into a new or empty directory, which the "
                               "service's account will own");
  }
  if (auto made = make_directories(join_path(options.dir, "administrations")); !made)
    return std::unexpected(made.error());
  const std::string directory = plain_path(options.dir);
  // The service runs as an account of its own, made before anything is written that it
  // should own; its home is the server directory.
  std::optional<SystemAccount> account;
  if (!options.dev) {
    auto made = ensure_system_account(services, kServiceAccount, directory);
    if (!made) return std::unexpected(made.error());
    account = *made;
  }
  if (auto tls = make_self_signed_certificate(options.dir, options.dev); !tls) return std::unexpected(tls.error());
  // Written with mode 0600 from its first byte: readable by the account that runs the
  // server alone.
  const auto key = random_bytes();
  if (auto written = write_private_file(join_path(options.dir, "secret.key"),
                                        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
      !written)
    return std::unexpected(written.error());

  {
    auto state = open_server(options.dir, std::move(*release), options.dev, options.port);
    if (!state) return std::unexpected(state.error());
    auto code = create_enrol_pairing(**state);
    if (!code) return std::unexpected(code.error());
    print_pairing_code(**state, *code);
  }
  if (account)
    if (auto handed = hand_over_tree(directory, *account); !handed) return std::unexpected(handed.error());
  print_line(std::string("the key files are readable by ") +
             (options.dev ? "this user" : std::string(kServiceAccount) + ", the service's account") + " alone");

  if (options.dev) return run_server(options);

  std::optional<std::string> executable = executable_path();
  if (!executable) return std::unexpected(std::string("the path of the running executable cannot be read"));
  // The backups of the server and of every administration without a backup folder of its
  // own go under `backups`, which may be a link to another disk.
  ServiceUnit unit{*executable, service_words(options), directory, join_path(directory, "backups")};
  auto message = install_service(services, unit);
  if (!message) return std::unexpected(message.error());
  print_line(*message);
  return {};
}

std::expected<void, std::string> run_service(const ServerOptions& options) {
  if (!started_by_service_manager())
    return std::unexpected(std::string("--service is for the system service manager alone"));
  // A run that cannot start (a console command holds the lock, the directory is not
  // installed) would fail the same way at once if the manager started it again, so it
  // says why and stops with exit code 0, which the unit's restart policy leaves alone.
  if (auto served = run_server(options); !served) error_line(served.error());
  return {};
}

}  // namespace tarnivel
