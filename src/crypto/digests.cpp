/*
 * Hashes the bytes and spells the 32-byte digest in hex; empty input gives 64 digits too.
 */
#include "crypto/digests.h"

#include "crypto/sha256.h"
#include "types/hex.h"

namespace tarnivel {

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace tarnivel
