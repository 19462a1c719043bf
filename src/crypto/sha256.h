// SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <span>
#include <string_view>

namespace tarnivel {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> bytes);
inline Digest sha256(std::string_view bytes) {
  return sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Incremental hashing for data that arrives in pieces; after finish, the next update
// begins a new digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) {
    update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  Digest finish();

  static constexpr std::size_t kStateSize = 112;  // the library's SHA256_CTX

 private:
  // Held here, not allocated: a digest of a few bytes costs less than an allocation.
  alignas(std::uint64_t) unsigned char state_[kStateSize];
  bool finished_ = false;
};

}  // namespace tarnivel
