// server/startup holds the process: the command line and its dispatch, install and the
// system service, the console commands, the route table, running the server (this file)
// and the periodic tasks. Invariant: a server directory is served by one process at a
// time, under its directory lock, which the console commands that change it take too.
//
// The `run` command: lock the server directory, load the release, open the server,
// make sure an enrolment code exists while no administrator can log in, and serve
// until the process ends (SIGTERM or SIGINT end it with exit code 0).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dir_lock.h"
#include "release/release_document.h"
#include "server/startup/command_line.h"

namespace tarnivel {

class ServerTables;

// Succeeds when the directory holds an installed server (its key file); else fails with
// dir + " is not installed here: run install first", or, when it holds a server database
// without the key, with dir + " holds a server database but no secret.key: ..." saying
// how to go on. Asked before anything is made, so
// that a command on a mistyped or never installed directory leaves nothing behind.
std::expected<void, std::string> require_installed(const std::string& dir);

// Creates the directory (with its parents) and takes its lock without waiting; the lock
// lasts as long as the returned value. Errors: the system's text, or "a server runs on "
// + dir + " already; stop it first".
std::expected<DirectoryLock, std::string> take_lock_file(const std::string& dir);

// The release of --release, else the one the running executable carries.
std::expected<Release, std::string> load_release(const ServerOptions& options);

// The server directory, when installed, locked, then opened with the release in force;
// the lock is held as long as the value lives. The first error's text.
struct LockedServer {
  DirectoryLock lock;
  std::shared_ptr<ServerTables> state;
};
std::expected<LockedServer, std::string> lock_and_open_server(const ServerOptions& options);

// The directory's absolute path: canonical where it exists, else the absolute form of
// the path as given, without "." and ".." and a trailing "/". Every message that names
// a server directory names it so.
std::string whole_path(const std::string& dir);

// "release " + product + " " + version + ", code " + the code's version: what --version
// prints, and a development run under the directory line.
std::string version_line(const Release& release);

// Prints "directory " + whole_path(dir): the first line of every console command that
// acts on a server directory, so that a user sees at once which one.
void print_directory_line(const std::string& dir);

// The port the directory was installed on or last served on (its file `port`, decimal),
// none when it remembers none; and the remembering, durably.
std::optional<std::uint16_t> remembered_port(const std::string& dir);
std::expected<void, std::string> remember_port(const std::string& dir, std::uint16_t port);

// Returns only when start-up fails, with its text. Prints the directory line once the
// server is open, unless `directory_named` (install named it already). `ready`, when
// given, is called once the seed is written and the enrolment code is there, just before
// serving. SIGTERM and SIGINT end it with exit code 0 after "stopping on " + the
// signal's name and "stopped".
std::expected<void, std::string> run_server(const ServerOptions& options, bool directory_named = false,
                                            const std::function<void()>& ready = {});

}  // namespace tarnivel
