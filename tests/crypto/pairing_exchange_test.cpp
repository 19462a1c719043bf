/*
 * Plays both ends of a pairing exchange built on SPAKE2. PairingClient sends one message,
 * open_exchange answers with one message for each candidate code, and the client, not knowing
 * which answer belongs to its code, returns a confirmation for each. match_confirmation finds the
 * candidate whose confirmation agrees, and the reply is sealed under a key derived from that
 * candidate's key. Position ties the steps together: the same index in candidates, messages,
 * client keys and confirmations means the same code, so no list may be reordered on the way.
 */
#include "crypto/pairing_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/codes.h"
#include "crypto/hkdf.h"
#include "crypto/sealing.h"
#include "crypto/spake2_client.h"
#include "types/hex.h"

namespace tarnivel::pairing_exchange_test {
namespace {

using spake2_test::bytes_of;
using spake2_test::Spake2ClientA;

// A client of the exchange, written from the protocol: it knows one typed code.
struct PairingClient {
  // The code is normalised before it serves as the password, so 7jqc 2mxw and 7JQC-2MXW lead to
  // the same keys as the candidate code 7JQC2MXW.
  explicit PairingClient(std::string_view typed)
      : spake(normalise_code(typed), pairing_client_identity, pairing_server_identity) {}

  std::string msg() const { return to_hex(spake.message()); }

  // One confirmation per server message, in order; the keys kept for opening the reply.
  std::vector<std::string> confirm(const std::vector<std::string>& msgs) {
    std::vector<std::string> out;
    // Keys left from an earlier call would stand in front and shift the indexes that must line up
    // with the server's candidates.
    keys.clear();
    for (const std::string& m : msgs) {
      // A wrong code yields a key here too, just not the server's, so holding a key proves nothing
      // until a confirmation matches.
      auto key = spake.finish(from_hex(m).value());
      EXPECT_TRUE(key.has_value());
      keys.push_back(*key);
      out.push_back(to_hex(hmac_sha256(*key, bytes_of(pairing_confirmation_label))));
    }
    return out;
  }

  // The reply text, opened with whichever key seals it.
  std::optional<std::string> open(std::string_view sealed) const {
    // The server does not say which key it used; the client learns it by trying each. Before
    // confirm has run there are no keys, and the result is none.
    for (const auto& key : keys) {
      auto plain = unseal(derive_key(key, bytes_of(pairing_sealing_label)), sealed);
      if (plain) return std::string(plain->begin(), plain->end());
    }
    return std::nullopt;
  }

  Spake2ClientA spake;
  std::vector<std::array<std::uint8_t, 32>> keys;
};

// Bytes from 0x80 up fail either way: a signed char makes them negative, below 0x20, and an
// unsigned one puts them above 0x7E.
bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

TEST(PairingExchangeTexts, FixedTextsArePrintableAscii) {
  for (std::string_view s : {pairing_client_identity, pairing_server_identity,
                             pairing_confirmation_label, pairing_sealing_label})
    EXPECT_TRUE(printable_ascii(s)) << s;
  // Both ends feed these texts into their keys and confirmations, so changing a byte on one end
  // alone breaks the agreement. The literals make such a change fail here.
  EXPECT_EQ(pairing_client_identity, "tarnivel-client1");
  EXPECT_EQ(pairing_server_identity, "tarnivel-server1");
  EXPECT_EQ(pairing_confirmation_label, "tarnivel-pair-confirm1");
  EXPECT_EQ(pairing_sealing_label, "tarnivel-pair-seal1");
}

// Four is a minimum, not a limit: one real code gets three decoys, while five real codes all stay
// and get none. Real codes keep their order at the front, and a decoy is known by its empty
// pairing.
TEST(PairingExchangeCandidates, DecoysFillUpToFour) {
  struct Case {
    std::size_t real, total;
  };
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{3, 4}, Case{4, 4}, Case{5, 5}}) {
    std::vector<PairingCandidateCode> real;
    for (std::size_t i = 0; i < c.real; ++i) real.push_back({10 + i, "CODE" + std::to_string(i)});
    std::vector<PairingCandidateCode> all = with_decoy_codes(real);
    ASSERT_EQ(all.size(), c.total) << c.real;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i < c.real) {
        EXPECT_EQ(all[i].pairing, 10 + i);
        EXPECT_EQ(all[i].code, "CODE" + std::to_string(i));
      } else {
        EXPECT_FALSE(all[i].pairing);
        ASSERT_EQ(all[i].code.size(), 8u);
        for (char ch : all[i].code) EXPECT_NE(code_alphabet.find(ch), std::string_view::npos);
      }
    }
  }
}

TEST(PairingExchangeOpen, RefusedClientMessages) {
  PairingClient client("7JQC-2MXW");
  const std::string good = client.msg();
  // 33 bytes as hex: a side byte, 41 for the client or 42 for the server, then 32 bytes. The cases
  // below cut and replace parts of this text by position.
  ASSERT_EQ(good.size(), 66u);
  const auto candidates = with_decoy_codes({{1, "7JQC2MXW"}});
  struct Case {
    std::string name, msg;
  };
  // The first 64 characters are 32 whole bytes, one too few, while 65 characters cut the last byte
  // in half.
  const Case cases[] = {
      {"empty", ""},
      {"32 bytes", good.substr(0, 64)},
      {"34 bytes", good + "00"},
      {"odd length", good.substr(0, 65)},
      {"not hex", "zz" + good.substr(2)},
      {"side B", "42" + good.substr(2)},
      {"no point",
       "41" + std::string("0200000000000000000000000000000000000000000000000000000000000000")},
  };
  for (const Case& c : cases) EXPECT_FALSE(open_exchange(c.msg, candidates)) << c.name;
  // Upper-case hex is hex.
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(open_exchange(upper, candidates));
}

TEST(PairingExchangeFull, ClientWithTheRightCodeGetsTheSealedReply) {
  // Two open pairings; the client holds the second's code, typed loosely.
  const auto candidates = with_decoy_codes({{7, "23456789"}, {9, "7JQC2MXW"}});
  PairingClient client("7jqc 2mxw");
  auto opening = open_exchange(client.msg(), candidates);
  ASSERT_TRUE(opening.has_value());
  // Two real codes and two decoys; the client gets an answer for the decoys as well.
  ASSERT_EQ(opening->messages.size(), 4u);
  ASSERT_EQ(opening->candidates.size(), 4u);
  for (const std::string& m : opening->messages) {
    EXPECT_EQ(m.size(), 66u);
    EXPECT_EQ(m.substr(0, 2), "42");
  }
  EXPECT_EQ(opening->candidates[0].pairing, 7u);
  EXPECT_EQ(opening->candidates[1].pairing, 9u);
  EXPECT_FALSE(opening->candidates[2].pairing);

  std::vector<std::string> confirm = client.confirm(opening->messages);
  // The client's key agrees with the server's for its own code only.
  EXPECT_EQ(client.keys[1], opening->candidates[1].key);
  // Candidate 0 was opened with another code, so both ends hold a key at this position but not the
  // same one.
  EXPECT_NE(client.keys[0], opening->candidates[0].key);
  EXPECT_EQ(confirm[1], pairing_confirmation(opening->candidates[1].key));

  auto match = match_confirmation(opening->candidates, confirm);
  // An assertion rather than an expectation, because match is dereferenced below.
  ASSERT_EQ(match, 1u);
  const std::string inner = R"({"fingerprint":"ab","token":"X","purpose":"enrol"})";
  std::string sealed = seal_pairing_reply(opening->candidates[*match].key, inner);
  // The sealed text is hex, two characters a byte, and sealing adds 28 bytes, which makes the 56.
  EXPECT_EQ(sealed.size(), 2 * inner.size() + 56);
  EXPECT_EQ(client.open(sealed), inner);
  // pairing_sealing_key must give the key that the client derives for itself in open, with
  // derive_key and the sealing label.
  EXPECT_EQ(unseal(pairing_sealing_key(opening->candidates[1].key), sealed),
            std::vector<std::uint8_t>(inner.begin(), inner.end()));
}

TEST(PairingExchangeFull, WrongCodeFindsNoMatch) {
  const auto candidates = with_decoy_codes({{7, "23456789"}, {9, "7JQC2MXW"}});
  // Only the last symbol differs from a candidate's code, and still no key may agree at any
  // position, decoys included.
  PairingClient client("7JQC-2MXX");
  auto opening = open_exchange(client.msg(), candidates);
  ASSERT_TRUE(opening.has_value());
  std::vector<std::string> confirm = client.confirm(opening->messages);
  EXPECT_FALSE(match_confirmation(opening->candidates, confirm));
  for (std::size_t i = 0; i < confirm.size(); ++i)
    EXPECT_NE(client.keys[i], opening->candidates[i].key);
}

TEST(PairingExchangeMatch, Positions) {
  const auto candidates = with_decoy_codes({{7, "23456789"}, {9, "7JQC2MXW"}});
  PairingClient client("7JQC2MXW");
  auto opening = open_exchange(client.msg(), candidates);
  ASSERT_TRUE(opening.has_value());
  const std::vector<std::string> confirm = client.confirm(opening->messages);
  const std::string right = confirm[1];
  std::string upper = right;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    std::string name;
    std::vector<std::string> confirm;
    std::optional<std::size_t> match;
  };
  // Text i is compared with candidate i alone. A short list leaves the later candidates unmatched,
  // and texts past the last candidate are ignored. The match must be exact, so a different case, a
  // missing character or an extra one finds nothing.
  const Case cases[] = {
      {"only up to the right one", {confirm[0], right}, 1},
      {"right text at the wrong position", {right}, std::nullopt},
      {"right text one position late", {"x", "x", right}, std::nullopt},
      {"empty list", {}, std::nullopt},
      {"upper case is not byte for byte", {"", upper}, std::nullopt},
      {"a prefix is not enough", {"", right.substr(0, 63)}, std::nullopt},
      {"longer text", {"", right + "0"}, std::nullopt},
      {"more texts than candidates", {"", right, "", "", "", "", ""}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_confirmation(opening->candidates, c.confirm), c.match) << c.name;
}

TEST(PairingExchangeMatch, DecoyNeverMatches) {
  // A decoy whose code the client happens to know still has no pairing to match.
  std::vector<PairingCandidateCode> candidates = {{std::nullopt, "7JQC2MXW"}, {3, "23456789"}};
  PairingClient client("7JQC2MXW");
  auto opening = open_exchange(client.msg(), candidates);
  ASSERT_TRUE(opening.has_value());
  std::vector<std::string> confirm = client.confirm(opening->messages);
  // The keys agree, so the confirmation is the right one for this code and the refusal below comes
  // from the missing pairing alone.
  EXPECT_EQ(client.keys[0], opening->candidates[0].key);
  EXPECT_FALSE(match_confirmation(opening->candidates, confirm));
}

TEST(PairingExchangeIds, FreshHexIds) {
  std::string one = new_exchange_id();
  std::string two = new_exchange_id();
  EXPECT_EQ(one.size(), 32u);
  EXPECT_TRUE(from_hex(one).has_value());
  // from_hex takes both cases and to_hex writes lowercase, so the round trip restores the id only
  // if it had no upper-case digit.
  EXPECT_EQ(one, to_hex(from_hex(one).value()));  // lowercase
  EXPECT_NE(one, two);
}

}  // namespace
}  // namespace tarnivel
