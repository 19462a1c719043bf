// Open-addressed tables of short names (a table's columns, a page file's trees): a power
// of two of slots, each 0 (free) or the place + 1 of a name in the owner's list, probed
// one after the other from the name's hash, where a probe compares the names themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnivel {

// Eight bytes are mixed at a time, inline, and the length is mixed in.
inline std::size_t short_name_hash(std::string_view name) {
  std::uint64_t h = (name.size() + 1) * 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    __builtin_memcpy(&x, p, 8);
    h = (h ^ x) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  // The last one to seven bytes, as two loads that may overlap.
  std::uint64_t tail = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + n - 4, 4);
    tail = (std::uint64_t{b} << 32) | a;
  } else if (n > 0) {
    tail = std::uint64_t(static_cast<unsigned char>(p[0])) | std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
           std::uint64_t(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  h ^= tail;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

// The slots for `count` names: at least twice as many, so that a probe ends soon.
inline std::size_t name_slot_count(std::size_t count) {
  std::size_t n = 16;
  while (n < 2 * count) n *= 2;
  return n;
}

// The slot holding the place of `name`, else the free slot where its probe ends.
// `name_at(place)` is the name at a place, as a std::string_view. REQUIRES: a free slot.
template <class NameAt>
std::size_t name_slot(const std::vector<std::uint32_t>& slots, std::string_view name, const NameAt& name_at) {
  const std::size_t mask = slots.size() - 1;
  std::size_t k = short_name_hash(name) & mask;
  while (slots[k] != 0 && name_at(slots[k] - 1) != name) k = (k + 1) & mask;
  return k;
}

}  // namespace tarnivel
