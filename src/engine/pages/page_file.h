// engine/pages holds the page file, an index of the log kept as copy-on-write B-trees:
// its format (this file), the reading of its trees (page_tree.h), the writing of a new
// version of them (page_tree_update.h), and the open file with its snapshots, single
// writer and checkpoints (page_store.h). Invariant: no page that the state in force or an
// open snapshot can reach is written; a change writes new pages and takes effect when a
// meta slot names them, so a crash leaves the last checkpoint or the new one, and the
// file can always be rebuilt from the log.
//
// The page file `pages`: an index of the engine's log, kept as named copy-on-write
// B-trees in pages of 4096 bytes. It can always be rebuilt from the log.
//
// The file is a sequence of 4096-byte pages; page p occupies bytes p * 4096 up to
// p * 4096 + 4095. Every integer in the file is little-endian. Pages 0 and 1 are the
// two meta slots; every page from 2 up is a branch, leaf, overflow or free-list page
// (see page_tree.h) or unused. The valid meta page with the higher tx names the state
// in force; its page count is the number of pages in use, and bytes beyond it are
// ignored (the file is created 1 MiB long and grows in steps of 1 MiB). A page
// reference is a u64 page number: 0 means none, 1 is never valid, a valid reference is
// at least 2 and below the page count.
//
// Meta page (the same in both slots):
//   offset  width  field
//        0      8  magic "TNPAGES" and one zero byte
//        8      4  version: u32, always 2
//       12      4  page size: u32, always 4096
//       16      8  tx: u64, the last transaction the page file took (0 in a new file)
//       24      8  page count: u64, pages in use with the two meta pages (2 in a new file)
//       32      8  directory root: u64, root of the directory tree; 0 = none yet
//       40      8  free-list head: u64, first page of the free-list chain; 0 = none
//       48      8  free page count: u64, page numbers the free list records in total
//       56     32  SHA-256 of bytes 0 to 55
//       88   4008  zero
// A slot is valid when the magic, version, page size and digest are right; bytes 88 to
// 4095 are not looked at. Each checkpoint (page_store.h) writes the other slot than the
// one in force, so a torn meta write leaves the previous state readable.
//
// Beside the file, `pages.damaged` marks it damaged: its text is the reason, and every
// later open refuses the file until the engine rebuilds it from the log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnivel {

inline constexpr std::uint64_t kPageSize = 4096;
inline constexpr std::uint32_t kPageFileVersion = 2;
inline constexpr std::uint64_t kPageFileGrowth = 1 << 20;  // the file grows in whole MiB

using PageBytes = std::array<std::uint8_t, kPageSize>;

// One meta page in memory. The slot is where it was read from or is to be written to;
// it is not stored in the page.
struct MetaPage {
  std::uint64_t tx = 0;
  std::uint64_t page_count = 2;
  std::uint64_t directory_root = 0;
  std::uint64_t free_list_head = 0;
  std::uint64_t free_page_count = 0;
  int slot = 0;

  bool operator==(const MetaPage&) const = default;
};

PageBytes write_meta_page(const MetaPage& meta);
// The meta page in bytes (at least 4096 of them) when they hold a valid one.
std::optional<MetaPage> check_meta_page(std::span<const std::uint8_t> bytes, int slot);
// The valid slot with the higher tx (slot 1 on a tie) of a whole file's bytes.
std::optional<MetaPage> choose_meta_page(std::span<const std::uint8_t> file);
// The page file's path with ".damaged" appended.
std::string damaged_marker_path(const std::string& path);

}  // namespace tarnivel
