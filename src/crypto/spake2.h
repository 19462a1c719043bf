// SPAKE2 over the Ed25519 group (the prime-order subgroup of edwards25519, base point G,
// order l), asymmetric, with the server as side B.
//
// Password scalar w: HKDF-SHA256 (empty salt, the password as input key, info
// "SPAKE2 pw") expanded to 48 bytes, read as a big-endian integer, reduced modulo l.
// Blinding points (compressed):
//   M (side A) 15cfd18e385952982b6a8f8c7854963b58e34388c8e6dae891db756481a02312
//   N (side B) f04f2e7eb734b2a8f8b472eaf9c3c632576ac64aea650b496a8a20ff00e583c3
// Messages, 33 bytes: a side letter, then a compressed point:
//   side A: 0x41 ("A") ‖ X,  X = x·G + w·M
//   side B: 0x42 ("B") ‖ Y,  Y = y·G + w·N
// Shared key: SHA-256 of the 192-byte transcript
//   SHA-256(password) ‖ SHA-256(identity A) ‖ SHA-256(identity B) ‖ X ‖ Y ‖ K
// where K = y·(X − w·M) = x·(Y − w·N), compressed. Scalars are 32 bytes, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace tarnivel {

using Spake2Message = std::array<std::uint8_t, 33>;
using Spake2Key = std::array<std::uint8_t, 32>;
using Spake2Scalar = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t spake2_side_a = 0x41;
inline constexpr std::uint8_t spake2_side_b = 0x42;

// Why side B refused side A's message.
enum class Spake2Refusal : std::uint8_t {
  Length,  // not 33 bytes
  Side,    // does not begin with 0x41
  Point,   // its point is not a canonical point of the prime-order subgroup, or it
           // unblinds to the neutral point
};
std::string_view spake2_refusal_text(Spake2Refusal refusal);

// Side B's secret between its message and the peer's. Move only; wiped when destroyed.
class Spake2State {
 public:
  Spake2State(Spake2State&& other) noexcept;
  Spake2State& operator=(Spake2State&& other) noexcept;
  Spake2State(const Spake2State&) = delete;
  Spake2State& operator=(const Spake2State&) = delete;
  ~Spake2State();

 private:
  Spake2State() = default;
  void wipe() noexcept;
  friend struct Spake2Steps;

  Spake2Scalar y_{};
  Spake2Scalar w_{};
  std::array<std::uint8_t, 96> digests_{};  // SHA-256 of password, identity A, identity B
  std::array<std::uint8_t, 32> y_point_{};
};

struct Spake2Start {
  Spake2State state;
  Spake2Message message;
};

// Starts side B with a fresh y (64 random bytes reduced modulo l). Identities may have
// any length; the pairing exchange uses its two 16-byte texts.
Spake2Start spake2_start_b(std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t> identity_a,
                           std::span<const std::uint8_t> identity_b);
Spake2Start spake2_start_b(std::string_view password, std::string_view identity_a,
                           std::string_view identity_b);

// The same with a given y (reduced modulo l, not zero): for known-answer tests only.
Spake2Start spake2_start_b_with_scalar(std::span<const std::uint8_t> password,
                                       std::span<const std::uint8_t> identity_a,
                                       std::span<const std::uint8_t> identity_b,
                                       const Spake2Scalar& y);

// Consumes the state; gives the shared key or why side A's message was refused.
std::expected<Spake2Key, Spake2Refusal> spake2_finish(Spake2State state,
                                                      std::span<const std::uint8_t> message);

// w of the password (little-endian), the same on both sides.
Spake2Scalar spake2_password_scalar(std::span<const std::uint8_t> password);

}  // namespace tarnivel
