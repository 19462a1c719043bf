// Password hashes, stored as PHC texts of Argon2id (RFC 9106), version 19:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>
// m is memory in KiB, t passes, p lanes; salt (16 random bytes, 22 characters) and hash
// (32 bytes, 43 characters) in unpadded standard Base64.
//
// Each call takes about 19 MiB and two passes over it: run it as blocking work. That
// memory is mapped for the call and unmapped at its end, never taken from malloc, so the
// process returns to its size however many checks ran on however many threads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarnivel {

struct Argon2Cost {
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
  std::uint32_t lanes = 1;
};

// The PHC text of the password's UTF-8 bytes with a fresh 16-byte salt, or the hashing
// library's own error text.
std::expected<std::string, std::string> hash_password(std::string_view password);

// The same with a given salt and cost (known answers, other cost settings).
std::expected<std::string, std::string> hash_password_with_salt(
    std::string_view password, std::span<const std::uint8_t> salt, Argon2Cost cost = {});

// True exactly when hashing the password with the variant (argon2id, argon2i or argon2d),
// version, cost, salt and output length that `stored` names gives its hash. A text that is
// not such a PHC text gives false.
bool check_password(std::string_view stored, std::string_view password);

}  // namespace tarnivel
