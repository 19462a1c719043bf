// The system service that runs the server: a systemd unit on Linux.
//
// install writes /etc/systemd/system/tarnivel.service (or the directory the
// ServiceManager names) whose ExecStart runs `run ... --service`, then asks the
// service manager to reload and to enable and start it. The commands go through one
// seam, so tests can record them instead of running them.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tarnivel {

struct ServiceManager {
  std::string unit_directory = "/etc/systemd/system";
  // Runs one service-manager command; by default run_command.
  std::function<std::expected<void, std::string>(const Command&)> run = run_command;
};

inline constexpr const char* kServiceName = "tarnivel";

// The unit file's text for a service running `executable words... --service`.
std::string service_unit_text(const std::string& executable, const std::vector<std::string>& words);

// Writes the unit, reloads the manager, enables and starts the service. Returns the
// message to print, or the failing step's text.
std::expected<std::string, std::string> install_service(ServiceManager& manager, const std::string& executable,
                                                        const std::vector<std::string>& words);

// True when this process was started by the service manager (systemd sets
// INVOCATION_ID for every unit it starts).
bool started_by_service_manager();

// Quotes a word for an ExecStart line when it needs it.
std::string quote_exec_word(const std::string& word);

}  // namespace tarnivel
