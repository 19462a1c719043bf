#include "engine/db/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "crypto/sha256.h"
#include "engine/db/apply_transaction.h"
#include "engine/db/engine.h"
#include "engine/db/transaction_internals.h"
#include "engine/db/transactions.h"
#include "platform/files.h"
#include "types/hex.h"

namespace tarnivel {

namespace {

std::atomic<std::uint64_t> part_counter{0};

bool is_hex64(std::string_view name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<FileHash> hash_of_name(std::string_view name) {
  if (!is_lower_hex64(name)) return std::nullopt;
  auto bytes = from_hex(name);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  FileHash hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

// The bytes of the pending folder's files under their hash. REQUIRES: the space's lock.
void count_pending_locked(const Engine& engine, PendingSpace& space) {
  space.stored = 0;
  space.counted = true;
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;
  for (const std::string& name : *listed)
    if (is_hex64(name)) space.stored += plain_file_size(join_path(engine.pending_dir, name)).value_or(0);
}

std::unique_lock<std::mutex> lock_counted(const Engine& engine) {
  std::unique_lock lock(engine.pending_space.mutex);
  if (!engine.pending_space.counted) count_pending_locked(engine, engine.pending_space);
  return lock;
}

// Removes pending/<name>, or renames it to `to` when one is given, and takes its size off
// the count when that worked.
IoResult take_out_of_pending(const Engine& engine, const std::string& name, const std::string* to) {
  std::string path = join_path(engine.pending_dir, name);
  auto lock = lock_counted(engine);
  std::uint64_t size = plain_file_size(path).value_or(0);
  IoResult done = to != nullptr ? rename_path(path, *to) : remove_file(path);
  if (done && is_hex64(name)) engine.pending_space.stored -= std::min(size, engine.pending_space.stored);
  return done;
}

}  // namespace

bool take_pending_room(const Engine& engine, std::uint64_t n) {
  auto lock = lock_counted(engine);
  PendingSpace& space = engine.pending_space;
  const std::uint64_t used = space.stored + space.taken;
  const std::uint64_t limit = space.limit.load(std::memory_order_relaxed);
  if (used > limit || n > limit - used) return false;
  space.taken += n;
  return true;
}

void give_pending_room(const Engine& engine, std::uint64_t n) {
  std::lock_guard lock(engine.pending_space.mutex);
  engine.pending_space.taken -= std::min(n, engine.pending_space.taken);
}

std::uint64_t pending_room(const Engine& engine) {
  auto lock = lock_counted(engine);
  const PendingSpace& space = engine.pending_space;
  const std::uint64_t used = space.stored + space.taken;
  const std::uint64_t limit = space.limit.load(std::memory_order_relaxed);
  return used < limit ? limit - used : 0;
}

std::uint64_t pending_bytes(const Engine& engine) {
  auto lock = lock_counted(engine);
  return engine.pending_space.stored + engine.pending_space.taken;
}

IoResult place_pending_file(const Engine& engine, const std::string& part, std::string_view name, std::uint64_t size) {
  std::string target = join_path(engine.pending_dir, name);
  {
    // The rename and the count in one step: a file of the same name replaced, or a purge
    // counting the folder meanwhile, cannot count it twice.
    auto lock = lock_counted(engine);
    std::uint64_t replaced = plain_file_size(target).value_or(0);
    if (auto renamed = rename_path(part, target); !renamed) return renamed;
    PendingSpace& space = engine.pending_space;
    space.stored -= std::min(replaced, space.stored);
    space.stored += size;
  }
  return sync_directory(engine.pending_dir);
}

std::expected<AttachmentDigest, std::string> write_pending_attachment(const Engine& engine, std::string_view bytes) {
  AttachmentDigest digest = sha256(bytes);
  std::string name = to_hex(digest);
  std::string part = join_path(engine.pending_dir, name + "." + std::to_string(part_counter.fetch_add(1)) + ".part");
  // Durable before it is answered: the bytes, then the name in pending.
  auto written = [&]() -> IoResult {
    auto file = File::create_new(part, 0644);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write_at(0, bytes); !w) return w;
    return file->sync_data();
  }();
  if (written) written = place_pending_file(engine, part, name, bytes.size());
  if (!written) {
    (void)remove_file(part);
    return std::unexpected(written.error());
  }
  return digest;
}

std::expected<AttachmentDigest, std::string> store_attachment(WriteTransaction& transaction, std::string_view bytes) {
  return write_pending_attachment(transaction.engine(), bytes);
}

std::optional<std::string> attachment_exists(const Engine& engine, std::string_view name) {
  if (!is_lower_hex64(name)) return std::nullopt;
  std::string path = join_path(engine.attachments_dir, name);
  if (!is_plain_file(path)) return std::nullopt;
  return path;
}

std::optional<std::string> find_attachment_file(const Engine& engine, std::string_view name) {
  if (!is_hex64(name)) return std::nullopt;
  std::string path = join_path(engine.attachments_dir, name);
  if (is_plain_file(path)) return path;
  path = join_path(engine.pending_dir, name);
  if (is_plain_file(path)) return path;
  return std::nullopt;
}

void move_pending_into_place(const Engine& engine, const std::vector<std::string>& names) {
  bool moved = false;
  std::vector<std::string> placed;
  std::set<std::string> done;
  for (const std::string& name : names) {
    if (!is_lower_hex64(name) || !done.insert(name).second) continue;
    std::string from = join_path(engine.pending_dir, name);
    if (!is_plain_file(from)) continue;
    {
      auto file = File::open_read(from);
      if (!file || !file->sync()) continue;
    }
    // A second name in attachments first, then the pending one goes: a crash between
    // leaves the file under both names, never under neither. A file of that name in
    // attachments holds the same bytes.
    std::string to = join_path(engine.attachments_dir, name);
    if (auto linked = link_file(from, to); linked) {
      moved = true;
    } else if (!is_plain_file(to)) {
      // A file system without hard links: renamed, the new name flushed first.
      if (take_out_of_pending(engine, name, &to)) {
        (void)sync_directory(engine.attachments_dir);
        (void)sync_directory(engine.pending_dir);
      }
      continue;
    }
    placed.push_back(name);
  }
  if (moved && !sync_directory(engine.attachments_dir)) return;
  for (const std::string& name : placed) (void)take_out_of_pending(engine, name, nullptr);
  if (!placed.empty()) (void)sync_directory(engine.pending_dir);
}

void settle_pending_files(Engine& engine) {
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;
  std::vector<std::string> named;
  PageSnapshot snapshot = begin_snapshot(engine.store);
  bool removed = false;
  for (const std::string& name : *listed) {
    // An upload still being written when the process before this one ended: nothing
    // writes it any more.
    if (name.ends_with(".part")) {
      removed = remove_file(join_path(engine.pending_dir, name)).has_value() || removed;
      continue;
    }
    auto hash = hash_of_name(name);
    if (hash && is_file_referenced(snapshot, *hash)) named.push_back(name);
  }
  if (removed) (void)sync_directory(engine.pending_dir);
  move_pending_into_place(engine, named);
}

void purge_stale_pending(Engine& engine, std::int64_t max_age) {
  auto log = engine.log.lock();
  // The folder is counted again as it is gone through, which also corrects the count
  // for files that left it by other ways (an erasure of the row naming one).
  std::unique_lock space_lock(engine.pending_space.mutex);
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;

  // Names that committed transactions hold: those the page file took, and those still
  // waiting in the log for the page file.
  PageSnapshot snapshot = begin_snapshot(engine.store);
  std::vector<std::string> unapplied_names;
  if (!log->unapplied.empty() && log->flusher->write_handed_over()) {
    SharedCatalogue catalogue = catalogue_at(engine, snapshot);
    for (const UnappliedEntry& entry : log->unapplied) {
      auto logged = read_transaction_at(log->log_dir, entry.position());
      if (!logged) continue;
      for (const Op& op : logged->ops)
        if (const auto* c = op.get_if<Op::Catalogue>(); c && c->catalogue) catalogue = c->catalogue;
      collect_put_file_names(catalogue->tables, logged->ops, unapplied_names);
    }
  }
  auto named = [&](const std::string& name) {
    auto hash = hash_of_name(name);
    if (!hash) return false;
    if (std::find(unapplied_names.begin(), unapplied_names.end(), name) != unapplied_names.end()) return true;
    return is_file_referenced(snapshot, *hash);
  };

  const std::int64_t now = engine.now();
  std::vector<std::string> keep;
  std::uint64_t stored = 0;
  for (const std::string& name : *listed) {
    std::string path = join_path(engine.pending_dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::uint64_t counted = is_hex64(name) && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    const bool stale = modified <= now && now - modified > max_age;
    if (!stale || named(name)) {
      if (stale) keep.push_back(name);
      stored += counted;
      continue;
    }
    if (!remove_file(path)) stored += counted;
  }
  engine.pending_space.stored = stored;
  engine.pending_space.counted = true;
  space_lock.unlock();
  move_pending_into_place(engine, keep);
}

}  // namespace tarnivel
