// Opening a server directory into its one ServerTables: the key, the certificate's
// fingerprint, the server's own database, the schema rules, and every active
// administration the server table `administration` lists.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/engine_error.h"
#include "release/release_document.h"
#include "server/state/server_state.h"

namespace tarnivel {

struct Engine;
struct ReleaseSchema;

// The release's schema for the engine kind "server" or "administration".
ReleaseSchema server_schema(const Release& release);
ReleaseSchema administration_schema(const Release& release);

// Errors, each ending the call with nothing kept open: dir + " is not installed here:
// run install first" (no readable secret.key), "secret.key is not 32 bytes", the texts
// of load_tls_certificate, "the server's directory: " + the engine's error text, and
// "the server's " + table when the release lacks the server table `administration` or
// `account`. An administration that does not open is reported on the standard error
// stream ("administration " + name + " is not opened: " + text) and left out; so is one
// whose directory is missing or holds no log ("its directory " + path + " is missing",
// "... holds no log"), which is never laid out anew here. A deactivated administration
// is left out silently. An entry of `administrations` that no administration is
// registered with is set aside first (set_aside_administration_directory), with its
// line on the standard error stream. The administrations are opened on several threads at once, so
// their lines may come in any order.
std::expected<std::shared_ptr<ServerTables>, std::string> open_server(const std::string& dir, Release release,
                                                                      bool dev, std::uint16_t port);

// Clears the entry `name` of `administrations` in the server directory `dir`, which no
// administration is registered with (a creation that a crash cut short): removed when
// it holds no file, else moved, durably, to `administrations-aside` (under name, or
// name.2, name.3 ... when taken). The line that tells what was done, or the failure's.
// open_server does so for every such entry before it opens any administration.
std::expected<std::string, std::string> set_aside_administration_directory(const std::string& dir,
                                                                           const std::string& name);

// A restore (server/backup/restore.h) copies a backup beside its target under the
// target's name + kRestoringSuffix, renames the finished copy to + kRestoredSuffix,
// moves the target aside and renames the copy to the target.
inline constexpr std::string_view kRestoringSuffix = ".restoring";
inline constexpr std::string_view kRestoredSuffix = ".restored";

// Settles what a restore cut short (a crash, a kill) left in the server directory `dir`,
// for `server` and every entry of `administrations`: a copy under kRestoringSuffix may
// be partial and is removed (the backup it came from is still there); a finished copy
// under kRestoredSuffix is put in place when its target is missing (the target was
// moved aside already), else removed (the restore had not begun to change anything).
// One line for each, also for a failure. open_server does this before it opens
// anything, so that a server cut off between the two renames is not laid out anew.
std::vector<std::string> settle_interrupted_restores(const std::string& dir);

// The engine directory `directory` inside `administrations` of the server directory.
std::string administration_path(const ServerTables& state, const std::string& directory);

// Opens the engine directory `directory` inside `administrations` of the server directory
// with the release's administration tables, laying out a new engine where there is none:
// for the creation of an administration. open_server opens only those whose directory
// holds a log.
std::expected<std::shared_ptr<Engine>, EngineError> open_administration(const ServerTables& state,
                                                                        const std::string& directory);
// The same with the administration schema made once for many openings.
std::expected<std::shared_ptr<Engine>, EngineError> open_administration(const ServerTables& state,
                                                                        const std::string& directory,
                                                                        const ReleaseSchema& schema);

}  // namespace tarnivel
