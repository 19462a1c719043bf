/*
 * Pins hmac_sha256, hkdf_sha256 and derive_key to known vectors and to each other. The first step
 * of HKDF is an HMAC keyed with the salt, and derive_key is an HMAC keyed with the material over
 * the label, so a fault in hmac_sha256 shows up in the tests of all three. The rest covers the
 * edges: empty inputs, the empty salt and the longest output, past which hkdf_sha256 throws a
 * Stop.
 */
#include "crypto/hkdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/hex.h"
#include "types/stop.h"

namespace tarnivel::hkdf_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
// The counter is wider than a byte so that the end can be 0x100; a byte would wrap from 0xff to 0
// and never reach it. range(0xb0, 0x100) gives 80 bytes, the last of them 0xff.
Bytes range(unsigned from, unsigned to) {  // [from, to)
  Bytes out;
  for (unsigned i = from; i < to; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

TEST(HkdfHmac, Rfc4231Vectors) {
  struct Case {
    int number;
    Bytes key, data;
    std::string tag;  // case 5 gives only the first 128 bits
  };
  // SHA-256 works on 64-byte blocks, so HMAC hashes the 131-byte keys of cases 6 and 7 first and
  // pads the shorter keys with zeros.
  const Case cases[] = {
      {1, repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, range(1, 26), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {5, repeat(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {6, repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    std::string tag = to_hex(hmac_sha256(c.key, c.data));
    // Compares as many characters as the expected text has: 32 for case 5, 64 for the others.
    EXPECT_EQ(tag.substr(0, c.tag.size()), c.tag) << "test case " << c.number;
  }
}

TEST(HkdfHmac, EmptyKeyAndMessage) {
  // HMAC-SHA256 of nothing under nothing.
  EXPECT_EQ(to_hex(hmac_sha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// HMAC pads a short key with zeros up to its block, which is why an empty salt and 32 zero bytes
// must give the same output.
TEST(HkdfExpand, Rfc5869Vectors) {
  struct Case {
    std::string name;
    Bytes ikm, salt, info;
    std::size_t length;
    std::string prk, okm;
  };
  // Output comes in blocks of 32 bytes: 42 bytes take two, the second cut to 10, and 82 take
  // three, the last cut to 18.
  const Case cases[] = {
      {"A.1 basic", repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 long inputs", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 empty salt and info", repeat(0x0b, 22), {}, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // The salt is the key and the input is the message; swapping them gives another prk. If this
    // check holds and the next fails, the fault lies in the expansion.
    EXPECT_EQ(to_hex(hmac_sha256(c.salt, c.ikm)), c.prk) << c.name;
    EXPECT_EQ(to_hex(hkdf_sha256(c.salt, c.ikm, c.info, c.length)), c.okm) << c.name;
  }
  // The empty salt is the same as 32 zero bytes.
  EXPECT_EQ(hkdf_sha256({}, repeat(0x0b, 22), {}, 42),
            hkdf_sha256(repeat(0, 32), repeat(0x0b, 22), {}, 42));
}

TEST(HkdfExpand, Lengths) {
  Bytes ikm = text("input");
  EXPECT_TRUE(hkdf_sha256({}, ikm, {}, 0).empty());
  // HKDF numbers its blocks from 1 in a single byte, so 255 * 32 = 8160 bytes is the most it can
  // give.
  Bytes longest = hkdf_sha256({}, ikm, {}, 8160);
  ASSERT_EQ(longest.size(), 8160u);
  // Every length is a prefix of the longer outputs.
  Bytes some = hkdf_sha256({}, ikm, {}, 33);
  // 33 bytes reach one byte into the second block, so the comparison crosses a block border.
  EXPECT_TRUE(std::equal(some.begin(), some.end(), longest.begin()));
  try {
    hkdf_sha256({}, ikm, {}, 8161);
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message(), "an HKDF output of at most 8160 bytes");
  }
}

TEST(HkdfDeriveKey, IsHmacOfTheLabelUnderTheMaterial) {
  Bytes material = range(0, 32);
  EXPECT_EQ(derive_key(material, "label"), hmac_sha256(material, text("label")));
  // The label may be given as text or as bytes, and both forms must derive the same key.
  EXPECT_EQ(derive_key(material, text("label")), hmac_sha256(material, text("label")));
  EXPECT_NE(derive_key(material, "label"), derive_key(material, "label2"));
  // RFC 4231 case 2, read as a derivation.
  EXPECT_EQ(to_hex(derive_key(text("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace tarnivel
