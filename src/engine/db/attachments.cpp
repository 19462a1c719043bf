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

}  // namespace

std::expected<AttachmentDigest, std::string> write_pending_attachment(const Engine& engine, std::string_view bytes) {
  AttachmentDigest digest = sha256(bytes);
  std::string name = to_hex(digest);
  std::string target = join_path(engine.pending_dir, name);
  std::string part = target + "." + std::to_string(part_counter.fetch_add(1)) + ".part";
  // Durable before it is answered: the bytes, then the name in pending.
  auto written = [&]() -> IoResult {
    auto file = File::create_new(part, 0644);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write_at(0, bytes); !w) return w;
    return file->sync_data();
  }();
  if (written) written = rename_durably(part, target);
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
      (void)rename_durably(from, to);
      continue;
    }
    placed.push_back(std::move(from));
  }
  if (moved && !sync_directory(engine.attachments_dir)) return;
  for (const std::string& from : placed) (void)remove_file(from);
  if (!placed.empty()) (void)sync_directory(engine.pending_dir);
}

void settle_pending_files(Engine& engine) {
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;
  std::vector<std::string> named;
  PageSnapshot snapshot = begin_snapshot(engine.store);
  for (const std::string& name : *listed) {
    auto hash = hash_of_name(name);
    if (hash && is_file_referenced(snapshot, *hash)) named.push_back(name);
  }
  move_pending_into_place(engine, named);
}

void purge_stale_pending(Engine& engine, std::int64_t max_age) {
  auto log = engine.log.lock();
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;

  // Names that committed transactions hold: those the page file took, and those still
  // waiting in the log for the page file.
  PageSnapshot snapshot = begin_snapshot(engine.store);
  std::vector<std::string> unapplied_names;
  if (!log->unapplied.empty()) {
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
  for (const std::string& name : *listed) {
    std::string path = join_path(engine.pending_dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    if (modified > now || now - modified <= max_age) continue;
    if (named(name)) {
      keep.push_back(name);
      continue;
    }
    (void)remove_file(path);
  }
  move_pending_into_place(engine, keep);
}

}  // namespace tarnivel
