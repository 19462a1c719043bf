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
// the service manager that install uses.
std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words, ServiceManager& services);
std::expected<void, std::string> dispatch_command(const std::vector<std::string>& words);

}  // namespace tarnivel
