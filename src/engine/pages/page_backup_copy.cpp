// The copy of a snapshot's page file for a backup. Part of the page store
// (page_store_access.h).
#include <algorithm>
#include <map>
#include <span>

#include "engine/pages/page_store.h"
#include "engine/pages/page_bytes.h"
#include "engine/pages/page_free_list.h"
#include "engine/pages/page_store_access.h"

namespace tarnivel {

using namespace page_bytes;

// Writes the snapshot's state as a page file of its own: both meta pages, then the pages from 2 on
// in order, with free pages as zeros. counted, when given, is told the bytes of each write that
// succeeded. After an error the destination may be left incomplete.
std::expected<void, std::string> copy_pages_for_backup(const PageSnapshot& snapshot, const std::string& destination,
                                                       const CopyCounter* counted) {
  auto opened = File::open_write(destination, /*create=*/true);
  if (!opened) return std::unexpected(opened.error());
  const File& file = *opened;
  // An existing file may be longer than the copy; its old tail must not remain.
  if (auto r = file.truncate(0); !r) return r;
  MetaPage meta = snapshot.meta();
  PageSource source = snapshot.source();
  auto records = free_list_of(snapshot);
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<std::uint64_t> free_pages = free_pages_of(*records);
  // The chain takes the lowest pages from the front, and the copy loop walks the list in step with
  // p; both need the order.
  std::sort(free_pages.begin(), free_pages.end());
  // A state between checkpoints has no chain: the copy gets one in its lowest free
  // pages, listing the others as free for every reader (the copy has no other).
  std::map<std::uint64_t, PageBytes> chain;
  if (meta.free_list_head == 0 && !free_pages.empty()) {
    // Pages used for the chain drop out of the list it stores, so k grows until the rest fits:
    // with 101 free pages and k = 1, the list takes 16 + 8 * 100 = 816 bytes.
    std::size_t k = 1;
    while (k * kChainCapacity < 16 + 8 * (free_pages.size() - k)) ++k;
    const FreeListRecord listed{0, std::vector<std::uint64_t>(free_pages.begin() + static_cast<std::ptrdiff_t>(k),
                                                               free_pages.end())};
    std::vector<const FreeListRecord*> records_of_copy;
    if (!listed.pages.empty()) records_of_copy.push_back(&listed);
    const std::vector<std::uint64_t> chain_pages(free_pages.begin(),
                                                 free_pages.begin() + static_cast<std::ptrdiff_t>(k));
    // The map does not move its pages when more are added, so the pointers handed out stay valid.
    fill_free_list_chain(chain_pages, encode_free_list(records_of_copy), [&](std::uint64_t p) {
      PageBytes& b = chain[p];
      b.fill(0);
      return b.data();
    });
    meta.free_list_head = free_pages[0];
    meta.free_page_count = k < free_pages.size() ? free_pages.size() - k : 0;
  }
  PageBytes bytes = write_meta_page(meta);
  // Both slots name the same state, so a reader finds it through either.
  for (int slot = 0; slot < 2; ++slot) {
    if (auto r = write_page(file, static_cast<std::uint64_t>(slot), bytes.data()); !r) return r;
  }
  if (counted) (*counted)(2 * kPageSize);
  auto next_free = free_pages.begin();
  static const PageBytes zero{};
  // The pages go out in runs of one buffer, not one call each.
  constexpr std::size_t kRunPages = 256;
  std::vector<std::uint8_t> run(kRunPages * kPageSize);
  std::uint64_t run_first = 2;
  std::size_t run_count = 0;
  auto write_run = [&]() -> std::expected<void, std::string> {
    if (run_count == 0) return {};
    auto r = file.write_at(run_first * kPageSize, std::span<const std::uint8_t>(run.data(), run_count * kPageSize));
    if (r && counted) (*counted)(run_count * kPageSize);
    run_first += run_count;
    run_count = 0;
    return r;
  };
  for (std::uint64_t p = 2; p < meta.page_count; ++p) {
    while (next_free != free_pages.end() && *next_free < p) ++next_free;
    const bool is_free = next_free != free_pages.end() && *next_free == p;
    const std::uint8_t* content = is_free ? zero.data() : nullptr;
    // Chain pages are also in the free list, so this must come after the choice of zeros and
    // override it.
    if (auto it = chain.find(p); it != chain.end()) content = it->second.data();
    if (!content) content = *source.get_page(p);
    std::copy_n(content, kPageSize, run.data() + run_count * kPageSize);
    if (++run_count == kRunPages)
      if (auto r = write_run(); !r) return r;
  }
  // Writes the last, shorter run: with 300 pages, 2 to 257 go out in the loop and the other 42
  // here.
  if (auto r = write_run(); !r) return r;
  if (auto r = file.sync(); !r) return r;
  return {};
}

}  // namespace tarnivel
