// Side A of SPAKE2 as a client writes it, straight on libsodium's Ed25519 arithmetic, so
// that the server's side B is checked against an independent implementation.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/hkdf.h"
#include "crypto/sha256.h"
#include "types/hex.h"

namespace tarnivel::spake2_test {

using Bytes = std::vector<std::uint8_t>;
using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes unhex(std::string_view text) { return from_hex(text).value(); }

// The text must decode to at least N bytes, since exactly N are copied without a length check.
// Further bytes are ignored.
template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(std::string_view text) {
  Bytes b = unhex(text);
  std::array<std::uint8_t, N> out{};
  std::copy_n(b.begin(), N, out.begin());
  return out;
}

// M blinds side A's point and N blinds side B's, so the client adds w·M to its own message and
// subtracts w·N from the peer's.
inline const Point kClientM =
    unhex_array<32>("15cfd18e385952982b6a8f8c7854963b58e34388c8e6dae891db756481a02312");
inline const Point kClientN =
    unhex_array<32>("f04f2e7eb734b2a8f8b472eaf9c3c632576ac64aea650b496a8a20ff00e583c3");

class Spake2ClientA {
 public:
  // x: little-endian, reduced; a fresh one when none is given.
  Spake2ClientA(std::string_view password, std::string_view id_a, std::string_view id_b,
                std::optional<Scalar> x = std::nullopt)
      : password_(bytes_of(password)), id_a_(bytes_of(id_a)), id_b_(bytes_of(id_b)) {
    // A repeated call returns 1, so constructing several clients is fine; a negative result means
    // the library is unusable.
    if (sodium_init() < 0) std::abort();
    // The 48 derived bytes are a big-endian number, while libsodium wants little-endian. Reversing
    // them into the low end of a zeroed 64-byte buffer keeps the value, which is then reduced
    // modulo the group order.
    Bytes okm = hkdf_sha256({}, password_, bytes_of("SPAKE2 pw"), 48);
    std::array<std::uint8_t, 64> wide{};
    std::reverse_copy(okm.begin(), okm.end(), wide.begin());
    crypto_core_ed25519_scalar_reduce(w_.data(), wide.data());
    if (x) {
      x_ = *x;
    } else {
      crypto_core_ed25519_scalar_random(x_.data());
    }
    Point xg, wm;
    // Computes X = x·G + w·M. The unclamped variants matter: clamping would change the bits of x
    // and w, and the result would no longer match the other side.
    if (crypto_scalarmult_ed25519_base_noclamp(xg.data(), x_.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(wm.data(), w_.data(), kClientM.data()) != 0 ||
        crypto_core_ed25519_add(x_point_.data(), xg.data(), wm.data()) != 0)
      std::abort();
  }

  // The first byte, 0x41, is ASCII "A" and names the sending side; the 32-byte point X follows.
  std::array<std::uint8_t, 33> message() const {
    std::array<std::uint8_t, 33> m{};
    m[0] = 0x41;
    std::copy(x_point_.begin(), x_point_.end(), m.begin() + 1);
    return m;
  }

  // The shared key for side B's message, or none when it is refused.
  std::optional<std::array<std::uint8_t, 32>> finish(std::span<const std::uint8_t> msg) const {
    if (msg.size() != 33 || msg[0] != 0x42) return std::nullopt;
    Point y{}, wn, unblinded, k;
    std::copy(msg.begin() + 1, msg.end(), y.begin());
    // Rejects points that are not canonical, not on the curve, of small order or outside the
    // prime-order subgroup.
    if (crypto_core_ed25519_is_valid_point(y.data()) != 1) return std::nullopt;
    // K = x·(Y − w·N). With equal passwords the blinding cancels and both sides reach x·y·G.
    if (crypto_scalarmult_ed25519_noclamp(wn.data(), w_.data(), kClientN.data()) != 0 ||
        crypto_core_ed25519_sub(unblinded.data(), y.data(), wn.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(k.data(), x_.data(), unblinded.data()) != 0)
      return std::nullopt;
    // The order is fixed: hashes of password, id A and id B, then X, Y and K. Six parts of 32
    // bytes make the 192 checked below.
    Bytes transcript;
    for (const Digest& d : {sha256(password_), sha256(id_a_), sha256(id_b_)})
      transcript.insert(transcript.end(), d.begin(), d.end());
    transcript.insert(transcript.end(), x_point_.begin(), x_point_.end());
    transcript.insert(transcript.end(), y.begin(), y.end());
    transcript.insert(transcript.end(), k.begin(), k.end());
    if (transcript.size() != 192) std::abort();
    return sha256(transcript);
  }

  const Scalar& password_scalar() const { return w_; }

 private:
  Bytes password_, id_a_, id_b_;
  Scalar w_{}, x_{};
  Point x_point_{};
};

}  // namespace tarnivel::spake2_test
