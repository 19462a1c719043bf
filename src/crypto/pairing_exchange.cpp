/*
 * Runs the server's side of the pairing proof. with_decoy_codes fills up the candidates,
 * open_exchange derives a key for each, and match_confirmation later finds the one whose key the
 * client also holds. That candidate's key then seals the reply. Results stay aligned by position
 * throughout, so the order of candidates must not change between the steps.
 */
#include "crypto/pairing_exchange.h"

#include <algorithm>

#include "crypto/codes.h"
#include "crypto/hkdf.h"
#include "crypto/sealing.h"
#include "crypto/sodium_ready.h"
#include "types/hex.h"

namespace tarnivel {

ExchangeCandidate::~ExchangeCandidate() { sodium_memzero(key.data(), key.size()); }

std::vector<PairingCandidateCode> with_decoy_codes(std::vector<PairingCandidateCode> codes) {
  // Four or more open pairings get no decoys; one gets three.
  while (codes.size() < pairing_least_candidates)
    codes.push_back({std::nullopt, normalise_code(random_code(2))});
  return codes;
}

std::optional<ExchangeOpening> open_exchange(std::string_view client_message_hex,
                                             std::span<const PairingCandidateCode> candidates) {
  std::optional<std::vector<std::uint8_t>> client_message = from_hex(client_message_hex);
  if (!client_message || client_message->size() != std::tuple_size_v<Spake2Message>)
    return std::nullopt;
  ExchangeOpening opening;
  opening.candidates.reserve(candidates.size());
  opening.messages.reserve(candidates.size());
  for (const PairingCandidateCode& candidate : candidates) {
    Spake2Start start = spake2_start_b(candidate.code, pairing_client_identity,
                                       pairing_server_identity);
    std::expected<Spake2Key, Spake2Refusal> key =
        spake2_finish(std::move(start.state), *client_message);
    // One refusal discards the whole opening; the candidates gathered so far wipe their keys as
    // they are destroyed.
    if (!key) return std::nullopt;
    opening.candidates.emplace_back(candidate.pairing, *key);
    // The candidate holds its own copy, so this one is wiped separately.
    sodium_memzero(key->data(), key->size());
    opening.messages.push_back(to_hex(start.message));
  }
  return opening;
}

std::string new_exchange_id() {
  std::array<std::uint8_t, 16> id;
  fill_random(id);
  return to_hex(id);
}

std::string pairing_confirmation(const Spake2Key& key) {
  return to_hex(hmac_sha256(key, bytes_of(pairing_confirmation_label)));
}

std::optional<std::size_t> match_confirmation(std::span<const ExchangeCandidate> candidates,
                                              std::span<const std::string> confirm) {
  sodium_ready();
  const std::size_t n = std::min(candidates.size(), confirm.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A decoy never matches, even with a correct confirmation.
    if (!candidates[i].pairing) continue;
    const std::string expected = pairing_confirmation(candidates[i].key);
    // sodium_memcmp takes one length for both texts, so the sizes must agree first.
    if (confirm[i].size() == expected.size() &&
        sodium_memcmp(confirm[i].data(), expected.data(), expected.size()) == 0)
      return i;
  }
  return std::nullopt;
}

std::array<std::uint8_t, 32> pairing_sealing_key(const Spake2Key& key) {
  return derive_key(key, pairing_sealing_label);
}

std::string seal_pairing_reply(const Spake2Key& key, std::string_view inner_json) {
  // This copy of the sealing key is wiped once the text is sealed.
  SealingKey seal_key = pairing_sealing_key(key);
  std::string sealed = seal(seal_key, inner_json);
  sodium_memzero(seal_key.data(), seal_key.size());
  return sealed;
}

}  // namespace tarnivel
