// Sealing of short values that the server keeps but never shows (pairing codes, `Secret`
// cells) and of the pairing exchange's reply, with ChaCha20-Poly1305 (RFC 8439).
//
// Sealed text: lowercase hex of
//   nonce (12 random bytes) ‖ ciphertext (as long as the plaintext) ‖ tag (16 bytes)
// with empty associated data; an n-byte plaintext gives 2·n + 56 characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivel {

using SealingKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, 12>;

// The AEAD itself: gives ciphertext ‖ tag. A failure of the cipher is a stop with "sealing".
std::vector<std::uint8_t> chacha20_poly1305_seal(const SealingKey& key, const AeadNonce& nonce,
                                                 std::span<const std::uint8_t> associated,
                                                 std::span<const std::uint8_t> plaintext);
// Opens ciphertext ‖ tag; none when it is shorter than a tag or does not authenticate.
std::optional<std::vector<std::uint8_t>> chacha20_poly1305_open(
    const SealingKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> associated,
    std::span<const std::uint8_t> sealed);

// A fresh nonce every time, so sealing the same plaintext twice gives two texts.
std::string seal(const SealingKey& key, std::span<const std::uint8_t> plaintext);
std::string seal(const SealingKey& key, std::string_view plaintext);

// None when the text is not hex (odd length, a pair that is not two hex digits, either
// case accepted), is shorter than nonce and tag, or does not authenticate under the key.
std::optional<std::vector<std::uint8_t>> unseal(const SealingKey& key, std::string_view text);

}  // namespace tarnivel
