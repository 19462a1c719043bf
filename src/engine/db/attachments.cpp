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

// What lstat tells of an entry: its size and last modification (microseconds since
// 1970), and whether it is a regular file. None when it cannot be read.
struct EntryState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool regular = false;
};

std::optional<EntryState> entry_state(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return EntryState{static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000,
                    S_ISREG(st.st_mode)};
}

bool is_stale(std::int64_t modified, std::int64_t now, std::int64_t max_age) {
  return modified <= now && now - modified > max_age;
}

// The functions below REQUIRE the space's lock.

void add_holding(PendingSpace& space, std::uint64_t caller, std::uint64_t bytes, std::uint64_t files) {
  if (caller == 0) return;
  PendingSpace::Holding& holding = space.callers[caller];
  holding.bytes += bytes;
  holding.files += files;
}

void take_off_holding(PendingSpace& space, std::uint64_t caller, std::uint64_t bytes, std::uint64_t files) {
  auto it = space.callers.find(caller);
  if (caller == 0 || it == space.callers.end()) return;
  it->second.bytes -= std::min(bytes, it->second.bytes);
  it->second.files -= std::min(files, it->second.files);
  if (it->second.bytes == 0 && it->second.files == 0) space.callers.erase(it);
}

PendingSpace::Holding holding_of(const PendingSpace& space, std::uint64_t caller) {
  auto it = space.callers.find(caller);
  return it == space.callers.end() ? PendingSpace::Holding{} : it->second;
}

void forget_file(PendingSpace& space, std::map<std::string, PendingSpace::File>::iterator file) {
  space.stored -= std::min(file->second.size, space.stored);
  take_off_holding(space, file->second.caller, file->second.size, 1);
  space.by_age.erase({file->second.modified, file->first});
  space.files.erase(file);
}

void forget_file(PendingSpace& space, const std::string& name) {
  if (auto file = space.files.find(name); file != space.files.end()) forget_file(space, file);
}

// Records pending/<name> as it now stands, in place of a record of that name.
void record_file(PendingSpace& space, const std::string& name, std::uint64_t size, std::int64_t modified,
                 std::uint64_t caller) {
  forget_file(space, name);
  space.files.emplace(name, PendingSpace::File{size, modified, caller});
  space.by_age.emplace(modified, name);
  space.stored += size;
  add_holding(space, caller, size, 1);
}

// The files of the pending folder under their hash, as it stands.
void count_pending_locked(const Engine& engine, PendingSpace& space) {
  space.files.clear();
  space.by_age.clear();
  space.stored = 0;
  space.counted = true;
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return;
  for (const std::string& name : *listed) {
    if (!is_hex64(name)) continue;
    auto state = entry_state(join_path(engine.pending_dir, name));
    if (state && state->regular) record_file(space, name, state->size, state->modified, 0);
  }
}

std::unique_lock<std::mutex> lock_counted(const Engine& engine) {
  std::unique_lock lock(engine.pending_space.mutex);
  if (!engine.pending_space.counted) count_pending_locked(engine, engine.pending_space);
  return lock;
}

// Removes pending/<name>, or renames it to `to` when one is given, and takes it off the
// count when that worked.
IoResult take_out_of_pending(const Engine& engine, const std::string& name, const std::string* to) {
  std::string path = join_path(engine.pending_dir, name);
  auto lock = lock_counted(engine);
  IoResult done = to != nullptr ? rename_path(path, *to) : remove_file(path);
  if (done) forget_file(engine.pending_space, name);
  return done;
}

bool walk_due(const PendingSpace& space, std::int64_t now) {
  return !space.walked || now < *space.walked || now - *space.walked >= kPendingWalkInterval;
}

// Goes through the folder without the log lock, and makes the count what it found: a file
// the count lacks is recorded, one it holds that is gone is forgotten, and the size and
// time of each are taken from the folder. An entry that differs from the count is looked
// at again under the lock, since an upload or a commit may have placed or moved it after
// the folder was read. Answers the names of stale entries that are no counted file
// (parts, strays), or none when the folder cannot be read.
std::optional<std::vector<std::string>> walk_pending(const Engine& engine, std::int64_t now, std::int64_t max_age) {
  auto listed = list_directory(engine.pending_dir);
  if (!listed) return std::nullopt;
  std::vector<std::pair<std::string, EntryState>> seen;
  seen.reserve(listed->size());
  for (std::string& name : *listed)
    if (auto state = entry_state(join_path(engine.pending_dir, name))) seen.emplace_back(std::move(name), *state);

  std::vector<std::string> others;
  auto lock = lock_counted(engine);
  PendingSpace& space = engine.pending_space;
  std::set<std::string> found;
  for (const auto& [name, state] : seen) {
    if (!is_hex64(name) || !state.regular) {
      if (is_stale(state.modified, now, max_age)) others.push_back(name);
      continue;
    }
    found.insert(name);
    auto file = space.files.find(name);
    if (file != space.files.end() && file->second.size == state.size && file->second.modified == state.modified)
      continue;
    auto now_state = entry_state(join_path(engine.pending_dir, name));
    if (!now_state || !now_state->regular) {
      if (file != space.files.end()) forget_file(space, file);
      continue;
    }
    const std::uint64_t caller = file != space.files.end() ? file->second.caller : 0;
    record_file(space, name, now_state->size, now_state->modified, caller);
  }
  std::vector<std::string> missing;
  for (const auto& [name, file] : space.files)
    if (!found.contains(name)) missing.push_back(name);
  for (const std::string& name : missing) {
    auto state = entry_state(join_path(engine.pending_dir, name));
    if (!state || !state->regular) forget_file(space, name);
  }
  space.walked = now;
  return others;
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

std::uint64_t pending_files(const Engine& engine) {
  auto lock = lock_counted(engine);
  return engine.pending_space.files.size() + engine.pending_space.writers;
}

std::optional<PendingClaim> claim_pending_upload(std::shared_ptr<const Engine> engine, std::uint64_t caller,
                                                 std::uint64_t bytes) {
  auto lock = lock_counted(*engine);
  PendingSpace& space = engine->pending_space;
  if (space.files.size() + space.writers >= space.file_limit.load(std::memory_order_relaxed)) return std::nullopt;
  const PendingSpace::Holding held = holding_of(space, caller);
  const std::uint64_t share = space.caller_bytes.load(std::memory_order_relaxed);
  if (held.files >= space.caller_files.load(std::memory_order_relaxed) || held.bytes > share ||
      bytes > share - held.bytes)
    return std::nullopt;
  ++space.writers;
  add_holding(space, caller, bytes, 1);
  PendingClaim claim;
  claim.engine_ = std::move(engine);
  claim.caller_ = caller;
  claim.bytes_ = bytes;
  return claim;
}

PendingClaim::PendingClaim(PendingClaim&& other) noexcept
    : engine_(std::move(other.engine_)), caller_(other.caller_), bytes_(other.bytes_) {
  other.engine_.reset();
}

PendingClaim& PendingClaim::operator=(PendingClaim&& other) noexcept {
  if (this != &other) {
    release();
    engine_ = std::move(other.engine_);
    other.engine_.reset();
    caller_ = other.caller_;
    bytes_ = other.bytes_;
  }
  return *this;
}

PendingClaim::~PendingClaim() { release(); }

void PendingClaim::release() {
  if (!engine_) return;
  PendingSpace& space = engine_->pending_space;
  {
    std::lock_guard lock(space.mutex);
    space.writers -= std::min<std::uint64_t>(1, space.writers);
    take_off_holding(space, caller_, bytes_, 1);
  }
  engine_.reset();
  bytes_ = 0;
}

bool PendingClaim::grow(std::uint64_t n) {
  if (!engine_) return false;
  PendingSpace& space = engine_->pending_space;
  std::lock_guard lock(space.mutex);
  const std::uint64_t held = holding_of(space, caller_).bytes;
  const std::uint64_t share = space.caller_bytes.load(std::memory_order_relaxed);
  if (held > share || n > share - held) return false;
  add_holding(space, caller_, n, 0);
  bytes_ += n;
  return true;
}

void PendingClaim::keep(std::string_view name) {
  if (!engine_) return;
  {
    PendingSpace& space = engine_->pending_space;
    std::lock_guard lock(space.mutex);
    if (auto file = space.files.find(std::string(name)); file != space.files.end() && file->second.caller != caller_) {
      take_off_holding(space, file->second.caller, file->second.size, 1);
      file->second.caller = caller_;
      add_holding(space, caller_, file->second.size, 1);
    }
  }
  release();
}

std::uint64_t pending_limit_for(const Engine& engine, std::uint64_t caller) {
  auto lock = lock_counted(engine);
  const PendingSpace& space = engine.pending_space;
  const std::uint64_t used = space.stored + space.taken;
  const std::uint64_t limit = space.limit.load(std::memory_order_relaxed);
  const std::uint64_t share = space.caller_bytes.load(std::memory_order_relaxed);
  const PendingSpace::Holding held = holding_of(space, caller);
  std::uint64_t left = std::min(used < limit ? limit - used : 0, held.bytes < share ? share - held.bytes : 0);
  if (space.files.size() + space.writers >= space.file_limit.load(std::memory_order_relaxed) ||
      held.files >= space.caller_files.load(std::memory_order_relaxed))
    left = 0;
  return left > 0 ? left : share;
}

PendingSpace::Holding pending_holding(const Engine& engine, std::uint64_t caller) {
  auto lock = lock_counted(engine);
  return holding_of(engine.pending_space, caller);
}

IoResult place_pending_file(const Engine& engine, const std::string& part, std::string_view name, std::uint64_t size) {
  std::string target = join_path(engine.pending_dir, name);
  {
    // The rename and the count in one step: a file of the same name replaced, or a purge
    // counting the folder meanwhile, cannot count it twice.
    // A file it replaces stays its caller's until keep() says whose upload this is.
    auto lock = lock_counted(engine);
    if (auto renamed = rename_path(part, target); !renamed) return renamed;
    PendingSpace& space = engine.pending_space;
    auto file = space.files.find(std::string(name));
    const std::uint64_t caller = file != space.files.end() ? file->second.caller : 0;
    auto state = entry_state(target);
    record_file(space, std::string(name), size, state ? state->modified : engine.now(), caller);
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
  PendingSpace& space = engine.pending_space;
  const std::int64_t now = engine.now();
  bool walk = false;
  {
    auto lock = lock_counted(engine);
    walk = walk_due(space, now);
    if (!walk && (space.by_age.empty() || !is_stale(space.by_age.begin()->first, now, max_age))) return;
  }
  // The folder is counted again as it is gone through, which also corrects the count
  // for files that left it or came into it by other ways (an erasure of the row naming
  // one).
  std::vector<std::string> candidates;
  if (walk) {
    auto others = walk_pending(engine, now, max_age);
    if (!others) return;
    candidates = std::move(*others);
  }
  {
    std::lock_guard lock(space.mutex);
    for (const auto& [modified, name] : space.by_age) {
      if (!is_stale(modified, now, max_age)) break;  // the rest are younger
      candidates.push_back(name);
    }
  }
  if (candidates.empty()) return;

  auto log = engine.log.lock();
  std::unique_lock space_lock(space.mutex);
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

  // Each is judged again as it now stands: an upload may have renewed it, a commit moved it.
  std::vector<std::string> keep;
  for (const std::string& name : candidates) {
    std::string path = join_path(engine.pending_dir, name);
    auto state = entry_state(path);
    auto file = space.files.find(name);
    if (!state) {
      if (file != space.files.end()) forget_file(space, file);
      continue;
    }
    if (!is_stale(state->modified, now, max_age)) {
      if (file != space.files.end() && state->regular)
        record_file(space, name, state->size, state->modified, file->second.caller);
      continue;
    }
    if (named(name)) {
      keep.push_back(name);
      continue;
    }
    // A file that cannot be deleted leaves the count until the next walk finds it again,
    // so that it is not tried at every purge meanwhile.
    (void)remove_file(path);
    if (file != space.files.end()) forget_file(space, file);
  }
  space_lock.unlock();
  move_pending_into_place(engine, keep);
}

}  // namespace tarnivel
