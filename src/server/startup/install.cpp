#include "server/startup/install.h"

#include <cstdio>

#include "crypto/codes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/startup/run_server.h"
#include "server/http/tls_setup.h"
#include "platform/console.h"

namespace tarnivel {

namespace {

}  // namespace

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
  if (auto made = make_directories(join_path(options.dir, "administrations")); !made)
    return std::unexpected(made.error());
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
  print_line(std::string("the key files are readable by ") +
             (options.dev ? "this user" : "root, the service's account") + " alone");

  if (options.dev) return run_server(options);

  std::optional<std::string> executable = executable_path();
  if (!executable) return std::unexpected(std::string("the path of the running executable cannot be read"));
  auto message = install_service(services, *executable, service_words(options));
  if (!message) return std::unexpected(message.error());
  print_line(*message);
  return {};
}

std::expected<void, std::string> run_service(const ServerOptions& options) {
  if (!started_by_service_manager())
    return std::unexpected(std::string("--service is for the system service manager alone"));
  return run_server(options);
}

}  // namespace tarnivel
