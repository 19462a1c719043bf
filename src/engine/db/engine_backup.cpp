/*
 * Copies an engine's log, page file and attachment files into a destination directory while the
 * engine goes on working. One pass under the log lock settles what the copy holds: it takes the
 * page snapshot, finds where the log is cut, adds up the bytes for the progress total and copies
 * the log segments. The lock is then let go, and the pages are copied from the snapshot and the
 * attachments from the list made under the lock. Every piece reports its bytes through one shared
 * counter, which drives the caller's progress.
 */
#include "engine/db/engine_backup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "engine/pages/page_store.h"
#include "engine/tables/table_trees.h"
#include "platform/files.h"

namespace tarnivel {

std::string backup_attachment_path(const std::string& backup_dir, std::string_view name) {
  return join_path(join_path(backup_dir, "attachments"), name);
}

std::expected<std::uint64_t, std::string> copy_engine_for_backup(Engine& engine, const std::string& destination,
                                                                 const std::optional<std::string>& previous,
                                                                 const BackupProgress* progress) {
  const std::string dest_log = join_path(destination, "log");
  // Declared outside the locked block because it is taken under the log lock but still read after
  // it, when the pages are copied.
  std::optional<PageSnapshot> snapshot;
  std::uint64_t tx = 0;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Files can change size between the counting and the copying, so the figure told is capped: with
  // a total of 100 and 120 bytes done, it tells 100.
  const CopyCounter count = [&](std::uint64_t bytes) {
    done += bytes;
    if (progress) (*progress)(std::min(done, total), total);
  };
  struct Attachment {
    std::string name;
    std::uint64_t size = 0;
  };
  std::vector<Attachment> attachments;
  {
    auto log = engine.log.lock();
    // The copy ends with the last record appended, which may not be written yet.
    if (auto handed = log->flusher->write_handed_over(); !handed) return std::unexpected(handed.error());
    snapshot.emplace(begin_snapshot(engine.store));
    tx = snapshot->tx();
    auto position = read_tx_position_at_snapshot(*snapshot, tx);
    if (!position) return std::unexpected("no position for transaction " + std::to_string(tx));
    // Only the log's cut moves on to a later, unapplied record; the transaction answered stays the
    // snapshot's.
    LogPosition last = position->position;
    if (!log->unapplied.empty()) last = log->unapplied.back().position();
    auto length = record_length_at(engine.log_dir, last);
    if (!length) return std::unexpected(length.error());
    // The cut falls right behind the last record: one at offset 4096 with length 300 gives an end
    // of 4396, so the record is copied whole and nothing after it.
    const std::string cut_segment = segment_name(last.year, last.month);
    const std::uint64_t end = last.offset + *length;

    // What the copy takes, counted first so that its progress has a total.
    auto segments = list_segments(engine.log_dir);
    if (!segments) return std::unexpected(engine.log_dir + ": " + segments.error());
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> pieces;
    for (const std::string& name : *segments) {
      // Names are compared as text, so this leaves out later months only as long as segment names
      // sort in time order.
      if (!parse_segment_name(name) || name > cut_segment) continue;
      std::optional<std::uint64_t> cut = name == cut_segment ? std::optional<std::uint64_t>(end) : std::nullopt;
      // A size that cannot be read counts as 0, which affects the progress total but not what is
      // copied.
      total += cut ? *cut : plain_file_size(join_path(engine.log_dir, name + ".log")).value_or(0);
      pieces.emplace_back(name, cut);
    }
    total += snapshot->meta().page_count * kPageSize;
    auto names = list_directory(engine.attachments_dir);
    if (!names) return std::unexpected(engine.attachments_dir + ": " + names.error());
    for (std::string& name : *names) {
      std::string from = join_path(engine.attachments_dir, name);
      // This also passes over the pending directory, which lies inside this one.
      if (!is_plain_file(from)) continue;
      const std::uint64_t size = plain_file_size(from).value_or(0);
      total += size;
      attachments.push_back({std::move(name), size});
    }
    if (progress) (*progress)(0, total);

    if (auto made = make_directories(dest_log); !made) return std::unexpected(dest_log + ": " + made.error());
    for (const auto& [name, cut] : pieces) {
      std::string file = name + ".log";
      auto copied = copy_file(join_path(engine.log_dir, file), join_path(dest_log, file), cut, 0644, &count);
      if (!copied) return std::unexpected(copied.error());
    }
  }
  if (auto synced = sync_directory(dest_log); !synced) return std::unexpected(dest_log + ": " + synced.error());

  const std::string dest_pages = join_path(destination, "pages");
  if (auto copied = copy_pages_for_backup(*snapshot, dest_pages, &count); !copied)
    return std::unexpected(dest_pages + ": " + copied.error());
  // Let go before the attachments, which may take long: while a snapshot is open, scrub_free_pages
  // leaves the pages freed after it unzeroed.
  snapshot.reset();

  const std::string dest_attachments = join_path(destination, "attachments");
  if (auto made = make_directories(dest_attachments); !made)
    return std::unexpected(dest_attachments + ": " + made.error());
  for (const Attachment& attachment : attachments) {
    std::string from = join_path(engine.attachments_dir, attachment.name);
    if (!is_plain_file(from)) {  // erased meanwhile
      count(attachment.size);
      continue;
    }
    std::string target = join_path(dest_attachments, attachment.name);
    // A file's name is the SHA-256 of its content, so the earlier backup's file of the same name
    // can serve again without copying. When the link cannot be made, the attachment is copied
    // below like any other.
    if (previous) {
      std::string earlier = backup_attachment_path(*previous, attachment.name);
      // Only a regular file of the attachment's length is taken: the earlier backup's
      // folder may be its owner's to write, and a link would be linked as the link, whose
      // target a restore could be made to read.
      if (plain_file_size(earlier) == attachment.size && link_file(earlier, target)) {
        count(attachment.size);
        continue;
      }
    }
    std::uint64_t copied_bytes = 0;
    const CopyCounter count_file = [&](std::uint64_t bytes) {
      copied_bytes += bytes;
      count(bytes);
    };
    if (auto copied = copy_file(from, target, std::nullopt, 0644, &count_file); !copied)
      return std::unexpected(copied.error());
    if (copied_bytes < attachment.size) count(attachment.size - copied_bytes);  // shorter than when counted
  }
  if (auto synced = sync_directory(dest_attachments); !synced)
    return std::unexpected(dest_attachments + ": " + synced.error());
  (void)sync_directory(destination);
  // Brings the progress to its end when the pieces counted fewer bytes than the total foresaw;
  // when they reached it, the last count has already told it.
  if (progress && done < total) (*progress)(total, total);
  return tx;
}

}  // namespace tarnivel
