/*
 * Runs side B of a SPAKE2 exchange on the Ed25519 curve, in which two sides sharing a password
 * agree on a key. Starting turns the password into a scalar w, picks a secret scalar y and sends
 * y·G + w·N, with G the base point. Finishing takes w·M off the other side's point, multiplies the
 * result by y and hashes it together with both points and the digests of password and identities.
 * The state carries the scalars from the first step to the second and is wiped when moved from or
 * destroyed.
 */
#include "crypto/spake2.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/codes.h"
#include "crypto/hkdf.h"
#include "crypto/sha256.h"
#include "crypto/sodium_ready.h"
#include "types/hex.h"

namespace tarnivel {

namespace {

using Point = std::array<std::uint8_t, 32>;

// kM blinds side A's point and kN side B's. Both sides must use the same two points, or their keys
// will differ.
constexpr Point kM = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                      0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                      0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Point kN = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                      0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                      0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};
// The neutral point (0, 1).
constexpr Point kIdentity = {1};

// Part of the derivation of w: a side using another label would get another scalar from the same
// password.
constexpr std::string_view kPasswordInfo = "SPAKE2 pw";

// s·P. The library refuses a zero scalar (the result would be the neutral point); the
// password scalar may be zero in principle, so that case is given its exact answer.
Point blinding(const Spake2Scalar& s, const Point& p) {
  Point out;
  // Adding or subtracting the neutral point changes nothing, so the callers need no special case
  // for w = 0.
  if (crypto_scalarmult_ed25519_noclamp(out.data(), s.data(), p.data()) != 0) return kIdentity;
  return out;
}

}  // namespace

// The steps that need the state's insides.
struct Spake2Steps {
  static Spake2Start start(std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t> identity_a,
                           std::span<const std::uint8_t> identity_b,
                           const std::optional<Spake2Scalar>& given_y) {
    sodium_ready();
    Spake2State state;
    state.w_ = spake2_password_scalar(password);
    Point y_g;
    for (;;) {
      if (given_y) {
        state.y_ = *given_y;
      } else {
        // Reducing 64 random bytes, far more than the group order of about 252 bits, leaves the
        // scalar practically uniform.
        std::array<std::uint8_t, 64> wide;
        fill_random(wide);
        crypto_core_ed25519_scalar_reduce(state.y_.data(), wide.data());
        sodium_memzero(wide.data(), wide.size());
      }
      // Fails only for y = 0, which a fresh draw replaces.
      if (crypto_scalarmult_ed25519_base_noclamp(y_g.data(), state.y_.data()) == 0) break;
      // A given zero would fail again on each round, so the loop would never end.
      if (given_y) throw Stop("a SPAKE2 scalar that is not zero");
    }
    Point w_n = blinding(state.w_, kN);
    if (crypto_core_ed25519_add(state.y_point_.data(), y_g.data(), w_n.data()) != 0)
      throw Stop("SPAKE2 point addition");
    auto put = [&](std::size_t at, const Digest& d) {
      std::copy(d.begin(), d.end(), state.digests_.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Digests have a fixed width, so the identities "ab" and "c" cannot run together into the same
    // transcript as "a" and "bc".
    put(0, sha256(password));
    put(32, sha256(identity_a));
    put(64, sha256(identity_b));
    Spake2Message message;
    message[0] = spake2_side_b;
    std::copy(state.y_point_.begin(), state.y_point_.end(), message.begin() + 1);
    return {std::move(state), message};
  }

  static std::expected<Spake2Key, Spake2Refusal> finish(Spake2State& state,
                                                        std::span<const std::uint8_t> message) {
    // The length comes first, since reading the side byte and copying the 32 point bytes rely on
    // it.
    if (message.size() != 33) return std::unexpected(Spake2Refusal::Length);
    if (message[0] != spake2_side_a) return std::unexpected(Spake2Refusal::Side);
    sodium_ready();
    Point x;
    std::copy(message.begin() + 1, message.end(), x.begin());
    // Refuses bytes that are not a point of the prime-order group before the secret scalars are
    // applied to them.
    if (crypto_core_ed25519_is_valid_point(x.data()) != 1)
      return std::unexpected(Spake2Refusal::Point);
    // If A sent x·G + w·M, this leaves x·G, and k becomes xy·G, which A also reaches from B's
    // message. A different password is not reported here: the two sides simply end with different
    // keys.
    Point w_m = blinding(state.w_, kM);
    Point unblinded, k;
    // The multiplication refuses a neutral or small-order input: only a message made
    // from the password itself unblinds to the neutral point.
    if (crypto_core_ed25519_sub(unblinded.data(), x.data(), w_m.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(k.data(), state.y_.data(), unblinded.data()) != 0)
      return std::unexpected(Spake2Refusal::Point);
    // The order is part of the protocol: digests, A's point, B's point, then the shared point.
    // Side A must hash the same sequence to get the same key.
    Sha256 transcript;
    transcript.update(state.digests_);
    transcript.update(x);
    transcript.update(state.y_point_);
    transcript.update(k);
    sodium_memzero(k.data(), k.size());
    return transcript.finish();
  }
};

std::string_view spake2_refusal_text(Spake2Refusal refusal) {
  switch (refusal) {
    case Spake2Refusal::Length: return "a SPAKE2 message of 33 bytes";
    case Spake2Refusal::Side: return "a SPAKE2 message from side A";
    case Spake2Refusal::Point: return "a SPAKE2 message holding a valid point";
  }
  // Reached only by a value outside the enumerators.
  return "a SPAKE2 message";
}

Spake2State::Spake2State(Spake2State&& other) noexcept
    : y_(other.y_), w_(other.w_), digests_(other.digests_), y_point_(other.y_point_) {
  // Moving an array copies it, so without this the source would keep the secrets too.
  other.wipe();
}

Spake2State& Spake2State::operator=(Spake2State&& other) noexcept {
  // Without this test, a self-assignment would wipe the state it is meant to keep.
  if (this != &other) {
    y_ = other.y_;
    w_ = other.w_;
    digests_ = other.digests_;
    y_point_ = other.y_point_;
    other.wipe();
  }
  return *this;
}

Spake2State::~Spake2State() { wipe(); }

// Uses sodium_memzero because the compiler may drop a plain clearing of memory that is not read
// again. y_point_ is left alone, as it was sent to the other side openly.
void Spake2State::wipe() noexcept {
  sodium_memzero(y_.data(), y_.size());
  sodium_memzero(w_.data(), w_.size());
  sodium_memzero(digests_.data(), digests_.size());
}

Spake2Scalar spake2_password_scalar(std::span<const std::uint8_t> password) {
  sodium_ready();
  std::vector<std::uint8_t> okm = hkdf_sha256({}, password, bytes_of(kPasswordInfo), 48);
  // Big-endian in, little-endian (as the library reads scalars) out.
  std::array<std::uint8_t, 64> wide{};
  // The last byte of okm lands in wide[0] and the first, of 48, in wide[47]; the upper 16 bytes
  // stay zero, so the number is unchanged before its reduction.
  std::reverse_copy(okm.begin(), okm.end(), wide.begin());
  Spake2Scalar w;
  crypto_core_ed25519_scalar_reduce(w.data(), wide.data());
  sodium_memzero(wide.data(), wide.size());
  sodium_memzero(okm.data(), okm.size());
  return w;
}

Spake2Start spake2_start_b(std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t> identity_a,
                           std::span<const std::uint8_t> identity_b) {
  return Spake2Steps::start(password, identity_a, identity_b, std::nullopt);
}

Spake2Start spake2_start_b(std::string_view password, std::string_view identity_a,
                           std::string_view identity_b) {
  return spake2_start_b(bytes_of(password), bytes_of(identity_a), bytes_of(identity_b));
}

// The same inputs and y give the same message each time; y must not be zero.
Spake2Start spake2_start_b_with_scalar(std::span<const std::uint8_t> password,
                                       std::span<const std::uint8_t> identity_a,
                                       std::span<const std::uint8_t> identity_b,
                                       const Spake2Scalar& y) {
  return Spake2Steps::start(password, identity_a, identity_b, y);
}

// The state is taken by value, so a caller that moves it in has its own copy wiped, and the
// parameter is wiped when destroyed, after a refusal as well as after a key.
std::expected<Spake2Key, Spake2Refusal> spake2_finish(Spake2State state,
                                                      std::span<const std::uint8_t> message) {
  return Spake2Steps::finish(state, message);
}

}  // namespace tarnivel
