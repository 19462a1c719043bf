// The system service that runs the server: a systemd unit on Linux.
//
// install writes <root>/etc/systemd/system/tarnivel.service, whose ExecStart runs `run ...
// --service` as the system account tarnivel inside the confinement the unit sets up,
// then asks the service manager to reload and to enable and start it. The commands go
// through one seam, so tests can record them instead of running them, and the root
// can be a scratch directory.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tarnivel {

struct ServiceManager {
  // The system the service is installed into: "/" for this one; tests give a scratch
  // directory, whose etc/ then receives the unit and the account.
  std::string root = "/";
  // Runs one command (systemctl, groupadd, useradd); by default run_command.
  std::function<std::expected<void, std::string>(const Command&)> run = run_command;

  std::string unit_directory() const;
  // True when the service manager runs on that system: systemd keeps run/systemd/system
  // while it is the init system.
  bool present() const;
};

// How a service run ends when it fails, as the unit tells the manager to treat it:
//   kStartFailedExitCode  the server could not start (a console command holds the lock,
//                         the directory is not installed, the release does not read);
//                         the same cause would end the next start, so the unit lists it
//                         in RestartPreventExitStatus= and the manager does not retry;
//   kStoppedExitCode      a server that had started can no longer write (an
//                         administration's log stopped on a failed flush); opening again
//                         brings it back, so Restart=on-failure starts it anew.
inline constexpr int kStartFailedExitCode = 78;
inline constexpr int kStoppedExitCode = 75;

// The service's name, and the name of the user and the group it runs as.
inline constexpr const char* kServiceName = "tarnivel";
inline constexpr const char* kServiceAccount = "tarnivel";

struct ServiceUnit {
  std::string executable;
  std::vector<std::string> words;  // after the executable, before " --service"
  std::string data_directory;      // the server directory, writable by the service
  std::string backup_root;         // writable too when it exists
  std::optional<std::string> owner_backups = std::nullopt;  // the operator's folder for owners' backups, likewise
};

// The unit file's text: the run as kServiceAccount, confined to what a network server
// that keeps its data in one directory needs.
std::string service_unit_text(const ServiceUnit& unit);

// Writes the unit, reloads the manager, enables and starts the service. Returns the
// message to print, or the failing step's text. A word or path with a control character
// cannot be written into a unit line and is refused.
std::expected<std::string, std::string> install_service(ServiceManager& manager, const ServiceUnit& unit);

// Undoes install_service after a later failure: stops and disables the service, removes
// the unit and reloads the manager. Goes on past a failing step; the first failure's
// text.
std::expected<void, std::string> remove_service(ServiceManager& manager);

// True when this process was started by the service manager (systemd sets
// INVOCATION_ID for every unit it starts).
bool started_by_service_manager();

// Quotes a word for an ExecStart line when it needs it.
std::string quote_exec_word(const std::string& word);

}  // namespace tarnivel
