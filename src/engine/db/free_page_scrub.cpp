/*
 * Overwrites the page file's free pages with zeros, so that values once stored there do not
 * linger. Both entry points read the free list from a meta page, gather page numbers from its
 * records and hand them to one routine that writes only where a page is not zero yet. For an open
 * engine, pages that a snapshot or a crash recovery may still need are held back, and
 * engine.scrub_through remembers that work is left for a later call. For a file given by its path,
 * every listed page is taken.
 */
#include "engine/db/free_page_scrub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/db/engine.h"
#include "engine/pages/page_mapping.h"
#include "engine/pages/page_tree.h"
#include "platform/files.h"

namespace tarnivel {

namespace {

struct FreeRecord {
  std::uint64_t tx = 0;
  std::vector<std::uint64_t> pages;
};

// The free list's records (page_store.h), or none when it does not read.
std::optional<std::vector<FreeRecord>> read_free_list(const PageSource& source, const MetaPage& meta) {
  std::vector<FreeRecord> records;
  if (meta.free_list_head == 0) return records;
  std::string data;
  if (!read_chain(source, meta.free_list_head, std::nullopt, kFreeListPage, data)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  auto load = [&](std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, bytes + at, 8);
    return v;
  };
  std::size_t pos = 0;
  while (pos < data.size()) {
    // A record is an 8-byte transaction number, an 8-byte count and that many 8-byte page numbers,
    // so one with three pages takes 16 + 24 = 40 bytes.
    if (data.size() - pos < 16) return std::nullopt;
    FreeRecord record{load(pos), {}};
    std::uint64_t n = load(pos + 8);
    pos += 16;
    // Divides the bytes left instead of multiplying n by 8, which could wrap round for a huge
    // count and let it pass.
    if (n > (data.size() - pos) / 8) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i, pos += 8) {
      std::uint64_t p = load(pos);
      // The first two pages are the meta pages and can never be free; zeroing one on the word of a
      // broken list would ruin the file.
      if (p < 2 || p >= meta.page_count) return std::nullopt;
      record.pages.push_back(p);
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool is_zero(const std::uint8_t* page) {
  static const PageBytes zero{};
  return std::memcmp(page, zero.data(), kPageSize) == 0;
}

// Writes zeros over the pages that are not zero yet, then flushes.
std::expected<void, std::string> zero_pages(const std::string& path, const PageSource& source,
                                            const std::vector<std::uint64_t>& pages) {
  // Looks through the pages first, so that a call with nothing to do neither opens the file for
  // writing nor flushes it.
  std::vector<std::uint64_t> dirty;
  for (std::uint64_t p : pages) {
    auto bytes = source.get_page(p);
    if (bytes && !is_zero(*bytes)) dirty.push_back(p);
  }
  if (dirty.empty()) return {};
  auto file = File::open_write(path, /*create=*/false);
  if (!file) return std::unexpected(file.error());
  static const PageBytes zero{};
  for (std::uint64_t p : dirty) {
    if (auto w = file->write_at(p * kPageSize, std::span<const std::uint8_t>(zero.data(), zero.size())); !w)
      return w;
  }
  return file->sync_data();
}

}  // namespace

void scrub_free_pages(Engine& engine, std::uint64_t through) {
  PageSnapshot snapshot = begin_snapshot(engine.store);
  const MetaPage& meta = snapshot.meta();
  auto records = read_free_list(snapshot.source(), meta);
  if (!records) return;  // the page store reports a broken free list at its next write
  // Takes in what an earlier call had to leave, so the caller need not ask for it again.
  through = std::max(through, engine.scrub_through);
  // The last checkpoint's pages are what the file opens to after a crash: like an open
  // snapshot's, they are left alone.
  std::uint64_t oldest = std::min(meta.tx, engine.store->durable_meta().tx);
  auto open = engine.store->open_snapshots();
  if (!open.empty()) oldest = std::min(open.begin()->first, oldest);
  std::vector<std::uint64_t> pages;
  bool left = false;
  for (const FreeRecord& record : *records) {
    // With oldest at 40, records of 38 and 40 are zeroed and one of 43 is kept. If through is 43,
    // that record counts as left and scrub_through becomes 43; if through is 41, it does not
    // count.
    if (record.tx > oldest) {
      left = left || record.tx <= through;
      continue;
    }
    pages.insert(pages.end(), record.pages.begin(), record.pages.end());
  }
  // A failed write is not reported but marks the work as left, so scrub_through stays set and a
  // later call tries again.
  if (!zero_pages(engine.store->path(), snapshot.source(), pages)) left = true;
  engine.scrub_through = left ? std::max(through, engine.scrub_through) : 0;
}

std::expected<void, std::string> scrub_free_pages_of_file(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto length = file->size();
  if (!length) return std::unexpected(length.error());
  if (*length < 2 * kPageSize) return std::unexpected(path + ": no valid meta page");
  auto mapping = PageMapping::map(file->fd(), *length);
  if (!mapping) return std::unexpected(mapping.error());
  std::span<const std::uint8_t> bytes((*mapping)->data(), (*mapping)->size());
  auto meta = choose_meta_page(bytes);
  // A file shorter than its meta page claims is refused, since reading its last pages would run
  // past the mapping.
  if (!meta || meta->page_count * kPageSize > bytes.size()) return std::unexpected(path + ": no valid meta page");
  // Reads straight from the mapping, which must therefore live until zero_pages is done.
  PageSource source = PageSource::committed(bytes.data(), meta->page_count);
  auto records = read_free_list(source, *meta);
  if (!records) return std::unexpected(path + ": the free list does not read");
  std::vector<std::uint64_t> pages;
  for (const FreeRecord& record : *records) pages.insert(pages.end(), record.pages.begin(), record.pages.end());
  return zero_pages(path, source, pages);
}

}  // namespace tarnivel
