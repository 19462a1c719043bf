// The overlay of a page store: the pages committed since the last checkpoint, which every
// snapshot and page write reads before the file (page_store.h, Pages not yet in the file),
// each page's buffer its own, found by page number in the store's table, and given back
// to the store's pool once no reader of an older version is left. Internal to the
// page-file code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pages/page_file.h"

namespace tarnivel {

struct PageBufferPool;

// Pages that commits wrote and the file may not hold yet, by page number: the buffer each
// has now, which a read takes before the mapping. One table serves every reader. A page
// number is given to new content only once no snapshot or write can reach the page's
// old content (the free list's reuse rule), so whoever reaches a page the table holds
// expects the content it holds now, whenever its state was begun. Pages are added and
// dropped by one thread at a time (under the store's state lock); readers take no lock.
// The buffers an entry points into stay alive while a reader of the state that put them
// there is left (OverlayVersion, below).
class OverlayTable {
 public:
  OverlayTable() = default;
  OverlayTable(const OverlayTable&) = delete;
  OverlayTable& operator=(const OverlayTable&) = delete;
  ~OverlayTable();

  const std::uint8_t* find(std::uint64_t p) const {
    const Index* index = index_.load(std::memory_order_acquire);
    if (index == nullptr || (p >> kChunkBits) >= index->count) return nullptr;
    const Chunk* chunk = index->chunks[p >> kChunkBits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : chunk->pages[p & kChunkMask].load(std::memory_order_acquire);
  }
  // Page p's buffer from now on (null: the page is read from the file again).
  void set(std::uint64_t p, const std::uint8_t* bytes);
  // Lets go of the table's memory. REQUIRES: it holds no page, and no reader is in it or
  // begins before this returns.
  void release();

 private:
  // 512 pages a chunk: 4 KiB of entries for each 2 MiB of the file that commits wrote.
  static constexpr unsigned kChunkBits = 9;
  static constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;
  struct Chunk {
    std::atomic<const std::uint8_t*> pages[std::size_t{1} << kChunkBits];
  };
  struct Index {
    std::uint64_t count = 0;
    std::unique_ptr<std::atomic<Chunk*>[]> chunks;
  };
  std::atomic<const Index*> index_{nullptr};
  // Every index made and every chunk, kept until the table ends: a reader may still be
  // in an index a growth replaced, and chunks are shared between the indexes.
  std::vector<std::unique_ptr<Index>> indexes_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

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

// What the store keeps by page number for the overlay: the page's buffer while the
// overlay holds it, the transaction that last wrote it (0: none since the store was
// opened), the sequence number it was added with, and the commit that freed that
// content (0: none; the page is in every state since it was written).
struct OverlayPage {
  std::unique_ptr<PageBytes> buffer;
  std::uint64_t tx = 0;
  std::uint64_t seq = 0;
  std::uint64_t freed_at = 0;
};

// A page in the overlay as the store's rules look at it: the transaction that wrote it,
// and its sequence number, ascending in the order the pages were added.
struct OverlayEntry {
  std::uint64_t page = 0;
  std::uint64_t tx = 0;
  std::uint64_t seq = 0;
};

}  // namespace tarnivel
