/*
 * Writes a backup into a directory whose name ends in .part and renames it to its bare stamp as
 * the last step, so an interrupted run is recognised by its name. Before the copy, write_backup
 * claims the base, clears earlier leftovers and picks the previous backup to hand to the engine's
 * copy. After it, the copied log is verified and backup.json is added, the file by which
 * list_backups recognises a backup. The claim is held throughout, which keeps the clearing in one
 * call away from the copy of another.
 */
#include "server/backup/backup_writer.h"

#include <boost/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "engine/db/engine_backup.h"
#include "engine/log/log_verify.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "server/http/api_middleware.h"
#include "server/state/server_rows.h"
#include "types/time.h"
#include "types/utf8.h"

namespace tarnivel {

namespace fs = std::filesystem;

namespace {

// Recurses with depth as the nesting level, two spaces for each. The opening bracket is not
// indented, because it follows its key or the indent the caller wrote. At depth 1 the members get
// 4 spaces and the closing bracket 2.
void pretty(const boost::json::value& value, std::string& out, std::size_t depth) {
  const std::string inner((depth + 1) * 2, ' ');
  const std::string outer(depth * 2, ' ');
  if (const boost::json::object* object = value.if_object()) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      // The key goes through the serializer so that quotes and control characters in it come out
      // escaped.
      out += boost::json::serialize(boost::json::string(member.key()));
      out += ": ";
      pretty(member.value(), out, depth + 1);
    }
    out += "\n" + outer + "}";
    return;
  }
  if (const boost::json::array* array = value.if_array()) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const boost::json::value& element : *array) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      pretty(element, out, depth + 1);
    }
    out += "\n" + outer + "]";
    return;
  }
  out += boost::json::serialize(value);
}

// A new directory readable by its owner alone; everything made inside it is out of
// others' reach whatever its own mode.
IoResult make_private_directory(const std::string& path) { return make_directory(path, 0700); }

// One backup at a time per base in this process, so that removing what earlier backups
// left under ".part" never meets one still being written.
class BaseClaim {
 public:
  // Blocks until no other claim holds the same text. Bases are compared as strings, so callers
  // must spell one base alike. A thread that claims a base it already holds would wait for itself,
  // which is why write_backup calls the _claimed variant below.
  explicit BaseClaim(std::string base) : base_(std::move(base)) {
    std::unique_lock lock(mutex());
    freed().wait(lock, [&] { return !claimed().contains(base_); });
    claimed().insert(base_);
  }
  ~BaseClaim() {
    {
      std::lock_guard lock(mutex());
      claimed().erase(base_);
    }
    // Waiters for different bases share this one condition variable, so all are woken and each
    // tests its own base again; waking one could pick a thread whose base is still taken.
    freed().notify_all();
  }
  BaseClaim(const BaseClaim&) = delete;
  BaseClaim& operator=(const BaseClaim&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& freed() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& claimed() {
    static std::set<std::string> s;
    return s;
  }
  std::string base_;
};

// REQUIRES: the base is claimed.
std::vector<std::string> remove_cut_backups_claimed(const std::string& base) {
  std::vector<std::string> lines;
  auto names = list_directory(base);
  if (!names) return lines;
  bool removed = false;
  for (const std::string& name : *names) {
    if (!name.ends_with(".part")) continue;
    const std::string path = join_path(base, name);
    // A leftover that cannot be removed gets its line, and the loop goes on to the others.
    if (auto gone = remove_tree(path); !gone) {
      lines.push_back(path + ": a backup that was cut short cannot be removed: " + gone.error());
      continue;
    }
    removed = true;
    lines.push_back("removed " + path + ", a backup that was cut short");
  }
  // One sync after the loop covers all the removals in the base, and is skipped when nothing was
  // removed.
  if (removed) (void)sync_directory(base);
  return lines;
}

}  // namespace

std::vector<std::string> remove_cut_backups(const std::string& base) {
  BaseClaim claim(base);
  return remove_cut_backups_claimed(base);
}

BackupClock system_backup_clock() { return [] { return now_micros(); }; }

// A time before the epoch is clamped to 0. Dashes and colons are dropped, so a date written
// 2024-05-06 becomes 20240506.
std::string backup_stamp(std::int64_t at) {
  std::string text = format_timestamp(std::max<std::int64_t>(at, 0));
  std::erase_if(text, [](char c) { return c == ':' || c == '-'; });
  return text;
}

// An entry counts when it holds backup.json as a regular file; symlink_status does not follow a
// link, so a linked one does not count. The .part suffix is not tested, so write_backup clears
// leftovers before calling this.
std::expected<std::vector<std::string>, std::string> list_backups(const std::string& base) {
  auto names = list_directory(base);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> out;
  for (std::string& name : *names) {
    std::error_code ec;
    if (!is_valid_utf8(name)) continue;
    if (fs::is_regular_file(fs::symlink_status(join_path(join_path(base, name), "backup.json"), ec)))
      out.push_back(std::move(name));
  }
  return out;
}

// Sums file sizes through all levels: a file of 100 bytes beside a subdirectory holding 50 gives
// 150. Symbolic links are neither followed nor counted, which also rules out loops through them.
// What cannot be read adds 0, so the total may be too low.
std::uint64_t directory_size(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator entries(path, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_entry& entry : entries) {
    std::error_code status_ec;
    fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      total += directory_size(entry.path().string());
    } else if (fs::is_regular_file(status)) {
      std::error_code size_ec;
      std::uintmax_t size = entry.file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

std::string pretty_json(const boost::json::value& value) {
  std::string out;
  pretty(value, out, 0);
  return out;
}

// Any error after the .part directory is made leaves it in place; the next backup to this base, or
// remove_cut_backups, clears it.
std::expected<BackupMade, std::string> write_backup(Engine& engine, const std::string& base,
                                                    boost::json::object description, const BackupClock& clock,
                                                    const BackupProgress* progress) {
  if (auto made = make_directories(base); !made) return std::unexpected(base + ": " + made.error());
  BaseClaim claim(base);
  (void)remove_cut_backups_claimed(base);

  // The clock is read once, so the directory's name and the "at" in the description tell the same
  // moment.
  const std::int64_t at = std::max<std::int64_t>(clock(), 0);
  const std::string stamp = backup_stamp(at);
  const std::string final_dir = join_path(base, stamp);
  const std::string part_dir = final_dir + ".part";

  // The greatest name as text is taken as the latest backup, which relies on the stamps sorting in
  // order of time. With no backups, or an unreadable base, it stays empty.
  std::optional<std::string> previous;
  if (auto names = list_backups(base); names && !names->empty())
    previous = join_path(base, *std::max_element(names->begin(), names->end()));

  if (auto made = make_private_directory(part_dir); !made) return std::unexpected(part_dir + ": " + made.error());
  auto tx = copy_engine_for_backup(engine, part_dir, previous, progress);
  if (!tx) return std::unexpected(part_dir + ": " + tx.error());
  // The copy is checked as a restore will check it. A damaged byte in a record written
  // long ago leaves the server serving from its pages, but every backup taken from then
  // on could never be restored: that is said now, while the earlier backups still hold.
  std::uint64_t logged = 0;
  auto intact = verify_log(join_path(part_dir, "log"), &logged);
  if (!intact) return std::unexpected(part_dir + ": " + intact.error());
  // verify_log answers in two ways: an error when the check itself fails, and false when it ran
  // and found the chain broken.
  if (!*intact) return std::unexpected(part_dir + ": the chain of its log is broken");
  // A log that runs past the transaction is accepted: for a copy taken at 120, a log ending at 123
  // passes and one ending at 118 is refused.
  if (logged < *tx)
    return std::unexpected(part_dir + ": its log ends at transaction " + std::to_string(logged) +
                           ", before the transaction " + std::to_string(*tx) + " it was taken at");

  // These three keys replace any the caller put in the description under the same names.
  description["tx"] = *tx;
  description["at"] = format_timestamp(at);
  description["code"] = kServerCodeVersion;
  // Written after the checks on the log, so a copy that failed them never holds the file that
  // marks a backup.
  if (auto written = write_private_file(join_path(part_dir, "backup.json"), pretty_json(description)); !written)
    return std::unexpected(written.error());

  // A directory of the same stamp, finished or not, is never replaced: rename refuses
  // to put a directory over one that holds anything.
  if (auto renamed = rename_durably(part_dir, final_dir); !renamed)
    return std::unexpected(final_dir + ": " + renamed.error());
  return BackupMade{final_dir, *tx};
}

}  // namespace tarnivel
