// The console commands that maintain a server directory: recover (a new enrolment code
// beside the existing accounts), verify (every engine's log chain), rechain (rebuild
// chains of the older form), backup (the server's own database and every open
// administration) and restore (one backup put back). All but verify take the
// directory's lock, so they refuse to run beside a server. Progress lines go to the
// standard output stream, the first naming the directory ("directory " + its absolute
// path) once the command acts on it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/service.h"
#include "server/startup/command_line.h"

namespace tarnivel {

// The engines of a server directory in the order the commands visit them: `server`, then
// every entry of `administrations` (none when it cannot be listed), also entries that no
// administration row names.
std::vector<std::string> engine_directories(const std::string& dir);

// The port on which the system service of `services` serves the directory: the --port
// of its unit's ExecStart line when its --dir names the same directory (4730 when it
// names no port); none without such a unit.
std::optional<std::uint16_t> service_port(const std::string& dir, const ServiceManager& services);

// A new enrolment code, printed with the address at the port of --port, else the
// service's port (service_port), else 4730.
std::expected<void, std::string> recover_command(const ServerOptions& options, const ServiceManager& services);
// Prints "intact " or "BROKEN " + the engine directory for each engine; fails with "a
// chain is broken" after the last when one was, or at once with the engine directory +
// ": " + the error when a log cannot be read. Takes no lock and reads no release.
std::expected<void, std::string> verify_command(const ServerOptions& options);
// Prints "rechained " + n + " records " + the engine directory, or "already in the new
// chain " + the engine directory; a failure ends it with the engine directory + ": " +
// its text, the engines already rechained staying rechained.
std::expected<void, std::string> rechain_command(const ServerOptions& options);
// Opens the server, backs up its own database (prints the backup's directory), then
// every open administration in ascending id, kind "manual" (prints "administration " +
// id + " backed up"); the first failure ends it with its text, the backups made so far
// staying.
std::expected<void, std::string> backup_command(const ServerOptions& options);
// Restores the backup in the one positional word (restore.h) without opening the
// server, and prints its lines. A directory that holds no installed server is refused
// before anything is made there: dir + " holds no installed server, ..." saying to
// install first.
std::expected<void, std::string> restore_command(const ServerOptions& options);

}  // namespace tarnivel
