// The free list of a page file's states: its chain's format (page_store.h, Free list), a
// committed state's list as its snapshots read it, and the state in force's list, which
// each commit changes in place. Internal to the page-file code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pages/page_bytes.h"
#include "engine/pages/page_store.h"
#include "engine/pages/page_tree_update.h"

namespace tarnivel {

// The free list's records, in the order the chain holds them, or its format message.
// The chain's own pages are appended to chain_pages when given.
FormatResult<std::vector<FreeListRecord>> read_free_list(const PageSource& source, const MetaPage& meta,
                                                         std::vector<std::uint64_t>* chain_pages);

// Every page the records name, in their order.
std::vector<std::uint64_t> free_pages_of(const std::vector<FreeListRecord>& records);

// The free list's records as its chain holds them.
std::string encode_free_list(const std::vector<const FreeListRecord*>& records);

// Fills the chain's pages (page(p) gives page p's zeroed buffer) with the data.
template <class PageOf>
void fill_free_list_chain(const std::vector<std::uint64_t>& chain, std::string_view data, PageOf page) {
  std::size_t from = 0;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    std::uint8_t* b = page(chain[k]);
    std::size_t len = std::min<std::size_t>(kChainCapacity, data.size() - from);
    b[0] = kFreeListPage;
    page_bytes::store_u32(b + 4, static_cast<std::uint32_t>(len));
    page_bytes::store_u64(b + 8, k + 1 < chain.size() ? chain[k + 1] : 0);
    std::memcpy(b + kChainHeaderSize, data.data() + from, len);
    from += len;
  }
}

// What a commit did to the free list of the state its write began from.
struct FreeListChange {
  std::vector<std::uint64_t> taken;  // that state's reusable pages the write took, ascending
  std::vector<std::uint64_t> added;  // pages reusable now that were not then, in no order
  std::size_t dropped = 0;           // leading records whose pages all became reusable
  // After those, by position: what is left of records split against the overlay (a
  // record left with no pages goes).
  std::vector<std::pair<std::size_t, FreeListRecord>> rests;
  FreeListRecord mine;  // the commit's own record (it goes when it has no pages)
  // Every record at or below it was split against the overlay already, once no
  // snapshot read below it; and, by the snapshots that read the pages, at or below the
  // second.
  std::uint64_t checked_through = 0;
  std::uint64_t snapshot_checked_through = 0;
};

// A committed state's free list, as a snapshot of it reads it: whole (its records in
// chain order), or the list of the state before it with what its commit changed, which
// costs a commit no more than that change. A few hundred changes at most lie between two
// whole lists: a commit that writes a chain makes one (it has every record in hand), and
// so does one far from the last.
struct PageFreeList {
  static constexpr std::size_t kMostChanges = 256;
  std::uint64_t tx = 0;  // the state it belongs to, and that state's free-list head
  std::uint64_t head = 0;
  std::shared_ptr<const PageFreeList> base;  // none: whole
  std::size_t depth = 0;                     // changes since the last whole list
  FreeListChange change;
  std::vector<FreeListRecord> records;  // when whole

  // Every record in chain order.
  std::vector<FreeListRecord> whole() const;
};

// The free list of the state in force, kept between page writes and changed in place by
// each commit: its reusable pages sorted (each write takes the lowest first), the other
// records in chain order, and its chain's pages (none between checkpoints).
struct LiveFreeList {
  bool known = false;
  std::uint64_t tx = 0;
  std::uint64_t head = 0;
  // The reusable pages; given back to the heap when none is left.
  ReusablePages::Kept everyone;
  std::deque<FreeListRecord> records;  // ascending tx, each above 0
  std::uint64_t record_pages = 0;      // how many pages `records` name
  std::uint64_t checked_through = 0;   // FreeListChange::checked_through
  std::uint64_t snapshot_checked_through = 0;
  std::vector<std::uint64_t> chain;

  void reset(const MetaPage& meta, std::vector<FreeListRecord> read, std::vector<std::uint64_t> chain_pages);
  // Every record in chain order.
  std::vector<FreeListRecord> all() const;
  // The records in chain order after the change, with `reusable` the pages the commit
  // leaves reusable.
  std::vector<FreeListRecord> after(const FreeListChange& c, const ReusablePages& reusable) const;
  // The commit of the write that made `c` (with `reusable` its pages) becomes the state
  // in force.
  void apply(const FreeListChange& c, const ReusablePages& reusable, std::uint64_t new_tx, std::uint64_t new_head,
             std::vector<std::uint64_t> new_chain);
};

}  // namespace tarnivel
