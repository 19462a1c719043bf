// Little-endian fields inside page-file pages. Internal to the page-file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnivel::page_bytes {

inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the server runs on little-endian machines only
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store_u64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Page bytes (whole pages, or the used ranges of a node) copied by the C library's
// memcpy. GCC inlines a copy of a constant 4096 bytes as `rep movsq`; where the copy's
// source or target was in the processor's caches, the library's vector loop (chosen for
// the processor at run time) copied a page 1.1 to 2.8 times as fast, and with both in
// main memory a tenth slower. A write copies mostly pages the writes before it left,
// still in the caches. The size is hidden from the compiler so that the library's copy
// is called.
inline void copy_page_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  asm("" : "+r"(size));
  std::memcpy(to, from, size);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the page file is read in place as little-endian");

}  // namespace tarnivel::page_bytes
