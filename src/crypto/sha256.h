// SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct evp_md_ctx_st;  // the library's digest context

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

 private:
  // The context is set up again only when it is used after a finish: a hasher that
  // finishes once and ends skips that set-up.
  evp_md_ctx_st* ctx_;
  bool finished_ = false;
};

}  // namespace tarnivel
