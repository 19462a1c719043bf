// The overlay of a page store: the pages committed since the last checkpoint, which every
// snapshot and page write reads before the file (page_store.h, Pages not yet in the file),
// each page's buffer its own, found by page number in the store's table (OverlayTable,
// page_tree.h), and given back to the store's pool once no reader of an older version
// is left. Internal to the page-file code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pages/page_file.h"

namespace tarnivel {

struct PageBufferPool;

// One version of the overlay as readers hold it (snapshots, page writes, a checkpoint
// writing it): the buffers of the pages the next version replaced or dropped, which only
// a reader of this version or an older one may still read. Each version keeps the next
// one alive, so those buffers go back to the pool once no reader of this version or an
// older one is left, whatever order the readers end in.
struct OverlayVersion {
  std::shared_ptr<PageBufferPool> pool;
  std::atomic<std::uint64_t>* held = nullptr;  // the store's count of overlay buffers
  std::vector<std::unique_ptr<PageBytes>> superseded;
  std::shared_ptr<OverlayVersion> next;

  ~OverlayVersion();
};

// A page in the overlay as the store's rules look at it: the transaction that wrote it,
// and its sequence number, ascending in the order the pages were added.
struct OverlayEntry {
  std::uint64_t page = 0;
  std::uint64_t tx = 0;
  std::uint64_t seq = 0;
};

}  // namespace tarnivel
