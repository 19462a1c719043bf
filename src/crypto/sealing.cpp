/*
 * Encrypts and authenticates byte strings under a 32-byte key, on two levels. The lower pair works
 * on raw bytes with a nonce and associated data from its caller; seal and unseal sit on top, leave
 * the associated data empty and carry everything as hex. No state is kept between calls, so seal
 * puts its nonce at the front of the text, and unseal cuts it off again before opening the rest.
 */
#include "crypto/sealing.h"

#include <algorithm>

#include "crypto/codes.h"
#include "crypto/sodium_ready.h"
#include "types/hex.h"
#include "types/stop.h"

namespace tarnivel {

namespace {
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
// The library takes bare pointers for nonce and key, so an array of another size would go
// unnoticed without these checks.
static_assert(kTagSize == 16);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == sizeof(AeadNonce));
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == sizeof(SealingKey));
}  // namespace

// A nonce must not be used twice under one key: both messages would be encrypted with the same
// keystream.
std::vector<std::uint8_t> chacha20_poly1305_seal(const SealingKey& key, const AeadNonce& nonce,
                                                 std::span<const std::uint8_t> associated,
                                                 std::span<const std::uint8_t> plaintext) {
  sodium_ready();
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, plaintext.data(),
                                                plaintext.size(), associated.data(),
                                                associated.size(), nullptr, nonce.data(),
                                                key.data()) != 0 ||
      length != out.size())
    throw Stop("sealing");
  return out;
}

std::optional<std::vector<std::uint8_t>> chacha20_poly1305_open(
    const SealingKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> associated,
    std::span<const std::uint8_t> sealed) {
  // Also keeps the unsigned subtraction below from wrapping round.
  if (sealed.size() < kTagSize) return std::nullopt;
  sodium_ready();
  // One spare byte keeps the buffer's pointer valid for an empty plaintext.
  std::vector<std::uint8_t> out(sealed.size() - kTagSize + 1);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed.data(),
                                                sealed.size(), associated.data(),
                                                associated.size(), nonce.data(), key.data()) != 0)
    return std::nullopt;
  // Drops the spare byte: 20 sealed bytes give a buffer of 5 and a length of 4.
  out.resize(length);
  return out;
}

std::string seal(const SealingKey& key, std::span<const std::uint8_t> plaintext) {
  AeadNonce nonce;
  fill_random(nonce);
  std::vector<std::uint8_t> sealed = chacha20_poly1305_seal(key, nonce, {}, plaintext);
  std::string text;
  text.reserve(2 * (nonce.size() + sealed.size()));
  hex_string(nonce, text);
  hex_string(sealed, text);
  return text;
}

std::string seal(const SealingKey& key, std::string_view plaintext) {
  return seal(key, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
}

std::optional<std::vector<std::uint8_t>> unseal(const SealingKey& key, std::string_view text) {
  std::optional<std::vector<std::uint8_t>> bytes = from_hex(text);
  // Only the nonce is measured here; a remainder shorter than a tag is refused by
  // chacha20_poly1305_open.
  if (!bytes || bytes->size() < sizeof(AeadNonce)) return std::nullopt;
  AeadNonce nonce;
  std::copy_n(bytes->begin(), nonce.size(), nonce.begin());
  return chacha20_poly1305_open(key, nonce, {},
                                std::span<const std::uint8_t>(*bytes).subspan(nonce.size()));
}

}  // namespace tarnivel
