#include "server/startup/dispatch_command.h"

#include "platform/console.h"
#include "platform/system_account.h"
#include "server/startup/command_line.h"
#include "server/startup/console_commands.h"
#include "server/startup/install.h"
#include "server/startup/run_server.h"
#include "types/identifiers.h"
#include "types/stop.h"

namespace tarnivel {

std::expected<std::string, std::string> check_domain_option(const std::string& value) {
  const IdentifierKind* kind = find_identifier_kind("DomainName");
  if (kind == nullptr) throw Stop("DomainName");
  return check_identifier(*kind, value);
}

std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words, ServiceManager& services) {
  auto parsed = parse_command_line(words, check_domain_option);
  if (!parsed) return std::unexpected(parsed.error());
  ServerOptions& options = parsed->options;
  if (parsed->command == CommandWord::Help) {
    print_line(usage_text());
    return {};
  }
  if (auto named = check_named_paths(options); !named) return named;
  if (parsed->command == CommandWord::Version) {
    auto release = load_release(options);
    if (!release) return std::unexpected(release.error());
    print_line(version_line(*release));
    return {};
  }
  options.dir = whole_path(options.dir);
  // The unit is root's alone (written under this process's private umask): its port is
  // read before the switch to the service's account below.
  if (parsed->command == CommandWord::Recover && !options.port_given)
    if (auto port = service_port(options.dir, services)) {
      options.port = *port;
      options.port_given = true;
    }
  // Else the port the directory was installed or last served on.
  if ((parsed->command == CommandWord::Recover || parsed->command == CommandWord::Run) && !options.port_given)
    if (auto port = remembered_port(options.dir)) options.port = *port;
  // Root working on a directory that belongs to the service's account works as that
  // account, so that nothing it writes (the lock, a log, a backup, a restored database)
  // is left owned by root where the service can no longer write it.
  if (parsed->command != CommandWord::Install)
    if (auto became = become_owner_of(options.dir); !became)
      return std::unexpected("cannot switch to the owner of " + options.dir + ": " + became.error() +
                             "; run the command as that user, for instance with sudo -u " + kServiceAccount);
  switch (parsed->command) {
    case CommandWord::Run:
      return options.service ? run_service(options) : run_server(options);
    case CommandWord::Install:
      return install(options, services);
    case CommandWord::Recover:
      return recover_command(options, services);
    case CommandWord::Verify:
      return verify_command(options);
    case CommandWord::Rechain:
      return rechain_command(options);
    case CommandWord::Backup:
      return backup_command(options);
    case CommandWord::Restore:
      return restore_command(options);
    case CommandWord::Help:
    case CommandWord::Version:
      break;
  }
  return std::unexpected(usage_text());
}

std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words) {
  ServiceManager services;
  return dispatch_command(words, services);
}

}  // namespace tarnivel
