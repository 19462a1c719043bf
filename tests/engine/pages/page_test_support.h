// Helpers shared by the page file's tests: a scratch directory, raw page access, and a
// full structural check of a committed state.
#pragma once

#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/pages/page_bytes.h"
#include "engine/pages/page_store.h"
#include "platform/files.h"
#include "platform/test_dir.h"

namespace tarnivel::page_test {

std::shared_ptr<PageStore> open_or_die(const std::string& path);

// Every entry of one tree in a snapshot.
std::map<std::string, std::string> read_tree(const PageSnapshot& snapshot, std::string_view tree);

// Checks a committed state as a whole: meta page, free list, directory and every tree
// (node layout, key order against the separators, every separator the smallest key
// under its child, uniform depth, inline and overflow forms, chains, entry counts), and
// that every page from 2 below the page count is
// used exactly once or recorded free. Empty when sound, else the first fault found.
std::string check_page_file(const PageSnapshot& snapshot);

// ---- crafting page bytes ----

inline std::string u16le(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string u64le(std::uint64_t v) {
  std::string s(8, '\0');
  page_bytes::store_u64(reinterpret_cast<std::uint8_t*>(s.data()), v);
  return s;
}
inline std::string inline_part(std::string_view b) { return u16le(static_cast<std::uint16_t>(b.size())) + std::string(b); }
inline std::string chained_part(std::uint64_t total, std::uint64_t first) { return u64le(total) + u64le(first); }
inline std::string leaf_entry(std::string key_part, std::string value_part, std::uint8_t flags = 0) {
  return std::string(1, char(flags)) + key_part + value_part;
}
inline std::string branch_entry(std::uint64_t child, std::string key_part, std::uint8_t flags = 0) {
  return std::string(1, char(flags)) + u64le(child) + key_part;
}
inline std::string directory_value(std::uint64_t root, std::uint64_t count) { return u64le(root) + u64le(count); }

// A node page laid out as the format packs it.
inline PageBytes node_page(std::uint8_t kind, const std::vector<std::string>& entries) {
  PageBytes p{};
  p[0] = kind;
  page_bytes::store_u16(p.data() + 2, static_cast<std::uint16_t>(entries.size()));
  page_bytes::store_u16(p.data() + 4, static_cast<std::uint16_t>(16 + 2 * entries.size()));
  std::size_t offset = kPageSize;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    offset -= entries[i].size();
    std::memcpy(p.data() + offset, entries[i].data(), entries[i].size());
    page_bytes::store_u16(p.data() + 16 + 2 * i, static_cast<std::uint16_t>(offset));
  }
  page_bytes::store_u16(p.data() + 6, static_cast<std::uint16_t>(offset));
  return p;
}

inline PageBytes chain_page(std::uint8_t kind, std::string_view data, std::uint64_t next, std::uint32_t claimed = UINT32_MAX) {
  PageBytes p{};
  p[0] = kind;
  page_bytes::store_u32(p.data() + 4, claimed == UINT32_MAX ? static_cast<std::uint32_t>(data.size()) : claimed);
  page_bytes::store_u64(p.data() + 8, next);
  std::memcpy(p.data() + 16, data.data(), std::min<std::size_t>(data.size(), kChainCapacity));
  return p;
}

// A file of `pages` pages with the given meta page in slot 0 and the given pages.
inline std::string file_bytes(std::uint64_t pages, const MetaPage& meta, const std::map<std::uint64_t, PageBytes>& content) {
  std::string file(pages * kPageSize, '\0');
  PageBytes m = write_meta_page(meta);
  std::memcpy(file.data() + meta.slot * kPageSize, m.data(), kPageSize);
  for (const auto& [p, bytes] : content) std::memcpy(file.data() + p * kPageSize, bytes.data(), kPageSize);
  return file;
}

inline MetaPage meta_of(std::uint64_t page_count, std::uint64_t root, std::uint64_t head = 0, std::uint64_t tx = 1) {
  return MetaPage{tx, page_count, root, head, 0, 0};
}

// What a power loss may leave of a file that held `flushed` at its last flush and
// `written` now: whole pages as flushed (`keep` 0), as written (`keep` 1, also what a
// killed process leaves), or each page either way at random with either length.
inline std::string power_loss_image(const std::string& flushed, const std::string& written, int keep,
                                    std::uint64_t seed) {
  if (keep == 0) return flushed;
  if (keep == 1) return written;
  std::uint64_t x = seed * 2862933555777941757ull + 3037000493ull;
  auto coin = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return (x >> 33) & 1;
  };
  std::string image(coin() ? flushed.size() : written.size(), '\0');
  for (std::size_t at = 0; at < image.size(); at += kPageSize) {
    const std::string& from = coin() && at < flushed.size() ? flushed : written;
    if (at < from.size()) image.replace(at, kPageSize, from, at, kPageSize);
  }
  return image;
}

std::string bytes_of_file(const std::string& path);
// Makes the file hold exactly these bytes.
void spit(const std::string& path, std::string_view bytes);
void write_bytes_at(const std::string& path, std::uint64_t offset, std::string_view bytes);

}  // namespace tarnivel::page_test
