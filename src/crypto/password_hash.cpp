#include "crypto/password_hash.h"

#include <argon2.h>

#include <array>

#include "crypto/codes.h"

namespace tarnivel {

namespace {
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
}  // namespace

std::expected<std::string, std::string> hash_password_with_salt(
    std::string_view password, std::span<const std::uint8_t> salt, Argon2Cost cost) {
  std::string encoded(argon2_encodedlen(cost.passes, cost.memory_kib, cost.lanes,
                                        static_cast<std::uint32_t>(salt.size()), kHashSize,
                                        Argon2_id) + 1,
                      '\0');
  int rc = argon2_hash(cost.passes, cost.memory_kib, cost.lanes, password.data(), password.size(),
                       salt.data(), salt.size(), nullptr, kHashSize, encoded.data(),
                       encoded.size(), Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltSize> salt;
  fill_random(salt);
  return hash_password_with_salt(password, salt);
}

bool check_password(std::string_view stored, std::string_view password) {
  argon2_type type;
  if (stored.starts_with("$argon2id$"))
    type = Argon2_id;
  else if (stored.starts_with("$argon2i$"))
    type = Argon2_i;
  else if (stored.starts_with("$argon2d$"))
    type = Argon2_d;
  else
    return false;
  // The library reads a NUL-terminated text; an embedded NUL would cut it short.
  if (stored.find('\0') != std::string_view::npos) return false;
  std::string text(stored);
  return argon2_verify(text.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

}  // namespace tarnivel
