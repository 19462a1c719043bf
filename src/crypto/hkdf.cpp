/*
 * Builds the key derivations on one primitive, hmac_sha256. hkdf_sha256 calls it once to extract a
 * key from the input, then once per 32-byte block of output. derive_key is a single call without
 * those two steps, so its result is not an HKDF output.
 */
#include "crypto/hkdf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "types/stop.h"

namespace tarnivel {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const std::uint8_t empty = 0;
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
            message.empty() ? &empty : message.data(), message.size(), tag.data(), &length) ||
      length != tag.size())
    throw Stop("32 bytes");
  return tag;
}

std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> input_key,
                                      std::span<const std::uint8_t> info, std::size_t length) {
  // The block counter is one byte, so more than 255 blocks would wrap it and repeat counter
  // values.
  if (length > 255 * 32) throw Stop("an HKDF output of at most 8160 bytes");
  // HMAC pads its key with zeros, so the empty salt already acts as 32 zero bytes.
  const std::array<std::uint8_t, 32> prk = hmac_sha256(salt, input_key);
  std::vector<std::uint8_t> out;
  out.reserve(length);
  std::vector<std::uint8_t> block;
  std::array<std::uint8_t, 32> t{};
  // Each block hashes the previous one, the info and the counter, in that order. At 8160 bytes the
  // counter wraps to 0 after block 255, but the size test has then ended the loop. Length 0 runs
  // no round.
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block.clear();
    if (counter > 1) block.insert(block.end(), t.begin(), t.end());
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(counter);
    t = hmac_sha256(prk, block);
    // The last block is cut to fit: for 42 bytes the rounds add 32 and 10.
    std::size_t take = std::min(t.size(), length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

std::array<std::uint8_t, 32> derive_key(std::span<const std::uint8_t> material,
                                        std::span<const std::uint8_t> label) {
  return hmac_sha256(material, label);
}

std::array<std::uint8_t, 32> derive_key(std::span<const std::uint8_t> material,
                                        std::string_view label) {
  return hmac_sha256(material, {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
}

}  // namespace tarnivel
