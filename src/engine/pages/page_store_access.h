// The page store's internals, shared by the files that make it up: page_store.cpp (the
// store, its snapshots, writes and commits), page_checkpoint.cpp, page_zeroing.cpp (of
// erased pages), page_backup_copy.cpp, page_overlay.cpp and page_write_lock.cpp.
// Internal to the page-file code.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/pages/page_free_list.h"
#include "engine/pages/page_mapping.h"
#include "engine/pages/page_overlay.h"
#include "engine/pages/page_store.h"
#include "engine/pages/page_tree_update.h"

namespace tarnivel {

// Writes one page. Pages are written one call each, never as a run of neighbours: the
// file system may cache a run written in one call as one large block of memory, and
// every later write of a single page into it then walks the whole block (with ext4, its
// buffer heads), so a commit's few pages would cost in proportion to the runs written
// before them.
std::expected<void, std::string> write_page(const File& file, std::uint64_t page, const std::uint8_t* data);

struct PageWrite::Impl {
  std::shared_ptr<PageStore> store;
  std::shared_ptr<const Directory> base_directory;
  std::shared_ptr<const PageMapping> mapping;
  std::shared_ptr<const OverlayVersion> overlay;  // the version begun from, for its buffers' lives
  MetaPage meta;
  Directory working;
  PageState pages{nullptr, 0};
  // The free list of the state begun from, as snapshots of it read it, and what this
  // write changes in it so far; the pages its records other than the reusable ones keep
  // after those changes, and how many such records are left.
  std::shared_ptr<const PageFreeList> free_list;
  FreeListChange change;
  std::uint64_t pending_pages = 0;
  std::size_t pending_records = 0;
  bool erasing = false;  // mark_erasing
  // Mappings this write read through before it grew the file to write pages ahead: a
  // reader made before then may still hold one.
  std::vector<std::shared_ptr<const PageMapping>> earlier_mappings;
  // A page could not be written ahead: the write keeps the rest in memory.
  bool ahead_failed = false;
  // Every page it wrote ahead, also those taken back into memory or freed since: the
  // file holds this write's content of each until something writes it again.
  std::vector<std::uint64_t> went_to_file;
  // Reads begun through the write (look-ups, readers, scans) since it last let go of
  // the pages the mapping holds resident.
  mutable std::uint64_t reads = 0;
};

// The store's internals, for the operations of the page store's files.
struct PageStoreAccess {
  static std::shared_ptr<PageStore> make_store() { return std::shared_ptr<PageStore>(new PageStore()); }
  static PageStore& store(PageWrite::Impl& w) { return *w.store; }
  static const OverlayTable& overlay_table(const PageStore& s) { return s.overlay_table_; }
  static PageWrite make_write(std::unique_ptr<PageWrite::Impl> impl) { return PageWrite(std::move(impl)); }
  static PageWrite::Impl& impl(PageWrite& w) { return *w.impl_; }
  static const PageWrite::Impl& impl(const PageWrite& w) { return *w.impl_; }
  static std::unique_ptr<PageWrite::Impl> take(PageWrite& w) { return std::move(w.impl_); }
  static void set_impl(PageWrite& w, std::unique_ptr<PageWrite::Impl> impl) { w.impl_ = std::move(impl); }
  // A committed write's lock, handed on with what the write still holds, which is freed
  // after the lock is let go. REQUIRES: the write lock is held.
  static HeldWriteLock hold(std::unique_ptr<PageWrite::Impl> spent) {
    HeldWriteLock held;
    held.store_ = spent->store;
    held.spent_ = {spent.release(), [](PageWrite::Impl* w) { delete w; }};
    return held;
  }

  // Takes the write lock, waiting while another holds it.
  static void acquire_write_lock(PageStore& s) { s.write_lock_.acquire(); }
  // Lets go of the write lock, zeroing first when a snapshot's end asked for it.
  static void release_write_lock(PageStore& s);
  // Zeroes what waits now, when the write lock is free; otherwise its holder does so
  // when it lets go. Never waits, so a thread that holds the lock may call it.
  static void zero_soon(PageStore& s);

  static std::expected<std::shared_ptr<PageStore>, PageFileError> open(const std::string& path);
  static PageSnapshot begin_snapshot(const std::shared_ptr<PageStore>& store);
  static void end_snapshot(PageSnapshot& s);
  static void begin_write_state(PageWrite::Impl& w);
  // True when the commit left a checkpoint pending (finish_checkpoint). `rechain`
  // commits the state in force again under its own tx with a free-list chain (a
  // checkpoint; the write changes nothing).
  static std::expected<bool, std::string> commit(PageWrite::Impl& w, std::uint64_t tx, Durability durability,
                                                Visibility visibility, bool rechain = false);
  // The steps of commit after it wrote the directory tree, in the order it runs them.
  struct CommitKind {
    bool checkpoint = false;     // made now, under the write lock
    bool leave_pending = false;  // due, made after the write lock is let go
  };
  static CommitKind commit_kind(const PageWrite::Impl& w, Durability durability, bool rechain);
  // The free list a commit leaves: its chain's head (0 without one) and pages, the pages
  // it lists, after an erasure every free page, and the list as snapshots read it.
  struct CommittedFreeList {
    std::uint64_t head = 0;
    std::uint64_t page_count = 0;
    std::vector<std::uint64_t> chain;
    std::vector<std::uint64_t> erased_free;
    std::shared_ptr<PageFreeList> list;
  };
  static CommittedFreeList commit_free_list(PageWrite::Impl& w, std::uint64_t tx, bool chained);
  static std::expected<void, std::string> map_write_pages(PageWrite::Impl& w);
  static std::uint64_t overlay_commit_pages(PageWrite::Impl& w, std::uint64_t tx, MetaPage& meta);
  static std::expected<void, std::string> checkpoint_or_defer(PageStore& store, const MetaPage& meta,
                                                              std::uint64_t first_seq, CommitKind kind);
  static void install_state(PageWrite::Impl& w, const MetaPage& meta, std::shared_ptr<const PageFreeList> free_list,
                            CommitKind kind, Visibility visibility, bool rechain);
  static bool checkpoint_waits(const PageStore& s) { return s.checkpoint_waits_.load(); }
  static bool checkpoint_due(const PageStore& s, std::size_t pages);
  static void restart_policy_count(PageStore& s, std::uint64_t tx);
  static std::expected<void, std::string> make_durable(PageStore& s, MetaPage meta);
  // REQUIRES: the write lock is held (or nothing else can use the store); `self` owns s.
  static std::expected<void, std::string> checkpoint(PageStore& s, const std::shared_ptr<PageStore>& self);
  // The free list of the state in force, as its commit left it or from its chain.
  // REQUIRES: the write lock is held.
  static FormatResult<std::vector<FreeListRecord>> free_list_in_force(PageStore& s, const PageSource& source,
                                                                      const MetaPage& meta) {
    const LiveFreeList& live = *s.live_free_list_;
    if (live.known && live.tx == meta.tx && live.head == meta.free_list_head) return live.all();
    return read_free_list(source, meta, nullptr);
  }
  // REQUIRES: the state lock is held and a checkpoint is pending.
  static void forget_pending(PageStore& s);
  static std::expected<void, std::string> finish_checkpoint(PageStore& s);
  static void wait_to_zero(PageStore& s, std::vector<std::uint64_t> pages);
  static void zero_waiting(PageStore& s);
  static void zero_beyond_page_count(PageStore& s);
  static void trim_growth(PageStore& s);
  static void zero_free(PageStore& s);
  static void release_idle(PageStore& s);
  // The oldest state that may still be read: an open snapshot's, the published one
  // (which a snapshot may begin at any moment), or the last checkpoint's, which the file
  // opens to after a crash. Pages freed after it are kept.
  // REQUIRES: the state lock is held.
  static std::uint64_t oldest_readable(const PageStore& s) { return std::min(s.durable_.tx, oldest_seen(s)); }
  // The same without the last checkpoint: the oldest state a snapshot reads or may begin
  // at. REQUIRES: the state lock is held.
  static std::uint64_t oldest_seen(const PageStore& s) {
    std::uint64_t oldest = s.published_.meta.tx;
    if (!s.snapshots_.empty()) oldest = std::min(oldest, s.snapshots_.begin()->first);
    return oldest;
  }
  static void publish(PageStore& s, std::uint64_t tx);
  // Makes the overlay hold a commit's pages (`added`, ascending, with their buffers in
  // the same order) in place of any earlier buffers of the same pages.
  // REQUIRES: the state lock is held.
  static void overlay_with(PageStore& s, const std::vector<OverlayEntry>& added,
                           std::vector<std::unique_ptr<PageBytes>> buffers);
  // A new version of the overlay in force; `superseded`, the buffers of the pages it
  // replaced or dropped, wait for the readers of the version before.
  // REQUIRES: the state lock is held.
  static void replace_overlay(PageStore& s, std::vector<std::unique_ptr<PageBytes>> superseded);
  // The overlay without the pages `drop` selects; their buffers wait for the readers of
  // the version before. REQUIRES: the state lock is held.
  static void drop_from_overlay(PageStore& s, const std::function<bool(const OverlayEntry&)>& drop);
  // Writes the overlay's pages that commits through `through_tx` added and that are not
  // written yet (all of them after a failed flush), less the content no state can read;
  // `cleaned` gets the pages an erasure left waiting for content written after it
  // (reused_after_erasure_) that this write gave them.
  // REQUIRES: the checkpoint lock is held.
  static std::expected<void, std::string> write_overlay(PageStore& s, std::uint64_t through_tx,
                                                        std::vector<OverlayEntry>& cleaned);
  // The meta page and mapping of the state in force.
  static std::pair<MetaPage, std::shared_ptr<const PageMapping>> state_in_force(PageStore& s) {
    std::lock_guard lock(s.state_mutex_);
    return {s.meta_, s.mapping_};
  }
  static std::expected<void, std::string> write_zeros(PageStore& s, const PageSource& source,
                                                      const std::vector<std::uint64_t>& pages);
  static int fd(const PageStore& s) { return s.file_.fd(); }
  // Flushes the page file. A failure once pages were written ahead of their commit
  // since the last good flush marks the file damaged: the kernel may have dropped them,
  // and no copy is left to write again (a commit's pages in the overlay are written
  // again instead). Then the next start rebuilds the file from the log.
  static IoResult sync_pages(PageStore& s) {
    const std::uint64_t ahead = s.written_ahead_.load();
    IoResult r = s.flush_ ? s.flush_(s.file_) : s.file_.sync_data();
    if (r) {
      std::uint64_t flushed = s.flushed_ahead_.load();
      while (flushed < ahead && !s.flushed_ahead_.compare_exchange_weak(flushed, ahead)) {
      }
    } else if (s.written_ahead_.load() > s.flushed_ahead_.load()) {
      (void)write_file_durably(damaged_marker_path(s.path_),
                               "a flush after pages were written ahead of their commit failed: " + r.error());
    }
    return r;
  }
  // After each tree operation of a write: writes pages ahead when it holds more than
  // the bound (Large writes, page_store.h).
  static void after_operation(PageWrite::Impl& w);
  static void write_ahead(PageWrite::Impl& w);
  // A write ends without a commit: its pages written ahead are free again; those beyond
  // the page count are zeroed. REQUIRES: the write lock is held.
  static void drop_written_ahead(PageWrite::Impl& w);
  // Lets go of the mapped pages resident in this process, also those of the mappings
  // before it. The file's cache keeps them, and nothing a reader holds changes: a page
  // read again is mapped again.
  static void release_mapped(const PageWrite::Impl& w) {
    w.reads = 0;
    w.mapping->release_resident();
    for (const auto& earlier : w.earlier_mappings) earlier->release_resident();
  }
  // A read begins through the write. Once it wrote pages ahead, reading them back maps
  // them into this process beside its buffers, so that every so many reads the mapped
  // pages are let go, as after each write ahead. Not much more often: each read after a
  // release maps its pages again (at every 4096 reads a seed of 250,000 rows spent a
  // third more time so).
  static void note_read(const PageWrite& write) {
    constexpr std::uint64_t kReadsBetweenReleases = 65536;
    const PageWrite::Impl& w = *write.impl_;
    if (!w.went_to_file.empty() && ++w.reads >= kReadsBetweenReleases) release_mapped(w);
  }
  // Grows the file in whole MiB, with its blocks, until it holds `pages` pages; its
  // length. REQUIRES: the write lock is held.
  static std::expected<std::uint64_t, std::string> grow_file(PageStore& s, std::uint64_t pages);
  static std::expected<void, std::string> reserve_room(PageWrite::Impl& w);
};

}  // namespace tarnivel
