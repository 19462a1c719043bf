// Checkpoints: a committed state made durable in the page file itself. Its changed
// pages, held in the overlay until then, are written and flushed; then the meta page
// that names the state is written into the slot the last checkpoint did not use, and
// flushed again. A commit makes one at once, or leaves it pending for after its write
// lock (finish_checkpoint), as the store's checkpoint policy says. Part of the page
// store (page_store_access.h).
#include <chrono>
#include <optional>

#include "engine/pages/page_store.h"
#include "engine/pages/page_bytes.h"
#include "engine/pages/page_overlay.h"
#include "engine/pages/page_store_access.h"

namespace tarnivel {

using namespace page_bytes;

bool PageStoreAccess::checkpoint_due(const PageStore& s, std::size_t pages) {
  const CheckpointPolicy& policy = s.policy_;
  if (s.checkpoint_failed_.load()) return true;
  if (s.deferred_commits_ + 1 >= policy.commits) return true;
  if (s.pages_since_left_ + pages >= policy.pages) return true;
  return s.deferred_commits_ > 0 && std::chrono::steady_clock::now() - s.first_deferred_at_ >= policy.age;
}

// Flushes every page written so far, writes `meta` into the slot the last checkpoint
// did not come from and flushes again; then `meta` is the last checkpoint, and a pending
// one at or below it is done. REQUIRES: the checkpoint lock is held; the write lock too
// (or nothing else can use the store) when pages are to be written again.
std::expected<void, std::string> PageStoreAccess::make_durable(PageStore& s, MetaPage meta) {
  if (s.before_checkpoint_)
    if (auto r = s.before_checkpoint_(); !r) return r;
  const File& file = s.file_;
  std::vector<OverlayEntry> cleaned;
  if (auto r = write_overlay(s, meta.tx, cleaned); !r) return r;
  if (auto r = sync_pages(s); !r) {
    // The kernel may have dropped the pages it could not write; they are written again
    // before the next flush. The last checkpoint's state is still whole on disk.
    s.rewrite_unflushed_.store(true);
    return r;
  }
  if (!cleaned.empty()) {
    std::lock_guard lock(s.state_mutex_);
    for (const OverlayEntry& e : cleaned)
      if (auto it = s.reused_after_erasure_.find(e.page); it != s.reused_after_erasure_.end() && e.seq > it->second)
        s.reused_after_erasure_.erase(it);
  }
  {
    // The last checkpoint changes only under the checkpoint lock, which this one holds.
    std::lock_guard lock(s.state_mutex_);
    meta.slot = 1 - s.durable_.slot;
  }
  PageBytes bytes = write_meta_page(meta);
  if (auto r = write_page(file, static_cast<std::uint64_t>(meta.slot), bytes.data()); !r) return r;
  if (auto r = sync_pages(s); !r) {
    s.rewrite_unflushed_.store(true);
#ifdef __linux__
    // The kernel may have dropped the meta page and cleared the error: no later flush
    // can tell whether it reached the disk, so the next start rebuilds the file.
    (void)write_file_durably(damaged_marker_path(s.path_), "the flush after the meta page of transaction " +
                                                               std::to_string(meta.tx) + " failed: " + r.error());
#endif
    return r;
  }
  {
    std::lock_guard lock(s.state_mutex_);
    s.durable_ = meta;
    if (s.meta_.tx == meta.tx) s.meta_.slot = meta.slot;
    if (s.published_.meta.tx == meta.tx) s.published_.meta.slot = meta.slot;
    if (s.pending_checkpoint_ && s.pending_checkpoint_->tx <= meta.tx) forget_pending(s);
    // A page written again after this state stays: its newer content is not flushed yet.
    drop_from_overlay(s, [&](const OverlayEntry& e) { return e.tx <= meta.tx; });
  }
  return {};
}

std::expected<void, std::string> PageStoreAccess::checkpoint(PageStore& s, const std::shared_ptr<PageStore>& self) {
  MetaPage meta;
  {
    std::lock_guard lock(s.state_mutex_);
    if (s.meta_.tx == s.durable_.tx) return {};
    meta = s.meta_;
  }
  if (meta.free_list_head == 0 && meta.free_page_count > 0) {
    // A state between checkpoints has no chain: it is committed again with one.
    PageWrite::Impl w;
    w.store = self;
    begin_write_state(w);
    if (auto r = commit(w, meta.tx, Durability::Now, Visibility::Now, /*rechain=*/true); !r)
      return std::unexpected(std::move(r.error()));
  } else {
    std::lock_guard checkpointing(s.checkpoint_mutex_);
    if (auto r = make_durable(s, meta); !r) return r;
  }
  restart_policy_count(s, meta.tx);
  s.checkpoint_failed_.store(false);
  return {};
}

// The policy counts from here: the state at tx is durable or on its way.
void PageStoreAccess::restart_policy_count(PageStore& s, std::uint64_t tx) {
  s.deferred_commits_ = 0;
  s.pages_since_left_ = 0;
  s.left_tx_ = tx;
}

void PageStoreAccess::forget_pending(PageStore& s) {
  auto it = s.snapshots_.find(s.pending_checkpoint_->tx);
  if (it != s.snapshots_.end() && --it->second == 0) s.snapshots_.erase(it);
  s.pending_checkpoint_.reset();
  s.checkpoint_waits_.store(false);
}

std::expected<void, std::string> PageStoreAccess::finish_checkpoint(PageStore& s) {
  std::expected<void, std::string> result;
  // A commit that leaves a checkpoint while another thread makes one finds the lock
  // taken and goes on: the loop takes it up once the lock is free again.
  while (s.checkpoint_waits_.load()) {
    std::unique_lock checkpointing(s.checkpoint_mutex_, std::try_to_lock);
    if (!checkpointing.owns_lock()) break;
    std::optional<MetaPage> meta;
    {
      std::lock_guard lock(s.state_mutex_);
      meta = s.pending_checkpoint_;
    }
    if (!meta) break;
    // Pages to write again need the write lock: the next commit makes the checkpoint.
    const auto began = std::chrono::steady_clock::now();
    auto made = s.rewrite_unflushed_.load() ? std::unexpected("the pages are written again first")
                                            : make_durable(s, *meta);
    s.checkpoint_ns_.fetch_add(
        static_cast<std::uint64_t>(std::chrono::nanoseconds(std::chrono::steady_clock::now() - began).count()),
        std::memory_order_relaxed);
    s.checkpoints_finished_.fetch_add(1, std::memory_order_relaxed);
    if (!made) {
      std::lock_guard lock(s.state_mutex_);
      if (s.pending_checkpoint_ && s.pending_checkpoint_->tx == meta->tx) forget_pending(s);
      s.checkpoint_failed_.store(true);
      result = std::move(made);
    }
  }
  // The last checkpoint may have been all that still read pages an erasure freed.
  if (s.zero_waiting_.load()) zero_soon(s);
  return result;
}

bool checkpoint_waits(const PageStore& store) { return PageStoreAccess::checkpoint_waits(store); }

std::expected<void, std::string> finish_checkpoint(const std::shared_ptr<PageStore>& store) {
  return PageStoreAccess::finish_checkpoint(*store);
}

std::expected<void, std::string> checkpoint_pages(const std::shared_ptr<PageStore>& store) {
  PageStoreAccess::acquire_write_lock(*store);
  auto result = PageStoreAccess::checkpoint(*store, store);
  PageStoreAccess::zero_waiting(*store);
  PageStoreAccess::release_write_lock(*store);
  return result;
}

}  // namespace tarnivel
