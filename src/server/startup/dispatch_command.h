// The command line's dispatch: parse the words, then run the command they name.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/service.h"

namespace tarnivel {

// The --domain check: the identifier kind DomainName (folded to lower case).
std::expected<std::string, std::string> check_domain_option(const std::string& value);

// Runs the command of the words after the program's name; its error text, or the
// parser's, is what the process prints before it ends with exit code 1. `services` is
// the service manager that install uses. Every command but install, run by root on a
// server directory owned by another user (the service's account), first switches the
// process to that user and the directory's group for good; when it cannot, it fails
// with "cannot switch to the owner of " + dir + ": " + the system's text + "; run the
// command as that user, for instance with sudo -u tarnivel".
std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words, ServiceManager& services);
std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words);

}  // namespace tarnivel
