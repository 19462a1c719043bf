// Digest text: the SHA-256 of some bytes as 64 lowercase hexadecimal digits. Stored
// tokens and device secrets are the digest text of their normal form (crypto/codes.h);
// attachments are named by the digest text of their bytes.
//
// Hex text in general is `to_hex` / `from_hex` of types/hex.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnivel {

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace tarnivel
