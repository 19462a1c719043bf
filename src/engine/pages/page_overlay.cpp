#include "engine/pages/page_overlay.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/pages/page_buffer_pool.h"
#include "engine/pages/page_store_access.h"

namespace tarnivel {

OverlayTable::~OverlayTable() = default;

void OverlayTable::set(std::uint64_t p, const std::uint8_t* bytes) {
  const std::uint64_t c = p >> kChunkBits;
  const Index* index = index_.load(std::memory_order_relaxed);
  if (index == nullptr || c >= index->count) {
    if (bytes == nullptr) return;  // not in the table
    // A larger index, published whole once it holds every chunk of the one before.
    auto grown = std::make_unique<Index>();
    grown->count = std::max<std::uint64_t>(c + 1, index ? 2 * index->count : 1);
    grown->chunks = std::make_unique<std::atomic<Chunk*>[]>(grown->count);
    for (std::uint64_t i = 0; i < grown->count; ++i)
      grown->chunks[i].store(index && i < index->count ? index->chunks[i].load(std::memory_order_relaxed) : nullptr,
                             std::memory_order_relaxed);
    index = grown.get();
    indexes_.push_back(std::move(grown));
    index_.store(index, std::memory_order_release);
  }
  Chunk* chunk = index->chunks[c].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    if (bytes == nullptr) return;
    chunks_.push_back(std::make_unique<Chunk>());  // every entry null
    chunk = chunks_.back().get();
    // Only the newest index gets it: a reader still in an older one cannot reach a page
    // that was not in the table when it began.
    index->chunks[c].store(chunk, std::memory_order_release);
  }
  chunk->pages[p & kChunkMask].store(bytes, std::memory_order_release);
}

void OverlayTable::release() {
  index_.store(nullptr, std::memory_order_relaxed);
  indexes_.clear();
  chunks_.clear();
}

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

std::expected<void, std::string> PageStoreAccess::write_overlay(PageStore& s, std::uint64_t through_tx,
                                                                std::vector<OverlayEntry>& cleaned) {
  // The pages to write and their buffers, taken under the state lock with the version in
  // force, which keeps those buffers alive should a commit replace them meanwhile. A
  // page added later, or by a commit after `through_tx`, has a higher sequence number,
  // so a later call writes it (if it is still there: most such pages are copied again or
  // freed by the next commits); one replaced meanwhile is written here and its
  // replacement then.
  struct Page {
    std::uint64_t page;
    const std::uint8_t* bytes;
  };
  std::vector<Page> pages;
  std::shared_ptr<const OverlayVersion> holding;
  const bool all = s.rewrite_unflushed_.load();
  std::uint64_t highest = s.written_seq_;
  {
    std::lock_guard lock(s.state_mutex_);
    holding = s.overlay_version_;
    // Content that a commit freed before every state a snapshot reads or may begin at is
    // read by no one: not by those states, nor by the one being made durable (it is one
    // of them, or newer than all), nor by any later one, and the file after a crash
    // opens to a state that lists the page as free. Most of what a checkpoint would write
    // is such content: the paths every commit copies leave a freed copy each time.
    // Dropped with the pages written, it is never written. A page that an erasure freed
    // and a commit took again keeps its erased bytes in the file until a checkpoint
    // writes content that commit or a later one gave it: it is written whatever it holds.
    const std::uint64_t seen = oldest_seen(s);
    pages.reserve(s.overlay_pages_.size());
    for (std::uint64_t p : s.overlay_pages_) {
      const OverlayPage& record = s.overlay_records_[p];
      if (record.tx > through_tx) continue;
      highest = std::max(highest, record.seq);
      if (!all && record.seq <= s.written_seq_) continue;
      auto erased = s.reused_after_erasure_.find(p);
      const bool read_by_none = record.freed_at != 0 && record.freed_at <= seen;
      if (read_by_none && erased == s.reused_after_erasure_.end()) continue;
      pages.push_back(Page{p, record.buffer->data()});
      if (erased != s.reused_after_erasure_.end() && record.seq > erased->second)
        cleaned.push_back(OverlayEntry{p, record.tx, record.seq});
    }
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.page < b.page; });
  // Pages next to each other in the file go in one write: a checkpoint writes thousands
  // of pages, and a system call for each cost about half as much again as the copying.
  // Measured with 3,700 pages scattered over 100 MiB: 19-20 ms a page at a time, 12 ms
  // by runs.
  constexpr std::size_t kMostInRun = 256;  // 1 MiB
  std::vector<std::span<const std::uint8_t>> run;
  std::uint64_t run_first = 0;
  auto write_run = [&]() -> std::expected<void, std::string> {
    if (run.empty()) return {};
    auto written = s.file_.write_gathered(run_first * kPageSize, run);
    run.clear();
    return written;
  };
  for (const Page& page : pages) {
    if (!run.empty() && (page.page != run_first + run.size() || run.size() == kMostInRun))
      if (auto r = write_run(); !r) return r;
    if (run.empty()) run_first = page.page;
    run.emplace_back(page.bytes, kPageSize);
  }
  if (auto r = write_run(); !r) return r;
  s.pages_checkpointed_.fetch_add(pages.size(), std::memory_order_relaxed);
  s.written_seq_ = highest;
  s.rewrite_unflushed_.store(false);
  return {};
}

void PageStoreAccess::overlay_with(PageStore& s, const std::vector<OverlayEntry>& added,
                                   std::vector<std::unique_ptr<PageBytes>> buffers) {
  if (added.empty()) return;
  if (added.back().page >= s.overlay_records_.size()) s.overlay_records_.resize(added.back().page + 1);
  std::vector<std::unique_ptr<PageBytes>> superseded;
  for (std::size_t i = 0; i < added.size(); ++i) {
    const OverlayEntry& entry = added[i];
    OverlayPage& record = s.overlay_records_[entry.page];
    if (record.tx <= s.left_tx_) ++s.pages_since_left_;
    record.tx = entry.tx;
    record.seq = entry.seq;
    record.freed_at = 0;
    if (record.buffer)
      superseded.push_back(std::move(record.buffer));
    else
      s.overlay_pages_.push_back(entry.page);
    record.buffer = std::move(buffers[i]);
    s.overlay_table_.set(entry.page, record.buffer->data());
  }
  s.overlay_buffers_held_.fetch_add(added.size(), std::memory_order_relaxed);
  replace_overlay(s, std::move(superseded));
}

void PageStoreAccess::replace_overlay(PageStore& s, std::vector<std::unique_ptr<PageBytes>> superseded) {
  auto version = std::make_shared<OverlayVersion>();
  version->pool = s.spare_pages_;
  version->held = &s.overlay_buffers_held_;
  if (s.overlay_version_) {
    s.overlay_version_->superseded = std::move(superseded);
    s.overlay_version_->next = version;
  }
  s.overlay_version_ = std::move(version);
}

void PageStoreAccess::drop_from_overlay(PageStore& s, const std::function<bool(const OverlayEntry&)>& drop) {
  if (s.overlay_pages_.empty()) return;
  std::vector<std::unique_ptr<PageBytes>> superseded;
  std::erase_if(s.overlay_pages_, [&](std::uint64_t p) {
    OverlayPage& record = s.overlay_records_[p];
    if (!drop(OverlayEntry{p, record.tx, record.seq})) return false;
    s.overlay_table_.set(p, nullptr);
    superseded.push_back(std::move(record.buffer));
    return true;
  });
  if (superseded.empty()) return;
  replace_overlay(s, std::move(superseded));
}

}  // namespace tarnivel
