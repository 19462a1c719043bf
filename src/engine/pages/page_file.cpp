/*
 * Turns a meta page into bytes and back, and picks the state a page file opens to. Writing seals
 * the fields with a digest, checking refuses a page whose constants or digest disagree, and
 * choosing runs that check on the slots in turn.
 */
#include "engine/pages/page_file.h"

#include <cstring>

#include "crypto/sha256.h"
#include "engine/pages/page_bytes.h"

namespace tarnivel {

using namespace page_bytes;

namespace {
constexpr char kMagic[8] = {'T', 'N', 'P', 'A', 'G', 'E', 'S', 0};
constexpr std::size_t kDigestedBytes = 56;
}  // namespace

PageBytes write_meta_page(const MetaPage& meta) {
  PageBytes page{};
  std::memcpy(page.data(), kMagic, 8);
  store_u32(page.data() + 8, kPageFileVersion);
  store_u32(page.data() + 12, static_cast<std::uint32_t>(kPageSize));
  store_u64(page.data() + 16, meta.tx);
  store_u64(page.data() + 24, meta.page_count);
  store_u64(page.data() + 32, meta.directory_root);
  store_u64(page.data() + 40, meta.free_list_head);
  store_u64(page.data() + 48, meta.free_page_count);
  // Taken after the last field is stored, since it covers bytes 0 to 55; a field stored later
  // would make the slot fail its check.
  Digest d = sha256(std::span<const std::uint8_t>(page.data(), kDigestedBytes));
  std::memcpy(page.data() + kDigestedBytes, d.data(), d.size());
  return page;
}

std::optional<MetaPage> check_meta_page(std::span<const std::uint8_t> bytes, int slot) {
  // Comes first, so that the fixed-offset loads below stay inside the span.
  if (bytes.size() < kPageSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (std::memcmp(p, kMagic, 8) != 0) return std::nullopt;
  if (load_u32(p + 8) != kPageFileVersion) return std::nullopt;
  if (load_u32(p + 12) != kPageSize) return std::nullopt;
  Digest d = sha256(std::span<const std::uint8_t>(p, kDigestedBytes));
  if (std::memcmp(p + kDigestedBytes, d.data(), d.size()) != 0) return std::nullopt;
  MetaPage meta;
  meta.tx = load_u64(p + 16);
  meta.page_count = load_u64(p + 24);
  meta.directory_root = load_u64(p + 32);
  meta.free_list_head = load_u64(p + 40);
  meta.free_page_count = load_u64(p + 48);
  meta.slot = slot;
  return meta;
}

std::optional<MetaPage> choose_meta_page(std::span<const std::uint8_t> file) {
  std::optional<MetaPage> chosen;
  for (int slot = 0; slot < 2; ++slot) {
    std::uint64_t offset = static_cast<std::uint64_t>(slot) * kPageSize;
    // A file of 5000 bytes has room for slot 0 alone, as slot 1 needs 8192.
    if (file.size() < offset + kPageSize) break;
    auto meta = check_meta_page(file.subspan(offset, kPageSize), slot);
    // With tx 8 in slot 0 and 7 in slot 1, slot 0 stays; if slot 0 fails its check, slot 1 is
    // taken whatever its tx.
    if (meta && (!chosen || meta->tx >= chosen->tx)) chosen = meta;
  }
  return chosen;
}

std::string damaged_marker_path(const std::string& path) { return path + ".damaged"; }

}  // namespace tarnivel
