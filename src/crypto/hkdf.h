// HMAC-SHA256 (RFC 2104), HKDF-SHA256 (RFC 5869) and the server's key derivation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnivel {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);

// HKDF extract-then-expand. An empty salt stands for 32 zero bytes, as RFC 5869 has it.
// REQUIRES: length <= 8160 (255 blocks); a longer request is a stop.
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> input_key,
                                      std::span<const std::uint8_t> info, std::size_t length);

// The 32-byte key that HMAC-SHA256 gives with `material` as the HMAC key over `label`.
// The pairing exchange derives its sealing key so from the SPAKE2 shared key.
std::array<std::uint8_t, 32> derive_key(std::span<const std::uint8_t> material,
                                        std::span<const std::uint8_t> label);
std::array<std::uint8_t, 32> derive_key(std::span<const std::uint8_t> material,
                                        std::string_view label);

}  // namespace tarnivel
