// The open page file: read snapshots, the single page write, named-tree operations,
// commit and the backup copy. The file format is in page_file.h and page_tree.h; the
// free list, the overlay, the write lock and the buffer pool have files of their own
// (page_free_list.h, page_overlay.h, page_write_lock.h, page_buffer_pool.h).
//
// Free list: a chain of free-list pages (kind 4) from the meta page's free-list head.
// Its data is a sequence of records in ascending tx order, each tx at most once:
//   tx  u64  the transaction that freed these pages; 0 for pages free for every reader
//   n   u64  how many page numbers follow
//   n * u64  page numbers, each at least 2 and below the page count
// Trailing pages of the chain may hold no data. The chain is written only for a state
// that a meta page on disk will name (a checkpoint, made at once or left pending);
// between checkpoints the store keeps each state's free list decoded in memory, and
// such a state's meta page in memory has no chain (free_list_head 0, free_page_count
// the pages its list names). A checkpoint of such a state (checkpoint_pages, closing)
// first commits it again, under the same tx, with a chain. A page listed under tx t belonged to
// the state before t and not after it: only a snapshot below t may still read it, so it
// is reused by the first page write begun when no open snapshot, nor the published
// state, nor the last checkpoint is below t. A page written since the last checkpoint
// is not in that checkpoint's state: it waits only for the snapshots and the published
// state.
//
// Published state. Snapshots begin at the published state; a page write begins from
// the state in force, the last one committed. The two differ only while commits made
// with Visibility::WhenPublished wait for publish_pages: a commit whose log record is
// not durable yet is written and built upon, but no reader sees it.
//
// Locks: the state lock guards the published state (meta page, directory, mapping) and
// the snapshot registry and is held only for short copies, never across file I/O or
// tree work; the write lock is held by the one page write from its beginning to its
// commit or drop, and is taken before the state lock. Neither knows poisoning. Snapshot
// reads take no lock at all: a snapshot reads its own mapping and directory, which no
// one changes, and the pages it can see are not reused while it is open.
//
// Pages not yet in the file. A commit writes nothing to the file: its changed pages join
// the store's overlay (OverlayTable, page_overlay.h), which every snapshot and page write
// reads before the mapping, so the file as it will be is what each of them sees. A
// checkpoint writes the overlay's pages that commits up to its state added and that are
// not written yet (in runs, in page order) before its first flush, outside the write
// lock when it was left pending; a page rewritten by many commits between two
// checkpoints reaches the file once, and content a commit freed before every state
// still read (the copy of a path the next commit copied again) not at all. The overlay
// keeps every page written since the last checkpoint (to write again after a failed
// flush) and lets go of those at or below a checkpoint once it is durable. A page in it
// is not in the last checkpoint's state. Each page in it has a buffer of its own: one
// that a later commit replaces or a checkpoint drops goes back to the store's pool once
// no snapshot, page write or checkpoint that reads an older overlay is left, and a later
// commit fills it again; so the buffers held follow the pages in the overlay, not the
// commits since the last checkpoint.
//
// Checkpoints. A commit puts its changed pages in the overlay and publishes the new state in memory;
// whether it also makes that state durable is the caller's choice. A deferred commit
// flushes nothing: the file's meta page keeps naming the last checkpoint, and the log,
// which every transaction reaches (flushed) before the page file, holds what came after
// it, so opening after a crash replays it from there. A checkpoint flushes the pages
// written since the last one, writes the meta page of the state in force into the slot
// the last checkpoint's did not come from, and flushes again; a crash at any moment
// leaves the last checkpoint's state or the new one. It runs when the store's policy
// says enough commits or time or pages have gone by, at a commit that asks for it, on
// checkpoint_pages, and when the store is closed.
// The last checkpoint's state must stay readable until the next one is durable: it
// counts as an open snapshot in the free list's reuse rule, so no page it reaches is
// written before then (a power loss may keep any part of the unflushed writes).
// A deferred commit that the policy makes due flushes nothing under the write lock: it
// leaves its state as the pending checkpoint, registered as an open snapshot at its tx
// (so that no later write reuses a page it reaches), and the flushes run once the write
// lock is let go (finish_checkpoint), while later writers go on. Checkpoints run one at
// a time (the checkpoint lock, taken after the write lock); one made under the write
// lock (Durability::Now, an erasure, checkpoint_pages, closing) waits for a pending one
// that is running and makes a pending one that is not yet running unnecessary. The last
// checkpoint advances only after the second flush. Pages written since it are kept, with
// the transaction that wrote them, until a checkpoint at or after that transaction is
// durable; after a failed flush they are written again, under the write lock, before the
// next flush (a checkpoint left pending after a failure is made at the next commit).
//
// Large writes. A page write holds its changed pages in memory until its commit, but no
// more than a bound (set_write_bound, kPageWriteBound by default): past it, the pages it
// took longest ago go to the file at once and leave memory. A read of one reads it back
// from the file into memory while the write holds fewer pages than three quarters of
// the bound, else through the mapping; one changed again is taken back into memory. One
// read back and still unchanged when pages go to the file again, or at the commit,
// leaves memory without being written again: the file holds it. Only pages the write
// took fresh go (from the free list under the reuse rule above, or beyond the page count),
// and none the overlay holds (a pending checkpoint may be writing the overlay's content
// of it), so no checkpoint, snapshot or published state reads them: a crash leaves them
// beside the last checkpoint's state. The commit hands the overlay only the pages still
// in memory; the next checkpoint's flush makes the others durable with the rest. A
// write dropped without a commit leaves them free again, and writes zeros over those
// beyond the page count (the free list's are zeroed with every free page after an
// erasure; these are in no list). A flush that fails once pages were written so cannot
// write them again: it marks the page file damaged (rebuilt from the log at the next
// start), as a failed flush after a meta page does.
//
// Erased values. A write that erases (mark_erasing) removes values that must leave the
// disk, and any free page may still hold one of them: a copy of a node from before the
// erasure, or of an older version. Its commit is a checkpoint, and every page free
// after it is zeroed as soon as neither an open snapshot nor the last checkpoint can
// read it: at that commit, when the last snapshot that could read it ends (or, when a
// page write holds the write lock then, when that write ends), at a checkpoint, and at
// the latest when the store is closed. A page reused meanwhile was written over by the
// write that took it. The store keeps the numbers of those pages, not their content, so
// the cost falls on erasures and not on every commit. Zeroing is flushed like a
// checkpoint; a failed write or flush keeps the pages for the next attempt.
//
// Format messages met after the open are damage: the marker `pages.damaged` is written
// and the work in hand stops (a Stop, types/stop.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/pages/page_file.h"
#include "engine/pages/page_tree.h"
#include "engine/pages/page_write_lock.h"
#include "engine/pages/spares.h"
#include "platform/adaptive_mutex.h"
#include "platform/files.h"

namespace tarnivel {

struct Catalogue;
class PageMapping;
struct PageFreeList;
struct LiveFreeList;
struct PageBufferPool;
struct OverlayVersion;

// One record of a free list: the pages freed by transaction tx (0: free for every reader).
struct FreeListRecord {
  std::uint64_t tx = 0;
  std::vector<std::uint64_t> pages;
};

// Why an open failed: an operating-system error's text, or a message that begins with
// the page file's path.
struct PageFileError {
  enum class Kind { Io, Message };
  Kind kind = Kind::Io;
  std::string text;
};

// When a deferred commit makes its state durable: when it is the `commits`-th commit
// since the last checkpoint was made or left pending, when the first of them is `age`
// old, or when the distinct pages written since then reach `pages`, whichever comes
// first. The pages of a checkpoint still being made are not counted again: counted, a
// checkpoint of a few thousand pages left the next one due a few hundred commits later,
// and the two queued checkpoints held the commits back. The counts bound how much the
// opening replays after a crash or a stop (relation inserts of the release that ships, a
// commit each: 4,096 add about 140 ms to an opening, 16,384 about 460 ms) and how much
// memory the unflushed pages keep (they are kept to write them again should a flush
// fail): a checkpoint being made, one waiting behind it and `pages` more, at most,
// since a commit that finds two checkpoints queued waits. The age bounds how
// long a commit's pages wait for a flush while commits keep coming. Flushing the page
// file costs two flushes, which these spread over many commits; each commit still
// flushes the log. Publishing a commit's pages costs what it writes, whatever the pages
// since the last checkpoint (the overlay is one table by page number), and the overlay
// keeps one buffer a page, not every buffer of every commit since, so commits that
// rewrite the same pages (a posting) fill the buffers they replaced. What still grows is
// the overlay itself where commits touch many distinct pages (a posting in large books):
// its pages leave the cache. A checkpoint's cost is mostly its flush of the page file, which
// the disk runs beside the log's flushes: while it runs, every commit waits longer for
// its own. The longer the run between checkpoints, the fewer pages each commit leaves
// to write: the upper levels and the newest leaves of every index are written once for
// all of its commits. A relation insert of the release that ships touches some thirty
// pages (its row, about thirteen grams of the name's text index, the paths above them);
// a checkpoint every 1,024 commits wrote about two of them a commit, one every 4,096
// about one, and in runs alternating the two, one administration's writers over HTTPS
// committed about a quarter more a second over HTTP/1.1 (a few per cent more over HTTP/2).
// The pages bound is twice the 4,096 it was for the same reason: the pages a made
// checkpoint's state freed are allocated again, lowest first, and each counts as a page
// since the checkpoint, so at 4,096 the inserts of the rows bench's main case left a
// checkpoint about every thousand commits, two or three in a row, and the commit that
// found two queued held its administration's writers for a checkpoint's write and flush
// (about 50 ms each time, a seventh of the time in all); at 8,192 one about every 3,700,
// none waited, the writers committed 5-39 % more a second in four pairs of runs
// alternating the two, and the server's peak resident memory was lower (121-135 MiB
// against 169-177). The memory held at most when the disk falls behind doubles with it.
// The commits bound is 16,384 rather than 4,096 for the same reason again: at the
// 14,000 inserts a second one administration takes over HTTPS, 4,096 left a checkpoint
// about every 0.3 s, each writing the newest leaves and the upper levels once more, and
// checkpoints took about 5 % of the server's CPU; at 16,384 the age leaves one a second,
// and in three pairs of runs alternating the two, the writers committed 10-39 % more a
// second for 2-16 % less of the server's CPU an insert. What it costs is the replay above.
struct CheckpointPolicy {
  std::uint64_t commits = 16384;
  std::chrono::steady_clock::duration age = std::chrono::seconds(1);
  std::uint64_t pages = 8192;  // 32 MiB
};

// The page buffers a page write holds in memory before it writes the pages it took
// longest ago to the file ahead of its commit: 64 MiB. Enough that the writes of one
// commit of any ordinary size never leave memory (the pages a checkpoint would write
// anyway, the policy's 32 MiB, twice over), and small beside what a bulk load of a
// million rows changes (several hundred MiB), which would otherwise stay resident until
// the commit.
inline constexpr std::uint64_t kPageWriteBound = (std::uint64_t{64} << 20) / kPageSize;

// Whether a commit makes its state durable at once or leaves it to a later checkpoint.
enum class Durability { Now, Deferred };

// When snapshots see a commit's state: at once, or only once publish_pages names its
// transaction (the caller's log record is durable then). The next page write begins
// from the commit's state either way. A commit that is a checkpoint has flushed the log
// first (set_before_checkpoint), so it is seen at once whatever was asked.
enum class Visibility { Now, WhenPublished };

// One open page file, shared by every snapshot and write of its engine.
class PageStore {
 public:
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;
  // Checkpoints what is not durable yet (a failure is passed over: the log has it) and
  // zeroes the pages that still wait for it after an erasure.
  ~PageStore();

  const std::string& path() const { return path_; }
  // The meta page in force (taken under the state lock): what the next page write
  // begins from.
  MetaPage current_meta() const;
  // The meta page of the state snapshots read now.
  MetaPage published_meta() const;
  // The meta page of the last checkpoint: the state the file opens to after a crash.
  MetaPage durable_meta() const;
  // The snapshot registry: tx -> number of snapshots open at it.
  std::map<std::uint64_t, std::uint64_t> open_snapshots() const;
  // Whether pages that may hold erased values still wait to be zeroed.
  bool zeroing_waits() const { return zero_waiting_.load(); }
  // REQUIRES: no page write is open.
  void set_checkpoint_policy(const CheckpointPolicy& policy);
  // Called by every checkpoint before it flushes: a state may be made durable only once
  // the log holds every transaction in it durably (the log's records are flushed
  // after the page write that takes them, when commits share a flush). A failure
  // fails the checkpoint. REQUIRES: no page write is open.
  void set_before_checkpoint(std::function<std::expected<void, std::string>()> before);
  // The page buffers a page write holds before it writes pages ahead (Large writes
  // above); at least 16. REQUIRES: no page write is open.
  void set_write_bound(std::uint64_t pages) { write_bound_ = std::max<std::uint64_t>(pages, 16); }
  // The most page buffers a page write of this store held at the end of a tree operation.
  std::uint64_t write_buffers_peak() const { return write_buffers_peak_.load(); }
  // Replaces the page file's flush (File::sync_data): a test holds or fails it with this.
  // REQUIRES: no page write is open and no checkpoint runs.
  void set_flush(std::function<IoResult(const File&)> flush);
  // Called by each commit just before it puts its pages in the overlay, with no lock
  // held: a test lets a checkpoint take pages out of the overlay there.
  // REQUIRES: no page write is open.
  void set_before_overlay_install(std::function<void()> before) { before_overlay_install_ = std::move(before); }
  // How often the write lock was taken and let go since the store was opened, and how
  // long it was held in all (nanoseconds): what a benchmark divides.
  struct WriteLockTimes {
    std::uint64_t holds = 0;
    std::uint64_t held_ns = 0;
  };
  WriteLockTimes write_lock_times() const { return {write_lock_.holds(), write_lock_.held_ns()}; }
  // The checkpoints deferred commits left and finish_checkpoint made (off the answers of
  // the commits that left them), and their time in all (nanoseconds).
  struct CheckpointTimes {
    std::uint64_t made = 0;
    std::uint64_t ns = 0;
  };
  CheckpointTimes finished_checkpoint_times() const { return {checkpoints_finished_.load(), checkpoint_ns_.load()}; }
  // The pages every checkpoint since the store was opened wrote, in all.
  std::uint64_t pages_checkpointed() const { return pages_checkpointed_.load(); }
  // The pages commits freed since the store was opened (the old copies of the pages they
  // changed, and the pages of what they removed), and of them those whose content a commit
  // not yet published when it was freed had written: copies no reader ever saw.
  struct FreedPages {
    std::uint64_t freed = 0;
    std::uint64_t unpublished = 0;
  };
  FreedPages pages_freed_by_commits() const { return {pages_freed_.load(), pages_freed_unpublished_.load()}; }
  // The page buffers the overlay holds for its readers: those of the pages in it, and
  // those it replaced or dropped that a reader of an older state may still read.
  std::uint64_t overlay_buffers() const { return overlay_buffers_held_.load(); }

 private:
  friend struct PageStoreAccess;
  PageStore();

  // A committed state: what a page write begins from, or what a snapshot reads.
  struct State {
    MetaPage meta;
    std::shared_ptr<const Directory> directory;
    std::shared_ptr<const PageMapping> mapping;
    std::shared_ptr<const PageFreeList> free_list;  // none: read from its chain
  };

  std::string path_;
  File file_;
  // A length the file is known to have at least, so that a commit need not ask the file
  // system (the file only grows while it is open). Guarded by the write lock.
  std::uint64_t length_at_least_ = 0;
  // Taken by the writer at each begin and commit, by each reader's begin and end and by
  // each publication, each time for a few pointers' copies: a waiter spins rather than
  // sleeps at once.
  mutable AdaptiveMutex state_mutex_;
  std::shared_ptr<const Directory> directory_;    // guarded by state_mutex_
  // Directories of states no one holds any more, kept for the next writes to copy the
  // state's into: a commit then neither allocates a directory's buffers nor leaves them
  // to be freed by whichever thread lets its state go last. The states a flush publishes
  // let theirs go together, so a few are kept (each a few tens of KiB, for every open
  // administration).
  static constexpr std::size_t kSpareDirectories = 8;
  std::shared_ptr<Spares<Directory>> spare_directories_ = std::make_shared<Spares<Directory>>(kSpareDirectories);
  std::shared_ptr<const PageMapping> mapping_;    // guarded by state_mutex_
  MetaPage meta_;                                 // guarded by state_mutex_
  MetaPage durable_;                              // guarded by state_mutex_
  // What snapshots read: the state in force, or an older one while the states after it
  // wait for their log records to be durable (Visibility::WhenPublished), ascending.
  State published_;                               // guarded by state_mutex_
  std::vector<State> unpublished_;                // guarded by state_mutex_
  std::map<std::uint64_t, std::uint64_t> snapshots_;  // guarded by state_mutex_
  PageWriteLock write_lock_;
  std::atomic<std::uint64_t> checkpoints_finished_{0};
  std::atomic<std::uint64_t> checkpoint_ns_{0};
  std::atomic<std::uint64_t> pages_checkpointed_{0};
  std::atomic<std::uint64_t> pages_freed_{0};
  std::atomic<std::uint64_t> pages_freed_unpublished_{0};
  std::atomic<std::uint64_t> overlay_buffers_held_{0};

  // Since the last checkpoint: the pages committed, with their content and the
  // transaction that wrote them (the overlay, changed under state_mutex_); the
  // next entry's sequence number (guarded by the write lock); the highest sequence
  // number written to the file (guarded by checkpoint_mutex_); and whether every page
  // is to be written again after a failed flush (which may have let the kernel drop them).
  CheckpointPolicy policy_;
  std::function<std::expected<void, std::string>()> before_checkpoint_;
  std::function<IoResult(const File&)> flush_;  // set: used instead of File::sync_data
  std::function<void()> before_overlay_install_;
  // Every reader's look-up of the overlay's pages; changed under state_mutex_.
  OverlayTable overlay_table_;
  // Each page's record by page number (OverlayPage: its buffer while the overlay holds
  // it, its sequence number meaningful only then), the pages that have a buffer, and the
  // overlay in force as the version readers hold: a buffer the next commit or
  // checkpoint replaces or drops goes to that version, and from it back to the pool
  // once no reader of it or of an older one is left. Guarded by state_mutex_.
  std::vector<OverlayPage> overlay_records_;
  std::vector<std::uint64_t> overlay_pages_;
  std::shared_ptr<OverlayVersion> overlay_version_;
  std::uint64_t overlay_seq_ = 0;
  std::uint64_t written_seq_ = 0;
  std::atomic<bool> rewrite_unflushed_{false};
  // Held by the one checkpoint that flushes and writes a meta slot; taken after the
  // write lock, never before it.
  std::mutex checkpoint_mutex_;
  // The state a deferred commit left to be made durable, registered in snapshots_ at its
  // tx while it waits; guarded by state_mutex_. `checkpoint_waits_` says whether there is
  // one, for a committer to read without a lock; `checkpoint_failed_` makes the next
  // commit a checkpoint after a pending one failed.
  std::optional<MetaPage> pending_checkpoint_;
  std::atomic<bool> checkpoint_waits_{false};
  std::atomic<bool> checkpoint_failed_{false};
  // Pages known to hold nodes in the layout commits write (PageState::laid_out_pages);
  // guarded by the write lock.
  std::vector<bool> laid_out_pages_;
  // The free list of the state in force, decoded, as the last commit left it (unknown
  // after an opening), and changed by each commit in place; guarded by the write lock. A
  // page write begins from it instead of reading the chain, which states between
  // checkpoints do not have. `free_list_` is that state's list as snapshots of it read it
  // (guarded by the write lock too; the states hold their own).
  std::unique_ptr<LiveFreeList> live_free_list_;
  std::shared_ptr<const PageFreeList> free_list_;
  // Page buffers a page write or the overlay let go, for the next page write to fill
  // (shared with the overlay's buffers, which give theirs back when the last reader of
  // them ends).
  std::shared_ptr<PageBufferPool> spare_pages_;
  std::uint64_t write_bound_ = kPageWriteBound;
  std::atomic<std::uint64_t> write_buffers_peak_{0};
  // Pages written ahead of their commit since the store was opened, and how many of
  // them the last successful flush covered: a failed flush with more written loses
  // pages nothing can write again.
  std::atomic<std::uint64_t> written_ahead_{0};
  std::atomic<std::uint64_t> flushed_ahead_{0};
  std::uint64_t deferred_commits_ = 0;
  std::chrono::steady_clock::time_point first_deferred_at_;
  // The policy's page count: the distinct pages committed since the last checkpoint was
  // made or left pending (not those a checkpoint still being made writes), and that
  // checkpoint's transaction. Guarded by the write lock.
  std::uint64_t pages_since_left_ = 0;
  std::uint64_t left_tx_ = 0;

  // Pages that may hold erased values, free in the state in force and not zeroed yet,
  // ascending; guarded by the write lock. `zero_waiting_` says whether there are any,
  // for a snapshot's end to read without the lock; `zero_on_release_` asks the write
  // lock's holder to try when it lets go.
  std::vector<std::uint64_t> to_zero_;
  // Pages that waited to be zeroed and were taken again by a commit before: the file
  // may still hold their erased bytes until a checkpoint writes content added to the
  // overlay after the sequence number kept here. Guarded by state_mutex_.
  std::map<std::uint64_t, std::uint64_t> reused_after_erasure_;
  std::atomic<bool> zero_waiting_{false};
  std::atomic<bool> zero_on_release_{false};
};

// Opens the page file, creating it 1 MiB long with one valid meta page when it does
// not exist. Refuses a file marked damaged or one that breaks the format.
std::expected<std::shared_ptr<PageStore>, PageFileError> open_page_file(const std::string& path);

// Writes `pages.damaged` with the reason (a failure to write it is ignored) and stops
// the work in hand with "the page file <path> is damaged: <reason>; it is rebuilt from
// the log on the next start". The store itself is not changed.
[[noreturn]] void report_damaged_pages(const PageStore& store, std::string_view reason);
[[noreturn]] void mark_pages_damaged(const PageStore& store, std::string_view reason);

// A read view of one committed state; registered with its store while it lives.
class PageSnapshot {
 public:
  PageSnapshot(PageSnapshot&& other) noexcept;
  PageSnapshot& operator=(PageSnapshot&& other) noexcept;
  ~PageSnapshot();

  std::uint64_t tx() const { return meta_.tx; }
  const MetaPage& meta() const { return meta_; }
  const Directory& directory() const { return *directory_; }
  PageSource source() const;
  PageStore& store() const { return *store_; }

 private:
  friend struct PageStoreAccess;
  friend FormatResult<std::vector<FreeListRecord>> free_list_of(const PageSnapshot& snapshot);
  PageSnapshot() = default;
  void end();

  std::shared_ptr<PageStore> store_;
  std::shared_ptr<const Directory> directory_;
  std::shared_ptr<const PageMapping> mapping_;
  std::shared_ptr<const PageFreeList> free_list_;
  std::shared_ptr<const OverlayVersion> overlay_;  // the version begun at, for its buffers' lives
  MetaPage meta_;
};

// The free list of the snapshot's state: kept in memory for a state between
// checkpoints, else read from its chain (a format message when that is broken).
FormatResult<std::vector<FreeListRecord>> free_list_of(const PageSnapshot& snapshot);

// The one write of a page file. Dropping it without a commit writes nothing and
// releases the write lock.
class PageWrite {
 public:
  PageWrite(PageWrite&& other) noexcept;
  PageWrite& operator=(PageWrite&& other) noexcept;
  ~PageWrite();

  // The committed state the write began from.
  const MetaPage& begun_from() const;
  std::uint64_t tx() const { return begun_from().tx; }
  // The working directory, with this write's changes.
  const Directory& directory() const;
  // Reads through the write's changed pages first.
  PageSource source() const;
  PageStore& store() const;
  // False once the write was committed (or moved from).
  bool is_open() const { return impl_ != nullptr; }
  // The page buffers the write holds in memory, how many of its pages went to the file
  // ahead of its commit, and how many times a read read such a page back into memory
  // (Large writes above).
  std::size_t buffers_held() const;
  std::size_t pages_written_ahead() const;
  std::size_t pages_read_back() const;

  // The catalogue in force for these pages and whether this write changed it; the
  // tables layer keeps them here. Empty and false when a write begins.
  std::shared_ptr<const Catalogue> catalogue;
  bool catalogue_changed = false;

  struct Impl;

 private:
  friend struct PageStoreAccess;
  explicit PageWrite(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Iterates one tree's entries within a key range, in ascending key order. It reads the
// pages of the snapshot or write it came from: that must outlive it, and a write must
// not be changed while one of its iterators is used. A format message met while
// stepping is reported as damage.
class KeyRangeIter {
 public:
  // The next entry as owned bytes, or none at the end (and ever after).
  std::optional<std::pair<std::string, std::string>> next();
  // The next entry as views that stay valid until the following step; false at the end.
  bool next_view(std::string_view& key, std::string_view& value);
  // Skips up to n entries (a leaf at a time where the range holds all of its rest); the
  // number of steps that could not be taken.
  std::size_t advance_by(std::size_t n);
  // Skips n entries, then gives the next.
  std::optional<std::pair<std::string, std::string>> nth(std::size_t n);

 private:
  friend KeyRangeIter make_range_iter(const PageStore&, const PageSource&, std::uint64_t, const Bound&, Bound);
  KeyRangeIter(const PageStore& store, Cursor cursor) : store_(&store), cursor_(std::move(cursor)) {}
  const PageStore* store_;
  Cursor cursor_;
};

PageSnapshot begin_snapshot(const std::shared_ptr<PageStore>& store);
// Waits while another page write is open. A broken free list is reported as damage.
PageWrite begin_page_write(const std::shared_ptr<PageStore>& store);

// Look-ups: the value is put in `value` and true returned when the key is there.
bool get_in_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view key, std::string& value);
std::optional<std::string> get_in_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view key);
bool get_in_write(const PageWrite& write, std::string_view tree, std::string_view key, std::string& value);
std::optional<std::string> get_in_write(const PageWrite& write, std::string_view tree, std::string_view key);
// Look-ups of many keys of one named tree of a snapshot or a write (TreeLookup), each
// value a view rather than a copy; a format message is damage. It borrows the snapshot or
// write, which must outlive it; a write must not change while it is used.
class TreeReader {
 public:
  TreeReader(const PageSnapshot& snapshot, std::string_view tree);
  TreeReader(const PageWrite& write, std::string_view tree);
  // True when the key is there, with its value in `value`: valid until the next get and
  // while the snapshot lives (or the write is unchanged).
  bool get(std::string_view key, std::string_view& value);
  // A hint that `key` is looked up soon (TreeLookup::prefetch): for a batch of keys,
  // each hinted a few look-ups ahead of its own.
  void prefetch(std::string_view key) { lookup_.prefetch(key); }
  // Counts one more read of the write, as making a reader does: for a reader kept over
  // look-ups its caller makes one at a time. Nothing for a snapshot's reader.
  void note_read() const;

 private:
  const PageStore* store_;
  const PageWrite* write_ = nullptr;
  TreeLookup lookup_;
};
// Inserts or replaces; creates the tree on its first put. True when a value was replaced.
bool put_in_write(PageWrite& write, std::string_view tree, std::string_view key, std::string_view value);
// True when the key was there. A tree emptied this way stays in the directory.
bool delete_in_write(PageWrite& write, std::string_view tree, std::string_view key);
// Removes a whole tree: its name leaves the directory and its pages are freed. True
// when the tree was there.
bool drop_tree(PageWrite& write, std::string_view tree);

// The entries whose keys begin with the prefix (an empty prefix: the whole tree).
KeyRangeIter scan_prefix(const PageWrite& write, std::string_view tree, std::string_view prefix);
KeyRangeIter scan_prefix_at_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view prefix);
// The entries of one tree between two bounds.
KeyRangeIter scan_range(const PageWrite& write, std::string_view tree, const Bound& start, Bound end);
KeyRangeIter scan_range_at_snapshot(const PageSnapshot& snapshot, std::string_view tree, const Bound& start,
                                    Bound end);
// The greatest entry of the tree below `end` (unbounded: its last), as owned bytes; none
// when the tree holds none. For reading an ordered tree backwards without a scan.
std::optional<std::pair<std::string, std::string>> last_entry_below(const PageWrite& write, std::string_view tree,
                                                                    const Bound& end);
// Any range of the tree at `root` through a page source; root 0 gives nothing.
KeyRangeIter make_range_iter(const PageStore& store, const PageSource& source, std::uint64_t root,
                             const Bound& start, Bound end);
// The successor bound of a prefix scan: the prefix without its trailing 0xFF bytes and
// with its last byte raised; unbounded when there is none.
Bound prefix_end(std::string_view prefix);

// Commits the write as transaction tx, which must be above the tx it began from: its
// pages are written and its state published. With Durability::Now the commit is also a
// checkpoint, published only once it is durable; when the store's policy says a
// checkpoint is due, it is made after the write lock is let go (finish_checkpoint; a
// failure there is passed over: the log has the transaction); commit_pages makes it
// itself before it returns, commit_pages_or_reset leaves it to its caller. The write is consumed either way; on failure the store keeps its
// state. The text is an I/O error's, or "transaction <tx> does not follow <tx> the page
// file stands at". A failed flush after the meta page also marks the page file damaged:
// after it the kernel may have dropped the meta page while a repeated flush reports
// success.
std::expected<void, std::string> commit_pages(PageWrite&& write, std::uint64_t tx,
                                              Durability durability = Durability::Now,
                                              Visibility visibility = Visibility::Now);
// Gives the page file room, with its blocks, for the pages the write holds now and the
// few its commit and small later changes add, growing it in whole MiB: a caller that
// logs a transaction before the page file takes it reserves first, so that a full file
// system refuses the transaction before it is logged rather than after. REQUIRES: the
// write is open.
std::expected<void, std::string> reserve_page_room(PageWrite& write);

// The write lock of a committed page write, kept until it is let go (or destroyed).
class HeldWriteLock {
 public:
  HeldWriteLock() = default;
  HeldWriteLock(HeldWriteLock&& other) noexcept
      : leaves_checkpoint(other.leaves_checkpoint), store_(std::move(other.store_)), spent_(std::move(other.spent_)) {}
  HeldWriteLock& operator=(HeldWriteLock&& other) noexcept;
  ~HeldWriteLock() { release(); }
  void release();

  // Whether the commit left a checkpoint for its caller to make (finish_checkpoint) once
  // the lock is let go and its log record is durable.
  bool leaves_checkpoint = false;

 private:
  friend struct PageStoreAccess;
  std::shared_ptr<PageStore> store_;
  // What the committed write still held, freed once the lock is let go.
  std::unique_ptr<PageWrite::Impl, void (*)(PageWrite::Impl*)> spent_{nullptr, nullptr};
};

// The same, but a failure keeps the write lock: `write` is then a fresh page write over
// the store's current state (catalogue empty, unchanged), so that a caller holding
// locks of its own can try again without another writer coming in between. On
// success `write` is spent and its write lock handed to the caller, who lets it go
// together with locks of its own taken after it: a writer waiting for the write lock
// then finds the others free too, instead of waking once for each.
std::expected<HeldWriteLock, std::string> commit_pages_or_reset(PageWrite& write, std::uint64_t tx,
                                                                Durability durability = Durability::Now,
                                                                Visibility visibility = Visibility::Now);

// Whether a deferred commit left a checkpoint to make (see Checkpoints above).
bool checkpoint_waits(const PageStore& store);
// Makes the pending checkpoint durable, if there is one and no other thread is making
// it; for the committer whose commit left it, once the write lock is let go and its own
// log record is durable. A failed flush keeps the guarantees of the checkpoint made by a
// commit, and the next commit checkpoints again. REQUIRES: the caller holds no page
// write and no lock that a page write's holder may wait for (the engine's log lock).
std::expected<void, std::string> finish_checkpoint(const std::shared_ptr<PageStore>& store);

// Lets snapshots see the newest state committed with Visibility::WhenPublished whose
// transaction is at most tx, and every state before it. Never goes back.
void publish_pages(PageStore& store, std::uint64_t tx);

// The write erases values (see Erased values above): its commit is a checkpoint, after
// which every free page is zeroed as soon as nothing can read it.
void mark_erasing(PageWrite& write);

// For an engine that goes idle: lets go of the page buffers kept for the next page write
// and of the memory the mapped pages read so far hold in this process (the file stays
// in the system's cache). Waits for the write lock; what is read later is mapped again.
void release_idle_memory(const std::shared_ptr<PageStore>& store);

// Zeroes every page that the state in force does not use and nothing can read: the free
// list's pages (those an open snapshot or the last checkpoint can still read are zeroed
// once they no longer can, as after an erasure) and the pages beyond the page count.
// For an opening, which cannot know what a process that ended without closing the store
// left unzeroed. Waits for the write lock; a failure is passed over: the pages are tried
// again at the next commit or close.
// REQUIRES: as checkpoint_pages.
void zero_free_pages(const std::shared_ptr<PageStore>& store);

// Makes the state in force durable when it is not yet (a checkpoint); waits for the
// write lock. Failures as commit_pages's; the state in force stays published.
// REQUIRES: the caller holds no lock that a page write's holder may wait for (the
// engine's log lock).
std::expected<void, std::string> checkpoint_pages(const std::shared_ptr<PageStore>& store);

// Writes the snapshot's state as a complete page file: its pages up to its page count,
// with both meta slots holding its meta page; flushed. The pages of its free list are
// written as zeros: the copy has no reader that needs them, and they may hold values
// since replaced or erased. `counted`, when given, is told the bytes of each run of
// pages written.
std::expected<void, std::string> copy_pages_for_backup(const PageSnapshot& snapshot, const std::string& destination,
                                                       const CopyCounter* counted = nullptr);

}  // namespace tarnivel
