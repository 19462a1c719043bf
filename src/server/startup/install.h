// The `install` command and the system service.
//
// install prepares a server directory (administrations/, tls/ with a self-signed
// certificate, secret.key, the server's database and an enrolment code) and then, with
// --dev, runs the server in the console; without it, makes the system account tarnivel
// when absent, hands the directory over to it (directories 0700, key files 0600) and
// installs the systemd unit that runs `run --dir <dir> --port <port> [--release <file>]
// <exposure> --service` as that account, and starts it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/service.h"
#include "server/startup/command_line.h"

namespace tarnivel {

// The words of the service's command line after the executable, before "--service".
std::vector<std::string> service_words(const ServerOptions& options);

// Errors: the texts of load_release, dir + " is installed already; to enrol a new
// administrator, stop the service and run recover", the system's and the certificate
// library's texts, those of open_server and of the enrolment pairing, those of making the
// account (groupadd, useradd) and handing the directory over, and the service manager's.
// Without --dev, a directory that holds anything but what install writes is refused
// (dir + " holds " + name + ", which is not the server's; install into a new or empty
// directory, which the service's account will own"), as it is handed over whole.
std::expected<void, std::string> install(const ServerOptions& options, ServiceManager& services);

// `run --service`: runs the server when the service manager started this process; in a
// console it fails with "--service is for the system service manager alone". When the
// server cannot start, its text goes to the standard error stream and the process ends
// with kStartFailedExitCode, which the unit keeps the manager from retrying.
std::expected<void, std::string> run_service(const ServerOptions& options);

}  // namespace tarnivel
