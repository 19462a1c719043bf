#include "engine/pages/page_overlay.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/pages/page_buffer_pool.h"
#include "engine/pages/page_store_access.h"

namespace tarnivel {

namespace {

// The entries of two overlay layers as one, in ascending page order: `newer`'s entry of
// a page in place of `older`'s.
std::vector<PageOverlay::Entry> merge_overlay_entries(const std::vector<PageOverlay::Entry>& newer,
                                                      const std::vector<PageOverlay::Entry>& older) {
  std::vector<PageOverlay::Entry> merged;
  merged.reserve(newer.size() + older.size());
  auto a = older.begin();
  for (const PageOverlay::Entry& entry : newer) {
    while (a != older.end() && a->page < entry.page) merged.push_back(*a++);
    if (a != older.end() && a->page == entry.page) ++a;
    merged.push_back(entry);
  }
  merged.insert(merged.end(), a, older.end());
  return merged;
}

// Every page the overlay holds, with the content a read finds, in ascending page order.
std::vector<PageOverlay::Entry> overlay_entries_in_force(const PageOverlay& overlay) {
  std::vector<PageOverlay::Entry> entries = overlay.entries;
  for (const PageOverlay* layer = overlay.below.get(); layer; layer = layer->below.get())
    entries = merge_overlay_entries(entries, layer->entries);
  return entries;
}

// One layer of `entries`.
std::shared_ptr<PageOverlay> flat_overlay(std::vector<PageOverlay::Entry> entries) {
  auto flat = std::make_shared<PageOverlay>();
  flat->entries = std::move(entries);
  return flat;
}

}  // namespace

OverlayVersion::~OverlayVersion() {
  if (!superseded.empty()) {
    held->fetch_sub(superseded.size(), std::memory_order_relaxed);
    pool->give_back(superseded);
  }
  // The later versions that only this one still held end here too, one after the
  // other rather than each inside the one before: a snapshot held across many commits
  // is the last holder of a long run of them.
  std::shared_ptr<OverlayVersion> after = std::move(next);
  while (after && after.use_count() == 1) {
    // Its other holders let go (a release); what they wrote is seen from here on.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::shared_ptr<OverlayVersion> then = std::move(after->next);
    after.reset();
    after = std::move(then);
  }
}

std::expected<void, std::string> PageStoreAccess::write_overlay(PageStore& s) {
  std::shared_ptr<const PageOverlay> overlay;
  {
    std::lock_guard lock(s.state_mutex_);
    overlay = s.overlay_;
  }
  if (!overlay) return {};
  // An entry made after this overlay has a higher sequence number, so the next call
  // writes it; one replaced meanwhile is written here and its replacement then.
  const bool all = s.rewrite_unflushed_.load();
  std::uint64_t highest = s.written_seq_;
  // Pages next to each other in the file go in one write (the entries are in page
  // order): a checkpoint writes thousands of pages, and a system call for each cost
  // about half as much again as the copying. Measured with 3,700 pages scattered over
  // 100 MiB: 19-20 ms a page at a time, 12 ms by runs.
  constexpr std::size_t kMostInRun = 256;  // 1 MiB
  std::vector<std::span<const std::uint8_t>> run;
  std::uint64_t run_first = 0;
  auto write_run = [&]() -> std::expected<void, std::string> {
    if (run.empty()) return {};
    auto written = s.file_.write_gathered(run_first * kPageSize, run);
    run.clear();
    return written;
  };
  for (const PageOverlay::Entry& e : overlay_entries_in_force(*overlay)) {
    highest = std::max(highest, e.seq);
    if (!all && e.seq <= s.written_seq_) continue;
    if (!run.empty() && (e.page != run_first + run.size() || run.size() == kMostInRun))
      if (auto r = write_run(); !r) return r;
    if (run.empty()) run_first = e.page;
    run.emplace_back(e.bytes, kPageSize);
  }
  if (auto r = write_run(); !r) return r;
  s.written_seq_ = highest;
  s.rewrite_unflushed_.store(false);
  return {};
}

std::shared_ptr<const PageOverlay> PageStoreAccess::overlay_layer(const std::shared_ptr<const PageOverlay>& old,
                                                                  const std::vector<PageOverlay::Entry>& added) {
  // The commit's pages go into a layer of the pages since the layer below was made; that
  // layer is copied at every commit, the one below only when the top one outgrows about
  // four times the square root of it (then the two are made one). A commit's copying so
  // stays near the square root of the pages since the last checkpoint, not their number.
  const PageOverlay* top = old && old->below ? old.get() : nullptr;
  std::shared_ptr<const PageOverlay> base = top ? old->below : old;
  if (base && base->entries.empty()) base.reset();
  auto layer = std::make_shared<PageOverlay>();
  layer->entries = top ? merge_overlay_entries(added, top->entries) : added;
  if (base) {
    const std::size_t copied = layer->entries.size();
    const std::size_t under = base->entries.size();
    if (copied * copied <= 16 * std::max<std::size_t>(under, 256))
      layer->below = std::move(base);
    else
      layer = flat_overlay(merge_overlay_entries(layer->entries, base->entries));
  }
  return layer;
}

void PageStoreAccess::overlay_with(PageStore& s, const std::vector<PageOverlay::Entry>& added,
                                   std::vector<std::unique_ptr<PageBytes>> buffers, const OverlayVersion* seen,
                                   std::shared_ptr<const PageOverlay> layer) {
  if (added.empty()) return;
  if (added.back().page >= s.overlay_buffers_.size()) {
    s.overlay_buffers_.resize(added.back().page + 1);
    s.overlay_page_tx_.resize(added.back().page + 1);
  }
  std::vector<std::unique_ptr<PageBytes>> superseded;
  for (std::size_t i = 0; i < added.size(); ++i) {
    std::uint64_t& newest = s.overlay_page_tx_[added[i].page];
    if (newest <= s.left_tx_) ++s.pages_since_left_;
    newest = added[i].tx;
    std::unique_ptr<PageBytes>& buffer = s.overlay_buffers_[added[i].page];
    if (buffer) superseded.push_back(std::move(buffer));
    buffer = std::move(buffers[i]);
  }
  s.overlay_buffers_held_.fetch_add(added.size(), std::memory_order_relaxed);
  if (s.overlay_version_.get() != seen)
    layer = overlay_layer(s.overlay_version_ ? s.overlay_version_->top : nullptr, added);
  replace_overlay(s, std::move(layer), std::move(superseded));
}

void PageStoreAccess::replace_overlay(PageStore& s, std::shared_ptr<const PageOverlay> top,
                                      std::vector<std::unique_ptr<PageBytes>> superseded) {
  auto version = std::make_shared<OverlayVersion>();
  version->top = std::move(top);
  version->pool = s.spare_pages_;
  version->held = &s.overlay_buffers_held_;
  if (s.overlay_version_) {
    s.overlay_version_->superseded = std::move(superseded);
    s.overlay_version_->next = version;
  }
  s.overlay_version_ = version;
  // Readers take the top layer and, with it, the version's life.
  s.overlay_ = version->top ? std::shared_ptr<const PageOverlay>(version, version->top.get()) : nullptr;
}

void PageStoreAccess::drop_from_overlay(PageStore& s, const std::function<bool(const PageOverlay::Entry&)>& drop) {
  if (!s.overlay_) return;
  std::vector<PageOverlay::Entry> kept = overlay_entries_in_force(*s.overlay_);
  const std::size_t before = kept.size();
  std::vector<std::unique_ptr<PageBytes>> superseded;
  std::erase_if(kept, [&](const PageOverlay::Entry& e) {
    if (!drop(e)) return false;
    if (std::unique_ptr<PageBytes>& buffer = s.overlay_buffers_[e.page]) superseded.push_back(std::move(buffer));
    return true;
  });
  if (kept.size() == before && !s.overlay_->below) return;
  replace_overlay(s, kept.empty() ? nullptr : flat_overlay(std::move(kept)), std::move(superseded));
}

}  // namespace tarnivel
