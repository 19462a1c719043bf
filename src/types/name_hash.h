// A hash of a short name (a column's, a tree's) for open-addressed tables, where a probe
// compares the names themselves: eight bytes are mixed at a time, inline, and the length
// is mixed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnivel {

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

}  // namespace tarnivel
