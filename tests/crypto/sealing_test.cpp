/*
 * Checks the authenticated encryption against a published vector, then the hex text form built on
 * it. The raw calls take key, nonce and associated data explicitly and give ciphertext followed by
 * tag. The text calls choose a nonce themselves and carry it in front, so unsealing needs just the
 * key and the text. A refused input yields an empty result, which the tests read as false.
 */
#include "crypto/sealing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "types/hex.h"

namespace tarnivel::sealing_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the key with consecutive bytes from the given start, wrapping past 255. Different starts
// give different keys, which the wrong-key check relies on.
SealingKey key_from(std::uint8_t first) {
  SealingKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The start 0x80 gives the key 80, 81, 82 and so on that the RFC 8439 example uses. The last 32
// hex digits of the expected text are the 16-byte tag.
TEST(SealingAead, Rfc8439Vector) {
  const SealingKey key = key_from(0x80);
  const AeadNonce nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7").value();
  const Bytes plaintext = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
      "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  Bytes sealed = chacha20_poly1305_seal(key, nonce, aad, plaintext);
  EXPECT_EQ(to_hex(sealed), expected);
  EXPECT_EQ(chacha20_poly1305_open(key, nonce, aad, sealed), plaintext);

  Bytes tampered = sealed;
  // Flips one bit of the tag's last byte, 0x91 to 0x90, and leaves the ciphertext intact.
  tampered.back() ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, tampered));
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, {}, sealed));
  // Fifteen bytes cannot hold even the 16-byte tag, so the length has to be tested before the tag
  // is split off.
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, Bytes(15, 0)));
}

TEST(SealingSeal, RoundTripsAndShape) {
  const SealingKey key = key_from(1);
  for (std::size_t n : {0u, 1u, 16u, 1000u}) {
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
    std::string one = seal(key, plaintext);
    std::string two = seal(key, plaintext);
    // Each byte takes two hex digits, and the 12-byte nonce and 16-byte tag add 28 bytes, or 56
    // digits. One byte of plaintext therefore gives 58 characters.
    EXPECT_EQ(one.size(), 2 * n + 56) << n;
    EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << one;
    EXPECT_NE(one, two) << "a fresh nonce each time";
    EXPECT_EQ(unseal(key, one), plaintext) << n;
    EXPECT_EQ(unseal(key, two), plaintext) << n;
  }
  EXPECT_EQ(unseal(key, seal(key, std::string_view("7JQC2MXW"))), text("7JQC2MXW"));
}

TEST(SealingSeal, UnsealRefusals) {
  const SealingKey key = key_from(1);
  const std::string sealed = seal(key, std::string_view("a secret value"));
  // Swaps one hex digit for another valid one, so the refusal must come from authentication and
  // not from hex decoding.
  auto flip_digit = [&](std::size_t at) {
    std::string s = sealed;
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
  };
  // The 14-byte secret seals to 84 characters: nonce at 0 to 23, ciphertext at 24 to 51, tag at 52
  // to 83. The three flipped digits fall in one part each, and the cuts cover odd lengths as well
  // as even ones.
  const Case cases[] = {
      {"nonce changed", flip_digit(3)},
      {"ciphertext changed", flip_digit(24 + 5)},
      {"tag changed", flip_digit(sealed.size() - 1)},
      {"odd length", sealed.substr(0, sealed.size() - 1)},
      {"not hex", "g" + sealed.substr(1)},
      {"55 characters", sealed.substr(0, 55)},
      {"54 characters (shorter than nonce and tag)", sealed.substr(0, 54)},
      {"only a nonce", sealed.substr(0, 24)},
      {"shorter than a nonce", sealed.substr(0, 22)},
      {"empty", ""},
      {"truncated by one byte", sealed.substr(0, sealed.size() - 2)},
  };
  for (const Case& c : cases) EXPECT_FALSE(unseal(key, c.text)) << c.name;
  EXPECT_FALSE(unseal(key_from(2), sealed)) << "another key";
}

TEST(SealingSeal, UpperCaseHexUnseals) {
  const SealingKey key = key_from(9);
  std::string sealed = seal(key, std::string_view("x"));
  std::transform(sealed.begin(), sealed.end(), sealed.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  EXPECT_EQ(unseal(key, sealed), text("x"));
}

}  // namespace
}  // namespace tarnivel
