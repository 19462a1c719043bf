// The zeroing of erased pages: an erasure's freed pages are written over with zeros
// once nothing can read them any more (no open snapshot, and not the last checkpoint),
// so that what was erased is gone from the page file too. Part of the page store
// (page_store_access.h).
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/pages/page_store.h"
#include "engine/pages/page_bytes.h"
#include "engine/pages/page_store_access.h"

namespace tarnivel {

using namespace page_bytes;

namespace {

bool is_zero_page(const std::uint8_t* page) {
  static const PageBytes zero{};
  return std::memcmp(page, zero.data(), kPageSize) == 0;
}

}  // namespace

void mark_erasing(PageWrite& write) { PageStoreAccess::impl(write).erasing = true; }

// REQUIRES (all of these): the write lock is held.
void PageStoreAccess::wait_to_zero(PageStore& s, std::vector<std::uint64_t> pages) {
  if (pages.empty()) return;
  pages.insert(pages.end(), s.to_zero_.begin(), s.to_zero_.end());
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  s.to_zero_ = std::move(pages);
  s.zero_waiting_.store(true);
}

// Zeroes the waiting pages that nothing can read any more. A waiting page that is no
// longer free was taken by a write that gives it new content: it waits no more here,
// but for a checkpoint to write content from that write on (reused_after_erasure_);
// one that an open snapshot or the last checkpoint can still read waits on.
void PageStoreAccess::zero_waiting(PageStore& s) {
  if (s.to_zero_.empty()) return;
  MetaPage meta;
  std::shared_ptr<const PageMapping> mapping;
  std::uint64_t oldest = 0;  // the oldest state that can still be read
  {
    std::lock_guard lock(s.state_mutex_);
    meta = s.meta_;
    mapping = s.mapping_;
    oldest = oldest_readable(s);
  }
  PageSource source = PageSource::committed(mapping->data(), meta.page_count);
  auto records = free_list_in_force(s, source, meta);
  if (!records) return;  // the next page write reports the damage
  std::vector<std::pair<std::uint64_t, std::uint64_t>> freed_at;  // (page, tx of its record)
  for (const FreeListRecord& record : *records)
    for (std::uint64_t p : record.pages) freed_at.emplace_back(p, record.tx);
  std::sort(freed_at.begin(), freed_at.end());

  std::vector<std::uint64_t> now, later, reused;
  for (std::uint64_t p : s.to_zero_) {
    // Beyond the page count: left by a write dropped after it wrote pages ahead; nothing
    // reads it.
    if (p >= meta.page_count) {
      now.push_back(p);
      continue;
    }
    auto it = std::lower_bound(freed_at.begin(), freed_at.end(), std::pair<std::uint64_t, std::uint64_t>(p, 0));
    if (it == freed_at.end() || it->first != p) {
      reused.push_back(p);
      continue;
    }
    (it->second <= oldest ? now : later).push_back(p);
  }
  if (!reused.empty()) {
    // Content added after this sequence number comes from writes after the one that
    // took the page: none holds what the erasure took out. (That write's own content is
    // clean too, but is not told apart here, so it does not count.)
    std::lock_guard lock(s.state_mutex_);
    for (std::uint64_t p : reused) s.reused_after_erasure_[p] = s.overlay_seq_;
  }
  if (!now.empty() && !write_zeros(s, source, now)) later.insert(later.end(), now.begin(), now.end());
  std::sort(later.begin(), later.end());
  s.to_zero_ = std::move(later);
  s.zero_waiting_.store(!s.to_zero_.empty());
}

// The pages beyond the page count that are not zero: pages a process wrote before it
// ended without a checkpoint, which the state in force never took.
void PageStoreAccess::zero_beyond_page_count(PageStore& s) {
  auto [meta, mapping] = state_in_force(s);
  auto length = s.file_.size();
  if (!length) return;
  std::uint64_t mapped = mapping->size() / kPageSize;
  std::uint64_t end = *length / kPageSize;
  std::vector<std::uint64_t> pages;
  for (std::uint64_t p = meta.page_count; p < end; ++p)
    if (p >= mapped || !is_zero_page(mapping->data() + p * kPageSize)) pages.push_back(p);
  (void)write_zeros(s, PageSource::committed(mapping->data(), std::min(end, mapped)), pages);
}

// Writes zeros over the pages that are not zero yet, then flushes.
std::expected<void, std::string> PageStoreAccess::write_zeros(PageStore& s, const PageSource& source,
                                                             const std::vector<std::uint64_t>& pages) {
  static const PageBytes zero{};
  const File& file = s.file_;
  bool written = false;
  for (std::uint64_t p : pages) {
    auto bytes = source.get_page(p);
    if (bytes && is_zero_page(*bytes)) continue;
    if (auto r = write_page(file, p, zero.data()); !r) return r;
    written = true;
  }
  if (!written) return {};
  return sync_pages(s);
}

void PageStoreAccess::zero_free(PageStore& s) {
  auto [meta, mapping] = state_in_force(s);
  if (auto records = free_list_in_force(s, PageSource::committed(mapping->data(), meta.page_count), meta)) {
    wait_to_zero(s, free_pages_of(*records));
  }
  zero_waiting(s);
  zero_beyond_page_count(s);
}

void zero_free_pages(const std::shared_ptr<PageStore>& store) {
  PageStoreAccess::acquire_write_lock(*store);
  PageStoreAccess::zero_free(*store);
  PageStoreAccess::release_write_lock(*store);
}

}  // namespace tarnivel
