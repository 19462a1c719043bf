#include "server/startup/run_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "engine/log/log_flush.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/service.h"
#include "server/acme/acme_renewal.h"
#include "server/http/api_middleware.h"
#include "server/http/connection_cap.h"
#include "server/backup/backups.h"
#include "server/accounts/enrol_pairing.h"
#include "server/backup/erase_relation.h"
#include "server/http/listener.h"
#include "server/administrations/open_server.h"
#include "server/startup/periodic_tasks.h"
#include "server/startup/route_table.h"
#include "server/http/runtime.h"
#include "server/administrations/seed_administration.h"
#include "server/startup/server_routes.h"
#include "server/state/server_state.h"
#include "platform/console.h"

namespace tarnivel {

namespace {

// What was committed is in the log already, so stopping needs no more than an exit; the
// two lines tell the person at the console (or the journal) that it was asked for and
// done. write() is safe in a signal handler, where the console helpers are not.
void say(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void stop_now(int signal) {
  say(signal == SIGINT ? "stopping on SIGINT\n" : "stopping on SIGTERM\n");
  say("stopped\n");
  _exit(0);
}

void end_on_stop_signals() {
  struct sigaction action {};
  action.sa_handler = stop_now;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

std::expected<void, std::string> require_installed(const std::string& dir) {
  if (path_exists(join_path(dir, "secret.key"))) return {};
  // A server database without its key (copied or restored alone): install refuses it as
  // installed already, so saying "run install" would lead nowhere.
  if (path_exists(join_path(dir, "server")))
    return std::unexpected(dir + " holds a server database but no secret.key: copy the old server directory's "
                                 "secret.key and tls/ there, or move " + join_path(dir, "server") +
                           " away and run install");
  return std::unexpected(dir + " is not installed here: run install first");
}

std::expected<DirectoryLock, std::string> take_lock_file(const std::string& dir) {
  if (auto made = make_directories(dir); !made) return std::unexpected(made.error());
  auto lock = DirectoryLock::acquire(dir);
  if (lock) return std::move(*lock);
  if (lock.error().first == LockFailure::Io) return std::unexpected(lock.error().second);
  return std::unexpected("a server runs on " + dir + " already; stop it first");
}

std::expected<Release, std::string> load_release(const ServerOptions& options) {
  return load_release(options.release);
}

std::expected<LockedServer, std::string> lock_and_open_server(const ServerOptions& options) {
  if (auto installed = require_installed(options.dir); !installed) return std::unexpected(installed.error());
  auto lock = take_lock_file(options.dir);
  if (!lock) return std::unexpected(lock.error());
  auto release = load_release(options);
  if (!release) return std::unexpected(release.error());
  auto state = open_server(options.dir, std::move(*release), options.dev, options.port);
  if (!state) return std::unexpected(state.error());
  for (const std::string& line : settle_cut_backups(**state)) error_line(line);
  return LockedServer{std::move(*lock), std::move(*state)};
}

std::string whole_path(const std::string& dir) {
  std::string path = plain_path(dir);
  if (!path.starts_with("/")) {
    // Not there (yet): absolute all the same, so that a relative --dir is not ambiguous.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (!ec) path = absolute.lexically_normal().string();
  }
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

std::string version_line(const Release& release) {
  return "release " + release.product + " " + version_text(release.version) + ", code " +
         std::string(kServerCodeVersion);
}

void print_directory_line(const std::string& dir) { print_line("directory " + whole_path(dir)); }

std::optional<std::uint16_t> remembered_port(const std::string& dir) {
  auto text = read_file(join_path(dir, "port"));
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  return parse_port(std::string(digits));
}

std::expected<void, std::string> remember_port(const std::string& dir, std::uint16_t port) {
  if (remembered_port(dir) == port) return {};
  auto written = write_file_durably(join_path(dir, "port"), std::to_string(port) + "\n");
  if (!written) return std::unexpected(join_path(dir, "port") + ": " + written.error());
  return {};
}

std::expected<void, std::string> run_server(const ServerOptions& options, bool directory_named,
                                            const std::function<void()>& ready) {
  // The connections and the administrations' files share the descriptors: take all the
  // system allows; the listener caps its connections below it.
  raise_descriptor_limit();
  auto opened = lock_and_open_server(options);
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<ServerTables> state = opened->state;
  state->exposure = ExposureSettings{options.mcp, options.mcp_origins, options.domain, options.acme};
  *state->owner_backups = options.owner_backups;

  if (!directory_named) print_directory_line(options.dir);
  if (options.dev) {
    print_line(version_line(state->release));
    print_line("certificate " + state->certificate);
  }

  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // A failed log flush that could not take its records back leaves no answer known to be
  // true for the commits waiting on it: the process ends before any is given, as a crash
  // would, and the service's unit starts it again.
  LogFlusher::on_failure_not_taken_back([](const std::string& why) {
    error_line("a log flush failed and what it held could not be taken back (" + why +
               "); the server ends without answering the writes that waited on it");
    end_process(kStoppedExitCode);
  });

  if (options.seed) {
    std::optional<std::expected<SeedResult, std::string>> seeded;
    try {
      runtime->run_blocking([&] { seeded = read_seed(*state, *options.seed); });
      if (!*seeded) return std::unexpected(seeded->error());
      print_line(seed_line(**seeded));
      // Before serving, so that whoever stops the server once it serves (an install's
      // caller) finds the seed in the page file, not only in the log.
      runtime->run_blocking([&] { make_seed_durable(*state, **seeded); });
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  if (auto enrolment = ensure_enrolment_code(*state); !enrolment) return enrolment;
  if (ready) ready();

  end_on_stop_signals();
  ServeOptions serve_options;
  serve_options.dir = state->dir;
  serve_options.port = state->port;
  serve_options.domain = state->exposure.domain;
  std::shared_ptr<const ServerTables> shared = state;
  Runtime& rt = *runtime;
  serve_options.start_acme = [&rt, dir = state->dir, exposure = state->exposure, dev = options.dev](
                                 std::shared_ptr<Certs> certs) {
    RenewalSettings settings;
    settings.dir = dir;
    settings.domain = exposure.domain.value_or("");
    settings.directory_url = exposure.acme.value_or(std::string(kDefaultAcmeDirectory));
    settings.console = dev;
    start_certificate_renewal(rt, std::move(settings), std::move(certs));
  };
  serve_options.on_listening = [shared, &rt](std::uint16_t port) {
    // The port a later run or recover without --port uses, kept before the server says it
    // serves: whoever stops it once it serves finds the port it served on.
    if (auto remembered = remember_port(shared->dir, port); !remembered) error_line(remembered.error());
    print_line("serving " + host_name(port));
    HourlyPasses passes;
    passes.backups = [](const ServerTables& server, std::int64_t& last) { run_scheduled_backups(server, last); };
    passes.erasure = [](const ServerTables& server) { run_retention_erasure(server); };
    start_periodic_tasks(rt, shared, std::move(passes));
    // An engine that takes no more writes comes back only by being opened again: the
    // process ends with a failure, which the service's unit restarts.
    watch_for_stopped_engines(rt, shared, [](const std::string& engine, const std::string& why) {
      error_line(engine + " takes no more writes (" + why + "); the server ends so that it is opened again");
      end_process(kStoppedExitCode);
    });
  };
  std::string failure = serve(*runtime, serve_options, build_server_router(state));
  return std::unexpected(std::move(failure));
}

}  // namespace tarnivel
