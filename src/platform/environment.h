// What the server reads of its environment.
#pragma once

#include <optional>
#include <string>

namespace tarnivel {

// The server directory when --dir is not given: "Tarnivel" inside $ProgramData when
// that variable is set, else /var/lib/tarnivel.
std::string default_server_directory();

std::optional<std::string> environment_variable(const char* name);

// The path of the running executable.
std::optional<std::string> executable_path();

// The absolute, canonical form of a path; the path as given when it cannot be resolved.
std::string plain_path(const std::string& path);

// True when the process runs with root's rights (effective user 0).
bool running_as_root();

// Fills the buffer from the system's random source. Returns false when it cannot.
bool random_bytes(void* out, std::size_t n);

}  // namespace tarnivel
