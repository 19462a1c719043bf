#include "crypto/digests.h"

#include <gtest/gtest.h>

#include <vector>

#include "types/hex.h"

namespace tarnivel::digests_test {
namespace {

TEST(DigestsSha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(bytes), sha256_hex(std::string_view("abc")));
  // Stored tokens are the digest text of the normal form.
  EXPECT_EQ(sha256_hex(std::string_view("7JQC2MXW")).size(), 64u);
}

// Hex text and its reading are types/hex.h's; these are the cases the sealed and
// digest texts rely on.
TEST(DigestsHexText, Cases) {
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x00, 0xAB}), "00ab");
  EXPECT_EQ(from_hex("00AB"), from_hex("00ab"));
  EXPECT_EQ(from_hex("00ab"), (std::vector<std::uint8_t>{0x00, 0xAB}));
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("0g"));
  EXPECT_FALSE(from_hex("\xC3\xA9"));
}

}  // namespace
}  // namespace tarnivel
