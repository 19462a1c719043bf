/*
 * Carries out the console commands that work on a server directory: recovering access, verifying
 * and rechaining logs, and making and restoring backups. They share a pattern: check or open the
 * directory, print which one it is, do the work, and return the first error as text for the caller
 * to print. Verify and rechain walk the engines' directories on disk, whereas backup goes through
 * the administrations of the opened server. Recover also reads the system service's unit, to print
 * the port on which clients will find the server.
 */
#include "server/startup/console_commands.h"

#include <cstdio>
#include <optional>

#include "engine/db/logged_rows.h"
#include "engine/log/log_rechain.h"
#include "engine/log/log_verify.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "server/backup/backups.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/backup/restore.h"
#include "server/startup/run_server.h"
#include "server/state/server_state.h"
#include "platform/console.h"

namespace tarnivel {

// The server's own directory comes first and is returned even when the administrations cannot be
// listed. The names found are not filtered, so any entry in that folder is taken for an engine's
// directory.
std::vector<std::string> engine_directories(const std::string& dir) {
  std::vector<std::string> out{join_path(dir, "server")};
  const std::string administrations = join_path(dir, "administrations");
  if (auto names = list_directory(administrations))
    for (const std::string& name : *names) out.push_back(join_path(administrations, name));
  return out;
}

namespace {

// The words of an ExecStart line, as install's unit writes them: plain words, or words
// in double quotes with "\\" before a quote or a backslash; "%%" and "$$" stand for
// one sign each.
std::vector<std::string> exec_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    const bool quoted = line[i] == '"';
    if (quoted) ++i;
    // For example, the line "a \"b\"" 100%% gives two words, a "b" and 100%. A backslash escapes
    // just inside quotes; elsewhere it is kept as it stands, as is a single percent or dollar
    // sign.
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted ? c == '"' : (c == ' ' || c == '\t')) break;
      if (quoted && c == '\\' && i + 1 < line.size()) {
        word.push_back(line[++i]);
      } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
        word.push_back(c);
        ++i;
      } else {
        word.push_back(c);
      }
    }
    // Steps over the closing quote. Without one, the word runs to the end of the line and is still
    // kept; a pair of quotes with nothing between gives an empty word.
    if (quoted && i < line.size()) ++i;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

// The first ExecStart line decides. None when the unit cannot be read, serves another directory or
// names no --dir, or when its port does not parse; the caller then keeps the port it had.
std::optional<std::uint16_t> service_port(const std::string& dir, const ServiceManager& services) {
  auto unit = read_file(join_path(services.unit_directory(), std::string(kServiceName) + ".service"));
  if (!unit) return std::nullopt;
  std::string_view text = *unit;
  const std::string_view key = "ExecStart=";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // On a last line without a line feed this lands one past the end, which the loop's condition
    // takes as finished.
    at = end + 1;
    if (!line.starts_with(key)) continue;
    const std::vector<std::string> words = exec_words(line.substr(key.size()));
    std::optional<std::string> served_dir;
    std::optional<std::string> port;
    // Stops one short of the end, since an option needs a word after it; when an option is
    // repeated, the last value wins.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "--dir") served_dir = words[i + 1];
      if (words[i] == "--port") port = words[i + 1];
    }
    // Both paths go through plain_path, so that they are compared in the same form.
    if (!served_dir || plain_path(*served_dir) != plain_path(dir)) return std::nullopt;
    // The unit runs on the default port when it names none.
    if (!port) return ServerOptions{}.port;
    return parse_port(*port);
  }
  return std::nullopt;
}

std::expected<void, std::string> recover_command(const ServerOptions& given, const ServiceManager& services) {
  // The code is printed with the address a client pairs at: the port of --port, else
  // the one the system service serves this directory on.
  ServerOptions options = given;
  // With neither --port nor a matching unit, the port stays at the default of ServerOptions, 4730.
  if (!options.port_given)
    if (auto port = service_port(options.dir, services)) options.port = *port;
  auto opened = lock_and_open_server(options);
  if (!opened) return std::unexpected(opened.error());
  print_directory_line(options.dir);
  auto code = create_enrol_pairing(*opened->state);
  if (!code) return std::unexpected(code.error());
  print_pairing_code(*opened->state, *code);
  print_line("start the server again; pairing with this code enrols a new administrator beside the accounts there are.");
  return {};
}

std::expected<void, std::string> verify_command(const ServerOptions& options) {
  // verify reads the logs alone and needs no key, but a directory without the server's
  // database was never installed, which is said as the other commands say it.
  if (!path_exists(join_path(options.dir, "server")))
    if (auto installed = require_installed(options.dir); !installed) return std::unexpected(installed.error());
  print_directory_line(options.dir);
  bool all_intact = true;
  for (const std::string& engine : engine_directories(options.dir)) {
    auto intact = verify_log(join_path(engine, "log"));
    // An error in reading a log ends the command here, but a broken chain is just remembered, so
    // the logs after it are still checked and reported.
    if (!intact) return std::unexpected(engine + ": " + intact.error());
    print_line((*intact ? "intact " : "BROKEN ") + engine);
    all_intact = all_intact && *intact;
  }
  // Every administration the server's log registers has its directory; read from the log
  // alone, since verify opens no engine.
  bool all_present = true;
  const std::string server = join_path(options.dir, "server");
  auto registered = read_logged_table(join_path(server, "log"), "administration");
  if (!registered) return std::unexpected(server + ": " + registered.error());
  // When the log yields no such table there is nothing to compare, and all_present stays true.
  if (*registered) {
    const auto column = visible_column_position((*registered)->table, "directory");
    for (const auto& [id, cells] : (*registered)->rows) {
      // A row can hold fewer cells than the column's position; it is then treated like one without
      // a name and passed over, not reported as missing.
      const Value* named = column && *column < cells.size() ? &cells[*column] : nullptr;
      const auto* text = named ? named->get_if<Value::Text>() : nullptr;
      if (text == nullptr || text->text.empty()) continue;
      const std::string path = join_path(join_path(options.dir, "administrations"), text->text);
      // An existing directory is not enough: a name that fails is_single_name is reported too,
      // even if its path leads somewhere.
      if (is_single_name(text->text) && is_directory(path)) continue;
      print_line("MISSING " + path + " (administration " + std::to_string(id) + ")");
      all_present = false;
    }
  }
  // With both faults found, the returned error names the chain; the MISSING lines have been
  // printed by then.
  if (!all_intact) return std::unexpected(std::string("a chain is broken"));
  if (!all_present) return std::unexpected(std::string("a registered administration has no directory"));
  return {};
}

std::expected<void, std::string> rechain_command(const ServerOptions& options) {
  if (auto installed = require_installed(options.dir); !installed) return std::unexpected(installed.error());
  // Held in a local until the function returns, so the lock spans the work on all the engines.
  auto lock = take_lock_file(options.dir);
  if (!lock) return std::unexpected(lock.error());
  print_directory_line(options.dir);
  for (const std::string& engine : engine_directories(options.dir)) {
    auto rechained = rechain(engine);
    // Stops at the first failure; engines handled before it keep their new chain.
    if (!rechained) return std::unexpected(engine + ": " + rechained.error());
    if (*rechained) print_line("rechained " + std::to_string(**rechained) + " records " + engine);
    else print_line("already in the new chain " + engine);
  }
  return {};
}

std::expected<void, std::string> backup_command(const ServerOptions& options) {
  auto opened = lock_and_open_server(options);
  if (!opened) return std::unexpected(opened.error());
  print_directory_line(options.dir);
  const ServerTables& server = *opened->state;
  std::expected<BackupMade, std::string> made;
  {
    // The inner block ends the progress line before a result or an error is printed. The callback
    // refers to the line and is passed by pointer, so both have to live until the backup returns.
    ProgressLine line("backing up the server's database");
    const BackupProgress progress = [&line](std::uint64_t done, std::uint64_t total) { line.show(done, total); };
    made = backup_server(server, system_backup_clock(), &progress);
  }
  if (!made) return std::unexpected(made.error());
  print_line(made->directory);
  std::vector<std::uint64_t> ids;
  // Collecting ids first lets go of the snapshot's references to the engines before the long
  // copying starts; the backups are then asked for by id.
  for (const auto& [id, engine] : server.administrations.snapshot()) ids.push_back(id);
  for (std::uint64_t id : ids) {
    std::expected<BackupRow, std::string> backed_up;
    {
      ProgressLine line("backing up administration " + std::to_string(id));
      const BackupProgress progress = [&line](std::uint64_t done, std::uint64_t total) { line.show(done, total); };
      backed_up = backup_administration(server, id, "manual", system_backup_clock(), &progress);
    }
    // The first failure ends the command, leaving later administrations without a backup; those
    // already made are not undone here.
    if (!backed_up) return std::unexpected(backed_up.error());
    print_line("administration " + std::to_string(id) + " backed up");
  }
  return {};
}

std::expected<void, std::string> restore_command(const ServerOptions& options) {
  // The parser already demands exactly one word for restore; this keeps front() below valid for
  // options built any other way, as it is undefined on an empty list.
  if (options.positionals.size() != 1) return std::unexpected(usage_text());
  // A backup holds one database, not the server's key or certificate: put back into a
  // directory with no server, it would leave one that no command can use. The directory
  // is checked before anything is made in it.
  if (!require_installed(options.dir))
    return std::unexpected(options.dir + " holds no installed server, and a backup does not carry the server's key "
                                         "or certificate: run install --dir " + options.dir +
                           " first (or copy the old server directory there whole), stop the server, then restore "
                           "the backup into it");
  auto lock = take_lock_file(options.dir);
  if (!lock) return std::unexpected(lock.error());
  // Loaded before the copying, so a release that cannot be loaded stops the command while the
  // directory's databases are still as they were.
  auto release = load_release(options);
  if (!release) return std::unexpected(release.error());
  print_directory_line(options.dir);
  std::expected<std::string, std::string> restored;
  {
    ProgressLine line("copying the backup");
    const BackupProgress progress = [&line](std::uint64_t done, std::uint64_t total) { line.show(done, total); };
    restored = restore_backup(options.dir, options.positionals.front(), *release, system_backup_clock(), &progress);
  }
  if (!restored) return std::unexpected(restored.error());
  print_line(*restored);
  return {};
}

}  // namespace tarnivel
