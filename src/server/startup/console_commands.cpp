#include "server/startup/console_commands.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "engine/db/logged_rows.h"
#include "engine/log/log_rechain.h"
#include "engine/log/log_verify.h"
#include "platform/files.h"
#include "server/backup/backups.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/backup/restore.h"
#include "server/startup/run_server.h"
#include "server/state/server_state.h"
#include "platform/console.h"

namespace tarnivel {

std::vector<std::string> engine_directories(const std::string& dir) {
  std::vector<std::string> out{join_path(dir, "server")};
  const std::string administrations = join_path(dir, "administrations");
  if (auto names = list_directory(administrations))
    for (const std::string& name : *names) out.push_back(join_path(administrations, name));
  return out;
}

std::expected<void, std::string> recover_command(const ServerOptions& options) {
  auto opened = lock_and_open_server(options);
  if (!opened) return std::unexpected(opened.error());
  auto code = create_enrol_pairing(*opened->state);
  if (!code) return std::unexpected(code.error());
  print_pairing_code(*opened->state, *code);
  print_line("start the server again; pairing with this code enrols a new administrator beside the accounts there are.");
  return {};
}

std::expected<void, std::string> verify_command(const ServerOptions& options) {
  bool all_intact = true;
  for (const std::string& engine : engine_directories(options.dir)) {
    auto intact = verify_log(join_path(engine, "log"));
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
  if (*registered) {
    const auto column = visible_column_position((*registered)->table, "directory");
    for (const auto& [id, cells] : (*registered)->rows) {
      const Value* named = column && *column < cells.size() ? &cells[*column] : nullptr;
      const auto* text = named ? named->get_if<Value::Text>() : nullptr;
      if (text == nullptr || text->text.empty()) continue;
      const std::string path = join_path(join_path(options.dir, "administrations"), text->text);
      if (is_single_name(text->text) && is_directory(path)) continue;
      print_line("MISSING " + path + " (administration " + std::to_string(id) + ")");
      all_present = false;
    }
  }
  if (!all_intact) return std::unexpected(std::string("a chain is broken"));
  if (!all_present) return std::unexpected(std::string("a registered administration has no directory"));
  return {};
}

std::expected<void, std::string> rechain_command(const ServerOptions& options) {
  if (auto installed = require_installed(options.dir); !installed) return std::unexpected(installed.error());
  auto lock = take_lock_file(options.dir);
  if (!lock) return std::unexpected(lock.error());
  for (const std::string& engine : engine_directories(options.dir)) {
    auto rechained = rechain(engine);
    if (!rechained) return std::unexpected(engine + ": " + rechained.error());
    if (*rechained) print_line("rechained " + std::to_string(**rechained) + " records " + engine);
    else print_line("already in the new chain " + engine);
  }
  return {};
}

std::expected<void, std::string> backup_command(const ServerOptions& options) {
  auto opened = lock_and_open_server(options);
  if (!opened) return std::unexpected(opened.error());
  const ServerTables& server = *opened->state;
  auto made = backup_server(server);
  if (!made) return std::unexpected(made.error());
  print_line(made->directory);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, engine] : server.administrations.snapshot()) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto backed_up = backup_administration(server, id, "manual");
    if (!backed_up) return std::unexpected(backed_up.error());
    print_line("administration " + std::to_string(id) + " backed up");
  }
  return {};
}

namespace {

namespace fs = std::filesystem;

// A restore may make the server directory itself (a backup put back on a new machine).
// When it fails, the directories it made are taken away again with the lock file in
// them, as long as nothing else was put there: a mistyped --dir leaves nothing behind.
class MadeDirectories {
 public:
  explicit MadeDirectories(const std::string& dir) : dir_(fs::absolute(dir).lexically_normal()) {
    std::error_code ec;
    if (fs::exists(dir_, ec)) return;
    fs::path outermost = dir_;
    while (outermost.has_parent_path() && outermost.parent_path() != outermost &&
           !fs::exists(outermost.parent_path(), ec))
      outermost = outermost.parent_path();
    outermost_ = outermost;
  }

  void take_away() const {
    if (!outermost_) return;
    std::error_code ec;
    fs::remove(dir_ / "lock", ec);
    remove_empty(dir_);
    for (fs::path up = dir_; up != *outermost_ && up.has_parent_path(); up = up.parent_path())
      fs::remove(up.parent_path(), ec);
  }

 private:
  // Removes the empty directories under `dir` and `dir` itself when it is empty then.
  static void remove_empty(const fs::path& dir) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) remove_empty(entry.path());
    fs::remove(dir, ec);  // fails, and keeps it, when something is left inside
  }

  fs::path dir_;
  std::optional<fs::path> outermost_;
};

}  // namespace

std::expected<void, std::string> restore_command(const ServerOptions& options) {
  if (options.positionals.size() != 1) return std::unexpected(usage_text());
  const MadeDirectories made(options.dir);
  auto restored = [&]() -> std::expected<std::string, std::string> {
    auto lock = take_lock_file(options.dir);
    if (!lock) return std::unexpected(lock.error());
    auto release = load_release(options);
    if (!release) return std::unexpected(release.error());
    return restore_backup(options.dir, options.positionals.front(), *release);
  }();
  if (!restored) {
    made.take_away();
    return std::unexpected(restored.error());
  }
  print_line(*restored);
  return {};
}

}  // namespace tarnivel
