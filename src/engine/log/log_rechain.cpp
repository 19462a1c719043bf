#include "engine/log/log_rechain.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "crypto/sha256.h"
#include "engine/log/log_segments.h"
#include "engine/log/log_verify.h"
#include "platform/files.h"
#include "types/hex.h"

namespace tarnivel {

namespace {

ChainValue old_chain_hash(const ChainValue& previous, std::string_view body) {
  Sha256 h;
  h.update(std::span<const std::uint8_t>(previous.data(), previous.size()));
  h.update(body);
  return h.finish();
}

std::string hex_of(const ChainValue& v) {
  std::string out;
  out.reserve(64);
  hex_string(v, out);
  return out;
}

}  // namespace

std::expected<void, std::string> rename_with_retry(const std::string& from, const std::string& to) {
  std::string last;
  for (int attempt = 0; attempt < 21; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto renamed = rename_path(from, to);
    if (renamed) {
      // Both directory entries must survive a crash.
      auto d = sync_directory(parent_directory(to));
      if (d && parent_directory(from) != parent_directory(to)) d = sync_directory(parent_directory(from));
      if (!d) return std::unexpected(from + ": " + d.error());
      return {};
    }
    last = renamed.error();
  }
  return std::unexpected(from + ": " + last);
}

std::string rechained_log_path(const std::string& log_dir) { return log_dir + ".rechained"; }

std::expected<std::optional<std::uint64_t>, std::string> rechain_log(const std::string& log_dir,
                                                                     const std::string& backup_dir) {
  auto verified = verify_log(log_dir);
  if (!verified) return std::unexpected(verified.error());
  if (*verified) return std::optional<std::uint64_t>();

  auto segments = list_segments(log_dir);
  if (!segments) return std::unexpected(log_dir + ": " + segments.error());
  auto zeroed = build_zeroed_map(log_dir, *segments);
  if (!zeroed) return std::unexpected(zeroed.error());

  // Check and rewrite everything in memory before a single file is touched.
  ChainValue old_previous{};
  ChainValue new_previous{};
  std::uint64_t n = 0;
  std::vector<std::string> rewritten;
  rewritten.reserve(segments->size());
  for (const std::string& name : *segments) {
    auto bytes = read_segment(log_dir, name);
    if (!bytes) return std::unexpected(bytes.error());
    std::string_view segment(*bytes);
    std::string out;
    out.reserve(segment.size() + segment.size() / 8);
    std::uint64_t p = 0;
    while (p < segment.size()) {
      Frame f = read_frame(segment, p);
      if (f.status != FrameStatus::Whole)
        return std::unexpected(name + ".log: a torn record at byte " + std::to_string(p));
      auto header = deserialize_header(f.header);
      if (!header) return std::unexpected(name + ".log: an unreadable header at byte " + std::to_string(p));
      ++n;
      if (header->tx != n || header->employee)
        return std::unexpected(name + ".log: record " + std::to_string(header->tx) +
                               " is not of the old chain");
      ChainValue old_value = old_chain_hash(old_previous, f.body);
      if (hex_of(old_value) != header->hash) {
        std::optional<ChainValue> kept;
        auto it = zeroed->find(header->tx);
        if (it != zeroed->end()) {
          Digest digest = sha256(f.body);
          for (const ChainValue& d : it->second)
            if (d == digest) kept = decode_chain_value(header->hash);
        }
        if (!kept)
          return std::unexpected(name + ".log: the old chain is broken at record " + std::to_string(n));
        old_value = *kept;
      }
      old_previous = old_value;
      new_previous = chain_hash(new_previous, header->account, 0, f.body);
      header->hash = hex_of(new_previous);
      std::string head = serialize_header(*header);
      append_frame(out, head, f.body);
      p = f.next;
    }
    rewritten.push_back(std::move(out));
  }

  // The new log is made whole and durable beside the old one, then the two change
  // places in one step: a crash at any moment leaves the old log or the new one in
  // place, never a part of each or none.
  const std::string fresh = rechained_log_path(log_dir);
  if (auto r = remove_tree(fresh); !r) return std::unexpected(fresh + ": " + r.error());
  if (auto r = make_directories(fresh); !r) return std::unexpected(fresh + ": " + r.error());
  for (std::size_t i = 0; i < segments->size(); ++i) {
    std::string path = join_path(fresh, (*segments)[i] + ".log");
    auto file = File::create_new(path);
    if (!file) return std::unexpected(path + ": " + file.error());
    auto r = file->write_at(0, rewritten[i]);
    if (r) r = file->sync();
    if (!r) return std::unexpected(path + ": " + r.error());
  }
  if (auto r = sync_directory(fresh); !r) return std::unexpected(fresh + ": " + r.error());
  const std::string parent = parent_directory(log_dir);
  if (auto swapped = exchange_paths(fresh, log_dir); !swapped) {
    // A file system that cannot swap two names in one step: a crash between these two
    // renames leaves the new log under its own name and no log in place.
    if (auto r = rename_path(log_dir, backup_dir); !r) return std::unexpected(log_dir + ": " + r.error());
    if (auto r = rename_path(fresh, log_dir); !r) return std::unexpected(fresh + ": " + r.error());
  } else if (auto r = rename_path(fresh, backup_dir); !r) {
    return std::unexpected(fresh + ": " + r.error());
  }
  if (auto r = sync_directory(parent); !r) return std::unexpected(parent + ": " + r.error());
  if (parent_directory(backup_dir) != parent)
    if (auto r = sync_directory(parent_directory(backup_dir)); !r) return std::unexpected(backup_dir + ": " + r.error());

  auto again = verify_log(log_dir);
  if (!again) return std::unexpected(again.error());
  if (!*again) return std::unexpected(std::string("the new chain does not verify; the old log is in the backup"));
  return std::optional<std::uint64_t>(n);
}

std::expected<void, std::string> finish_interrupted_rechain(const std::string& engine_dir) {
  const std::string log = join_path(engine_dir, "log");
  if (path_exists(log)) return {};
  const std::string fresh = rechained_log_path(log);
  const std::string backup = join_path(engine_dir, "log.before-rechain");
  const bool has_fresh = path_exists(fresh);
  const bool has_backup = path_exists(backup);
  if (!has_fresh && !has_backup) return {};
  // Only the two-rename swap ever leaves no log: the old one was moved to the backup and
  // the new one, written whole and flushed before anything was moved, not yet put in its
  // place. The new one is taken when it verifies; otherwise the old one goes back as it
  // was (a later rechain starts again from it).
  std::string chosen = has_backup ? backup : fresh;
  if (has_fresh) {
    auto verified = verify_log(fresh);
    if (verified && *verified) chosen = fresh;
  }
  if (auto moved = rename_with_retry(chosen, log); !moved) return std::unexpected(moved.error());
  return {};
}

std::expected<std::optional<std::uint64_t>, std::string> rechain(const std::string& engine_dir) {
  std::string log = join_path(engine_dir, "log");
  std::string backup = join_path(engine_dir, "log.before-rechain");
  std::string pages = join_path(engine_dir, "pages");
  std::string pages_aside = join_path(engine_dir, "pages.before-rechain");

  if (auto finished = finish_interrupted_rechain(engine_dir); !finished) return std::unexpected(finished.error());
  auto verified = verify_log(log);
  if (!verified) return std::unexpected(verified.error());
  if (*verified) {
    // A crash right after the new log took its place leaves the old one beside it.
    const std::string old_log = rechained_log_path(log);
    if (path_exists(old_log) && !path_exists(backup))
      if (auto r = rename_with_retry(old_log, backup); !r) return std::unexpected(r.error());
    return std::optional<std::uint64_t>();
  }
  if (path_exists(backup)) return std::unexpected(backup + " is there already: a rechain ran before");
  if (path_exists(pages)) {
    if (auto r = rename_with_retry(pages, pages_aside); !r) return std::unexpected(r.error());
  }
  auto result = rechain_log(log, backup);
  if (result) return result;
  if (path_exists(pages_aside)) {
    if (auto r = rename_with_retry(pages_aside, pages); !r) return std::unexpected(r.error());
  }
  return std::unexpected(result.error());
}

}  // namespace tarnivel
