/*
 * Checks side B of the SPAKE2 exchange against fixed vectors and against the test client, which
 * plays side A. An exchange starts with a message and a state; the state is then moved into the
 * finish call together with the peer's message, giving a key or a refusal. The fixed-scalar start
 * makes runs repeatable, while the ordinary start draws a fresh scalar. Differing passwords are no
 * refusal: both sides finish and simply hold different keys.
 */
#include "crypto/spake2.h"

#include <gtest/gtest.h>

#include "crypto/spake2_client.h"
#include "types/hex.h"

namespace tarnivel::spake2_test {
namespace {

using spake2_test::bytes_of;
using spake2_test::Spake2ClientA;
using spake2_test::unhex;
using spake2_test::unhex_array;

// The compatibility vectors of the public SPAKE2 libraries (python-spake2 and its Rust
// port): password "password", identities "idA" and "idB", fixed scalars.
constexpr std::string_view kScalarA = "25184061a70b1142f1a9f043a52cf7033dc308b5a0a32e42b003ecd59c2ac605";
constexpr std::string_view kScalarB = "9fb5e845084e0cbe27ac8b4d3af139b33f3f8a047d4234e2d45d33c5cd367b0f";
// The scalar derived from the password, little-endian and already reduced modulo the group order.
constexpr std::string_view kPasswordScalar = "471f691348701b3d85d0fc2dedf052657e6aae0f87e0c6749b5e0835ba956138";
// Both messages are 33 bytes: a side byte, 0x41 for A or 0x42 for B, and then a 32-byte point.
constexpr std::string_view kMessageA = "416fc960df73c9cf8ed7198b0c9534e2e96a5984bfc5edc023fd24dacf371f2af9";
constexpr std::string_view kMessageB = "42354e97b88406922b1df4bea1d7870f17aed3dba7c720b313edae315b00959309";
constexpr std::string_view kSharedKey = "712295de7219c675ddd31942184aa26e0a957cf216bc230d165b215047b520c1";

// Builds side B anew on each call, because finishing consumes the state and a test may need
// several.
Spake2Start start_vector_b() {
  return spake2_start_b_with_scalar(bytes_of("password"), bytes_of("idA"), bytes_of("idB"),
                                    unhex_array<32>(kScalarB));
}

// Both implementations must derive the same scalar. Checking it apart from the exchange tells a
// derivation error from an error in the point arithmetic.
TEST(Spake2Vectors, PasswordScalar) {
  EXPECT_EQ(to_hex(spake2_password_scalar(bytes_of("password"))), kPasswordScalar);
  Spake2ClientA client("password", "idA", "idB");
  EXPECT_EQ(to_hex(client.password_scalar()), kPasswordScalar);
}

TEST(Spake2Vectors, SideBReproducesMessageAndKey) {
  Spake2Start b = start_vector_b();
  EXPECT_EQ(to_hex(b.message), kMessageB);
  auto key = spake2_finish(std::move(b.state), unhex(kMessageA));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(*key), kSharedKey);
}

// Pins the client to the same vectors, so that a disagreement in the exchange tests below points
// at side B and not at the test's own helper.
TEST(Spake2Vectors, TestClientReproducesSideA) {
  Spake2ClientA client("password", "idA", "idB", unhex_array<32>(kScalarA));
  EXPECT_EQ(to_hex(client.message()), kMessageA);
  auto key = client.finish(unhex(kMessageB));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(*key), kSharedKey);
}

TEST(Spake2Exchange, FreshScalarsAgreeOnlyOnTheSamePassword) {
  struct Case {
    std::string_view client_password, server_password;
    bool agree;
  };
  const Case cases[] = {
      {"7JQC2MXW", "7JQC2MXW", true},
      {"", "", true},
      {"7JQC2MXW", "7JQC2MXX", false},
      {"7jqc2mxw", "7JQC2MXW", false},  // the password is bytes; normalising is the caller's
  };
  for (const Case& c : cases) {
    Spake2ClientA client(c.client_password, "client-identity", "server-identity");
    Spake2Start b = spake2_start_b(c.server_password, "client-identity", "server-identity");
    EXPECT_EQ(b.message[0], 0x42);
    auto client_key = client.finish(b.message);
    auto server_key = spake2_finish(std::move(b.state), client.message());
    // Both keys must exist even for the pairs that disagree. A wrong password cannot be noticed at
    // this stage, so callers need a later step that proves both hold the same key.
    ASSERT_TRUE(client_key && server_key) << c.client_password;
    EXPECT_EQ(*client_key == *server_key, c.agree) << c.client_password;
  }
}

// Password and scalars are those of the vector and just side B's identity differs, "idC" for
// "idB". The key must change although the finish succeeds, because the identities are hashed into
// the transcript.
TEST(Spake2Exchange, IdentitiesEnterTheKey) {
  Spake2ClientA client("password", "idA", "idB", unhex_array<32>(kScalarA));
  Spake2Start b = spake2_start_b_with_scalar(bytes_of("password"), bytes_of("idA"),
                                             bytes_of("idC"), unhex_array<32>(kScalarB));
  auto key = spake2_finish(std::move(b.state), client.message());
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(to_hex(*key), kSharedKey);
}

// Equal inputs must still give different messages, since the scalar is drawn anew for each start.
TEST(Spake2Exchange, FreshStartsDiffer) {
  Spake2Start one = spake2_start_b("password", "idA", "idB");
  Spake2Start two = spake2_start_b("password", "idA", "idB");
  EXPECT_NE(one.message, two.message);
}

TEST(Spake2Refusals, MessagesThatSideBRefuses) {
  std::vector<std::uint8_t> good = unhex(kMessageA);
  // Puts the correct side byte in front, so the message passes the length and side checks and the
  // point itself decides the outcome.
  auto with_point = [](std::string_view point_hex) {
    std::vector<std::uint8_t> m{0x41};
    std::vector<std::uint8_t> p = unhex(point_hex);
    m.insert(m.end(), p.begin(), p.end());
    return m;
  };
  // X = w·M unblinds to the neutral point: a message made from the password alone.
  std::vector<std::uint8_t> password_only{0x41};
  {
    Spake2Scalar w = spake2_password_scalar(bytes_of("password"));
    std::array<std::uint8_t, 32> wm;
    // Side B computes X − w·M, which is the neutral point here, and multiplying that by its scalar
    // leaves it neutral. K would then be known to anyone with the password, whatever scalar side B
    // chose.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(wm.data(), w.data(),
                                                spake2_test::kClientM.data()),
              0);
    password_only.insert(password_only.end(), wm.begin(), wm.end());
  }
  // G plus a point of order 8: on the curve, but not in the prime-order subgroup.
  std::vector<std::uint8_t> mixed_order{0x41};
  {
    auto g = unhex_array<32>("5866666666666666666666666666666666666666666666666666666666666666");
    auto t = unhex_array<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    std::array<std::uint8_t, 32> sum;
    // The addition accepts both inputs because they lie on the curve. The sum keeps the order-8
    // component of t, so a check for small order alone would let it through; the subgroup check is
    // what catches it.
    ASSERT_EQ(crypto_core_ed25519_add(sum.data(), g.data(), t.data()), 0);
    mixed_order.insert(mixed_order.end(), sum.begin(), sum.end());
  }
  struct Case {
    std::string name;
    std::vector<std::uint8_t> message;
    Spake2Refusal refusal;
  };
  // The cases follow the order of the checks: length, side byte, point. In the point group, y = 1
  // is the neutral point, 2^255 − 1 exceeds p = 2^255 − 19, and p − 1 stands for y = −1, a point
  // of order 2. The last case is a proper subgroup point and is refused after unblinding.
  const Case cases[] = {
      {"empty", {}, Spake2Refusal::Length},
      {"32 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1), Spake2Refusal::Length},
      {"34 bytes", [&] { auto m = good; m.push_back(0); return m; }(), Spake2Refusal::Length},
      {"side B", [&] { auto m = good; m[0] = 0x42; return m; }(), Spake2Refusal::Side},
      {"symmetric side", [&] { auto m = good; m[0] = 0x53; return m; }(), Spake2Refusal::Side},
      {"neutral point",
       with_point("0100000000000000000000000000000000000000000000000000000000000000"),
       Spake2Refusal::Point},
      {"not canonical (y >= p)",
       with_point("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       Spake2Refusal::Point},
      {"not on the curve",
       with_point("0200000000000000000000000000000000000000000000000000000000000000"),
       Spake2Refusal::Point},
      {"small order",
       with_point("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       Spake2Refusal::Point},
      {"order 8",
       with_point("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
       Spake2Refusal::Point},
      {"outside the prime-order subgroup", mixed_order, Spake2Refusal::Point},
      {"password alone", password_only, Spake2Refusal::Point},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so an earlier refusal cannot influence the next one.
    auto key = spake2_finish(start_vector_b().state, c.message);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error(), c.refusal) << c.name;
  }
  EXPECT_EQ(spake2_refusal_text(Spake2Refusal::Length), "a SPAKE2 message of 33 bytes");
  EXPECT_EQ(spake2_refusal_text(Spake2Refusal::Side), "a SPAKE2 message from side A");
  EXPECT_EQ(spake2_refusal_text(Spake2Refusal::Point), "a SPAKE2 message holding a valid point");
}

// The state passes through two moves before use and must still give the vector's key, so callers
// may store it and hand it on between the two messages.
TEST(Spake2Refusals, MovedStateStillFinishes) {
  Spake2Start b = start_vector_b();
  Spake2State moved = std::move(b.state);
  Spake2State again = std::move(moved);
  auto key = spake2_finish(std::move(again), unhex(kMessageA));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(*key), kSharedKey);
}

}  // namespace
}  // namespace tarnivel
