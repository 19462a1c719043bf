#include "engine/db/log_replay.h"

#include <algorithm>
#include <iterator>

#include "engine/db/apply_transaction.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/db/log_finish_erase.h"
#include "engine/log/log_rewrites.h"
#include "engine/log/segment_reader.h"
#include "engine/pages/page_store.h"
#include "types/hex.h"

namespace tarnivel {

namespace {

OpenLogError mismatch(std::string message) { return {OpenLogError::Kind::Mismatch, std::move(message)}; }
OpenLogError failure(std::string message) { return {OpenLogError::Kind::Failure, std::move(message)}; }

// Whether the bytes of a record that starts at byte `at` of its segment, for some
// 512-byte sector of the segment, all read as zeros where the record has them. No record
// holds such a piece (its lengths and JSON text never do, save a first byte that is the
// low byte of a length): it is a part that a power cut left unwritten, as it may leave
// any part of what the last flush had not reached yet, also one followed by records
// appended after it.
bool meets_unwritten_sector(std::string_view record, std::uint64_t at) {
  constexpr std::uint64_t kSector = 512;
  const std::uint64_t to = at + record.size();
  for (std::uint64_t p = at; p < to;) {
    const std::uint64_t end = std::min(to, (p / kSector + 1) * kSector);
    if (record.substr(p - at, end - p).find_first_not_of('\0') == std::string_view::npos) return true;
    p = end;
  }
  return false;
}

}  // namespace

bool record_matches(std::uint64_t tx, const ChainValue& chain, std::string_view header) {
  auto h = deserialize_header(header);
  return h && h->tx == tx && h->hash == to_hex(chain);
}

std::expected<LogState, OpenLogError> open_log(const std::string& log_dir,
                                               const std::optional<TxPosition>& page_position, ReplayList& replay,
                                               const std::shared_ptr<PageStore>& store, SharedCatalogue& catalogue,
                                               std::vector<std::string>& erased_files) {
  if (auto made = make_directories(log_dir); !made) return std::unexpected(failure(log_dir + ": " + made.error()));
  if (auto finished = finish_rewrites(log_dir); !finished) return std::unexpected(failure(finished.error()));
  auto listed = list_segments(log_dir);
  if (!listed) return std::unexpected(failure(listed.error()));

  LogState state;
  state.log_dir = log_dir;
  for (std::string& name : *listed)
    if (parse_segment_name(name)) state.segments.push_back(std::move(name));

  std::size_t first = 0;
  std::uint64_t start = 0;
  if (page_position) {
    const LogPosition& at = page_position->position;
    std::string name = segment_name(at.year, at.month);
    auto found = std::find(state.segments.begin(), state.segments.end(), name);
    if (found == state.segments.end()) return std::unexpected(mismatch("no segment " + name));
    // Only the header of the record at the position is read: the segment may be a month
    // of records, and the record one bulk load of the whole administration.
    auto reader = SegmentReader::open(join_path(log_dir, name + ".log"));
    if (!reader) return std::unexpected(failure(reader.error()));
    auto found_frame = reader->header_at(at.offset);
    if (!found_frame) return std::unexpected(failure(found_frame.error()));
    const Frame& f = *found_frame;
    if (f.status != FrameStatus::Whole || !record_matches(page_position->tx, page_position->chain, f.header))
      return std::unexpected(mismatch("transaction " + std::to_string(page_position->tx) + " is not at byte " +
                                      std::to_string(at.offset) + " of " + name + ".log"));
    state.last_chain = page_position->chain;
    state.last_tx = page_position->tx;
    first = static_cast<std::size_t>(found - state.segments.begin());
    start = f.next;
  }

  auto zeroed = build_zeroed_map(log_dir, state.segments, first, start);
  if (!zeroed) return std::unexpected(failure(zeroed.error()));

  for (std::size_t i = first; i < state.segments.size(); ++i) {
    const std::string& name = state.segments[i];
    // Walked record by record: what the walk holds is one window of the segment and the
    // batch of records read, whatever the segment's size.
    auto reader = SegmentReader::open(join_path(log_dir, name + ".log"));
    if (!reader) return std::unexpected(failure(reader.error()));
    // What is replayed is acted on (pages, erasures): it must be durable first, also
    // when the process before this one ended before it flushed it.
    {
      auto file = File::open_read(join_path(log_dir, name + ".log"));
      if (auto synced = file ? file->sync_data() : IoResult(std::unexpected(file.error())); !synced)
        return std::unexpected(failure(log_dir + "/" + name + ".log: " + synced.error()));
    }
    auto ym = parse_segment_name(name);
    std::uint64_t p = i == first ? start : 0;
    while (p < reader->size()) {
      auto step = reader->frame_at(p);
      if (!step) return std::unexpected(failure(step.error()));
      const Frame& f = *step;
      std::optional<RecordHeader> header;
      std::optional<ChainValue> chain;
      std::optional<std::vector<Op>> ops;
      if (f.status == FrameStatus::Whole) {
        if (auto h = deserialize_header(f.header)) header = std::move(*h);
      }
      if (header) chain = check_record(state.last_chain, *header, f.body, *zeroed);
      if (chain && header->tx == state.last_tx + 1) {
        if (auto o = read_body(f.body)) ops = std::move(*o);
      }
      if (!ops) {
        bool newest = i + 1 == state.segments.size();
        bool at_end = f.status != FrameStatus::Whole || f.next == reader->size() ||
                      meets_unwritten_sector(reader->frame_bytes(), p);
        if (!newest || !at_end)
          return std::unexpected(
              failure("the log is damaged in " + name + ".log at byte " + std::to_string(p)));
        // A record the crash cut short, or one whose append was never acknowledged.
        auto file = File::open_write(join_path(log_dir, name + ".log"), /*create=*/false);
        if (!file) return std::unexpected(failure(file.error()));
        auto cut = file->truncate(p);
        if (cut) cut = file->sync_data();
        if (!cut) return std::unexpected(failure(cut.error()));
        return state;
      }
      state.last_chain = *chain;
      state.last_tx = header->tx;
      replay.push_back({std::move(*header), std::move(*ops), {ym->first, ym->second, p}});
      if (replay.size() >= kReplayBatch) {
        if (auto applied = apply_replay_batch(replay, store, log_dir, catalogue, erased_files); !applied)
          return std::unexpected(failure(applied.error()));
      }
      p = f.next;
    }
  }
  return state;
}

std::expected<void, std::string> apply_replay_batch(ReplayList& replay, const std::shared_ptr<PageStore>& store,
                                                    const std::string& log_dir, SharedCatalogue& catalogue,
                                                    std::vector<std::string>& erased_files) {
  ReplayList items;
  items.swap(replay);
  if (items.empty()) return {};
  PageWrite write = begin_page_write(store);
  write.catalogue = catalogue;
  std::vector<std::string> files;  // taken over only when the batch commits
  for (const ReplayItem& item : items) {
    if (auto applied = apply_transaction_to_pages(write, item.header, item.ops, item.position); !applied)
      return std::unexpected(applied.error());
    if (auto finished = finish_erase(log_dir, write, item.header, item.ops); !finished)
      return std::unexpected(finished.error());
    for (const Op& op : item.ops)
      if (const auto* erase = op.get_if<Op::Erase>()) files.insert(files.end(), erase->files.begin(), erase->files.end());
  }
  SharedCatalogue taken = write.catalogue;
  if (auto stored = store_catalogue(std::move(write), items.back().header.tx); !stored)
    return std::unexpected(stored.error());
  catalogue = std::move(taken);
  erased_files.insert(erased_files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return {};
}

std::expected<void, std::string> finish_replay(ReplayList& replay, const std::shared_ptr<PageStore>& store,
                                               const std::string& log_dir, SharedCatalogue& catalogue,
                                               std::vector<std::string>& erased_files) {
  if (auto applied = apply_replay_batch(replay, store, log_dir, catalogue, erased_files); !applied) return applied;
  std::sort(erased_files.begin(), erased_files.end());
  erased_files.erase(std::unique(erased_files.begin(), erased_files.end()), erased_files.end());
  remove_unreferenced_files(store, join_path(parent_directory(log_dir), "attachments"), erased_files);
  return {};
}

void remove_unreferenced_files(const std::shared_ptr<PageStore>& store, const std::string& attachments_dir,
                               const std::vector<std::string>& names) {
  if (names.empty()) return;
  PageSnapshot snapshot = begin_snapshot(store);
  bool removed = false;
  for (const std::string& name : names) {
    if (name.size() != 64) continue;
    auto bytes = from_hex(name);
    if (!bytes || bytes->size() != 32) continue;
    FileHash hash;
    std::copy(bytes->begin(), bytes->end(), hash.begin());
    if (is_file_referenced(snapshot, hash)) continue;
    // Uploads of the same bytes waiting in "pending" go too: they hold the erased content.
    for (const std::string& path : {join_path(attachments_dir, name), join_path(attachments_dir, "pending/" + name),
                                    join_path(attachments_dir, "pending/" + name + ".part")})
      removed = remove_file(path).has_value() || removed;
  }
  // Erased content must not come back after a crash.
  if (removed) {
    (void)sync_directory(attachments_dir);
    (void)sync_directory(join_path(attachments_dir, "pending"));
  }
}

}  // namespace tarnivel
