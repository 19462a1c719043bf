#include "server/backup/restore.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/log/log_verify.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "server/state/account_rows.h"
#include "server/administrations/open_server.h"

namespace tarnivel {

namespace fs = std::filesystem;

namespace {

bool exists_here(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The name a target is moved aside to, in its own parent directory.
std::string aside_path(const std::string& target, std::int64_t now) {
  fs::path path(target);
  std::string last = path.filename().string();
  if (last.empty()) last = "directory";
  return join_path(parent_directory(target), last + ".before-" + backup_stamp(now));
}

}  // namespace

bool is_plain_directory_name(std::string_view text) {
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  return !text.empty() && text.find_first_of("./\\") == std::string_view::npos &&
         std::none_of(text.begin(), text.end(), control);
}

std::expected<void, std::string> copy_directory(const std::string& from, const std::string& to,
                                                const CopyCounter* counted) {
  if (auto made = make_directories(to); !made) return std::unexpected(made.error());
  std::error_code ec;
  fs::directory_iterator entries(from, ec);
  if (ec) return std::unexpected(ec.message());
  for (const fs::directory_entry& entry : entries) {
    std::error_code status_ec;
    fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec) continue;
    const std::string target = join_path(to, entry.path().filename().string());
    if (fs::is_directory(status)) {
      if (auto copied = copy_directory(entry.path().string(), target, counted); !copied) return copied;
      continue;
    }
    // A backup holds directories and regular files alone. A symbolic link would be
    // followed out of the backup (to the server's keys, say, which the next backup of
    // the administration then hands to its owner), and a pipe would hold the restore
    // with the directory's lock.
    if (!fs::is_regular_file(status))
      return std::unexpected(entry.path().string() + ": neither a regular file nor a directory");
    // The files of a database hold personal data. Each copy is flushed; the names are
    // flushed with their directory below.
    const std::string source = entry.path().string();
    if (auto copied = copy_file(source, target, std::nullopt, 0600, counted); !copied) {
      // The system's text alone: the caller names the target.
      std::string_view text = copied.error();
      for (const std::string& named : {source, target})
        if (text.starts_with(named + ": ")) text.remove_prefix(named.size() + 2);
      return std::unexpected(std::string(text));
    }
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (auto synced = sync_directory(to); !synced) return std::unexpected(to + ": " + synced.error());
  return {};
}

std::expected<bool, std::string> relist_administration(Engine& server, const std::string& directory,
                                                       const boost::json::object& description) {
  WriteTransaction write = begin_write(server, upkeep_context());
  std::optional<FoundTable> administrations = write.table_by_name("administration");
  if (!administrations) return std::unexpected(std::string("no administration table"));
  for (const Row& row : write.rows_of_table(administrations->number)) {
    const Value& named = cell(administrations->table, row, "directory");
    if (named.is<Value::Text>() || named.is<Value::Code>() || named.is<Value::Checked>())
      if (cell_text(named) == directory) return false;
  }

  const boost::json::value* name = description.if_contains("name");
  const boost::json::value* language = description.if_contains("language");
  std::vector<std::pair<std::string_view, Value>> cells{
      {"name", Value::Text{name && name->is_string() ? std::string(name->as_string()) : directory}},
      {"directory", Value::Text{directory}}};
  Value choice = enum_value(administrations->table, "language",
                            language && language->is_string() ? std::string_view(language->as_string()) : "nl");
  if (!choice.is_null()) cells.emplace_back("language", std::move(choice));
  const std::uint64_t administration =
      add_row(write, administrations->number, make_row(administrations->table, cells));

  std::optional<FoundTable> accounts = write.table_by_name("account");
  if (!accounts) return std::unexpected(std::string("no account table"));
  std::optional<FoundTable> access = write.table_by_name("access");
  if (!access) return std::unexpected(std::string("no access table"));
  Value owner = enum_value(access->table, "role", "owner");
  if (owner.is_null()) owner = Value::Text{"owner"};
  for (const Row& account : write.rows_of_table(accounts->number)) {
    if (cell(accounts->table, account, "administrator") != Value(Value::Boolean{true})) continue;
    add_row(write, access->number,
            make_row(access->table, {{"account", Value::Reference{account.id}},
                                     {"administration", Value::Reference{administration}},
                                     {"role", owner}}));
  }
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue tables_catalogue = write.shared_catalogue();
  const std::vector<Table>& tables = tables_catalogue->tables;
  auto committed = commit(std::move(write));
  if (!committed) return std::unexpected(engine_error_text(committed.error(), &tables));
  return true;
}

std::expected<std::string, std::string> restore_backup(const std::string& server_dir, const std::string& backup,
                                                       const Release& release, const BackupClock& clock,
                                                       const BackupProgress* progress) {
  auto text = read_file(join_path(backup, "backup.json"));
  if (!text) return std::unexpected(backup + ": " + text.error());
  std::error_code parse_ec;
  boost::json::value parsed = boost::json::parse(*text, parse_ec);
  if (parse_ec) return std::unexpected("backup.json: " + parse_ec.message());
  if (!parsed.is_object()) return std::unexpected(std::string("backup.json: not a JSON object"));
  const boost::json::object& description = parsed.as_object();

  std::uint64_t logged = 0;
  auto intact = verify_log(join_path(backup, "log"), &logged);
  if (!intact) return std::unexpected(intact.error());
  if (!*intact) return std::unexpected(backup + ": the chain of its log is broken");
  // A log cut at a record's end still holds its chain: what the backup says it reached
  // tells a whole one. The log may reach beyond it (records appended while the copy was
  // taken), never fall short: a start would rebuild the pages from the shorter log and
  // the transactions after it would be gone.
  if (const boost::json::value* tx = description.if_contains("tx"); tx && tx->is_number()) {
    boost::system::error_code ec;
    const auto reached = tx->to_number<std::uint64_t>(ec);
    if (!ec && logged < reached)
      return std::unexpected(backup + ": its log ends at transaction " + std::to_string(logged) +
                             ", before the transaction " + std::to_string(reached) + " it was taken at");
  }

  const boost::json::value* of = description.if_contains("of");
  std::string target;
  std::string directory;
  if (of && of->is_string() && of->as_string() == "administration") {
    const boost::json::value* named = description.if_contains("directory");
    if (!named || !named->is_string() || !is_plain_directory_name(named->as_string()))
      return std::unexpected(std::string("backup.json names no directory"));
    directory = std::string(named->as_string());
    target = join_path(join_path(server_dir, "administrations"), directory);
  } else if (of && of->is_string() && of->as_string() == "server") {
    target = join_path(server_dir, "server");
  } else {
    return std::unexpected(std::string("backup.json says neither server nor administration"));
  }

  // The whole copy is made under a name no server opens before anything is moved, then
  // renamed to say it is whole: a start after a cut removes a partial copy and puts a
  // whole one in place when the target is gone (settle_interrupted_restores).
  const std::string partial = target + std::string(kRestoringSuffix);
  const std::string copy = target + std::string(kRestoredSuffix);
  (void)remove_tree(partial);
  (void)remove_tree(copy);
  if (auto made = make_directories(parent_directory(target)); !made) return std::unexpected(target + ": " + made.error());
  if (auto made = make_directory(partial, 0700); !made) return std::unexpected(target + ": " + made.error());
  const std::uint64_t total = progress ? directory_size(backup) : 0;
  std::uint64_t done = 0;
  const CopyCounter count = [&](std::uint64_t bytes) {
    done += bytes;
    (*progress)(std::min(done, total), total);
  };
  if (progress) (*progress)(0, total);
  auto copied = copy_directory(backup, partial, progress ? &count : nullptr);
  if (copied && progress && done < total) (*progress)(total, total);
  if (!copied) {
    (void)remove_tree(partial);
    return std::unexpected(target + ": " + copied.error());
  }
  (void)remove_file(join_path(partial, "backup.json"));
  (void)sync_directory(partial);
  if (auto whole = rename_durably(partial, copy); !whole) {
    (void)remove_tree(partial);
    return std::unexpected(target + ": " + whole.error());
  }

  std::vector<std::string> lines;
  std::optional<std::string> aside;
  if (exists_here(target)) {
    aside = aside_path(target, clock());
    if (auto moved = rename_durably(target, *aside); !moved) {
      (void)remove_tree(copy);
      return std::unexpected(target + ": " + moved.error());
    }
    lines.push_back("moved " + target + " aside to " + *aside);
  }
  if (auto placed = rename_durably(copy, target); !placed) {
    if (aside) (void)rename_durably(*aside, target);
    (void)remove_tree(copy);
    return std::unexpected(target + ": " + placed.error());
  }
  const boost::json::value* tx = description.if_contains("tx");
  lines.push_back("restored " + target + " to transaction " + (tx ? boost::json::serialize(*tx) : "null"));

  if (!directory.empty()) {
    auto server = open_engine(join_path(server_dir, "server"), "server", server_schema(release));
    if (!server) return std::unexpected(engine_error_text(server.error()));
    auto listed = relist_administration(**server, directory, description);
    if (!listed) return std::unexpected(listed.error());
    if (*listed) lines.push_back("listed administration " + directory + " again, made over to every administrator");
  }

  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

}  // namespace tarnivel
