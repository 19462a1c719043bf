/*
 * Checks that write_canonical_json gives one exact text for a value: members ordered by the bytes
 * of their keys, arrays left in order, no spaces and fixed escapes. One test compares texts from a
 * table; the other hashes the text of a known RSA key and compares the digest, encoded by the
 * local base64url helper, with the expected thumbprint, so a single differing byte fails it.
 */
#include "crypto/canonical_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "crypto/sha256.h"

namespace tarnivel::canonical_json_test {
namespace {

// Writes no padding. A 32-byte digest gives ten full groups of three bytes, 40 characters, and its
// last two bytes give three more, 43 in all.
std::string base64url(const Digest& d) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(d[i]) << 16) | (std::uint32_t(d[i + 1]) << 8) | d[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(a[(n >> s) & 63]);
  }
  // One leftover byte fills two symbols and two fill three; the unused low bits stay zero because
  // n starts from shifted bytes only.
  std::size_t rest = d.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t(d[i]) << 16;
    if (rest == 2) n |= std::uint32_t(d[i + 1]) << 8;
    out.push_back(a[(n >> 18) & 63]);
    out.push_back(a[(n >> 12) & 63]);
    if (rest == 2) out.push_back(a[(n >> 6) & 63]);
  }
  return out;
}

TEST(CanonicalJson, Cases) {
  struct Case {
    std::string name;
    boost::json::value value;
    std::string text;
  };
  // The key above U+FFFF tells byte order from UTF-16 order: its first surrogate, D83D, would sort
  // before FF61, while its first byte, F0, sorts after EF. The quote key is sorted as 0x22, before
  // # (0x23); sorted in its escaped form it would start with a backslash (0x5C) and come after it.
  const Case cases[] = {
      {"null", nullptr, "null"},
      {"booleans", boost::json::array{true, false}, "[true,false]"},
      {"integers", boost::json::array{0, -12, std::int64_t(INT64_MIN), std::uint64_t(UINT64_MAX)},
       "[0,-12,-9223372036854775808,18446744073709551615]"},
      {"empty containers", boost::json::array{boost::json::array{}, boost::json::object{}}, "[[],{}]"},
      {"keys sort by bytes", boost::json::object{{"b", 1}, {"ab", 2}, {"B", 3}, {"a", 4}},
       R"({"B":3,"a":4,"ab":2,"b":1})"},
      {"non-ASCII key after z", boost::json::object{{"\xc3\xa9", 1}, {"z", 2}}, "{\"z\":2,\"\xc3\xa9\":1}"},
      {"above U+FFFF sorts by code point",
       boost::json::object{{"\xf0\x9f\x98\x80", 1}, {"\xef\xbd\xa1", 2}},
       "{\"\xef\xbd\xa1\":2,\"\xf0\x9f\x98\x80\":1}"},
      {"quote in key sorts unescaped", boost::json::object{{"a", 1}, {"\"", 2}, {"#", 3}},
       R"({"\"":2,"#":3,"a":1})"},
      {"nested objects sorted, arrays kept",
       boost::json::object{{"y", boost::json::array{3, 1, boost::json::object{{"k", 1}, {"j", 2}}}},
                           {"x", boost::json::object{{"d", nullptr}, {"c", "s"}}}},
       R"({"x":{"c":"s","d":null},"y":[3,1,{"j":2,"k":1}]})"},
      {"string escapes", "q\"\\\b\f\n\r\t\x1f\x01/\x7f\xc3\xa9",
       "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u001f\\u0001/\x7f\xc3\xa9\""},
      {"double", 0.5, "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_canonical_json(c.value), c.text) << c.name;
}

TEST(CanonicalJson, Rfc7638Thumbprint) {
  // The RFC's example RSA key, its members built out of order.
  boost::json::object jwk;
  jwk["n"] =
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw";
  jwk["kty"] = "RSA";
  jwk["e"] = "AQAB";
  std::string text = write_canonical_json(jwk);
  // A wrong member order shows here as readable text, where the digest below would merely differ.
  EXPECT_EQ(text.substr(0, 32), R"({"e":"AQAB","kty":"RSA","n":"0vx)");
  EXPECT_EQ(base64url(sha256(text)), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

}  // namespace
}  // namespace tarnivel
