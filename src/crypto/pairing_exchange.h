// The cryptographic steps of the pairing exchange, by which a client proves that it
// knows a short pairing code without sending it, and receives a sealed reply.
//
//   client                                     server
//   "msg": hex(0x41 ‖ X)   ───────────────►    one SPAKE2 side-B run per candidate code
//                          ◄───────────────    "exchange": id, "msgs": [hex(0x42 ‖ Y_i)]
//   "confirm": [c_i]       ───────────────►    match: the first i with c_i == confirmation(key_i)
//                          ◄───────────────    "sealed": seal(derive_key(key_i, sealing label), reply)
//
// Candidates are the open pairings' codes (normal form) followed by decoys, at least four
// in all, so that the number of messages tells nothing about the open pairings. Client
// and server hold the same four fixed texts below; they are never sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/spake2.h"

namespace tarnivel {

inline constexpr std::string_view pairing_client_identity = "tarnivel-client1";  // side A
inline constexpr std::string_view pairing_server_identity = "tarnivel-server1";  // side B
inline constexpr std::string_view pairing_confirmation_label = "tarnivel-pair-confirm1";
inline constexpr std::string_view pairing_sealing_label = "tarnivel-pair-seal1";
static_assert(pairing_client_identity.size() == 16 && pairing_server_identity.size() == 16);
static_assert(pairing_confirmation_label.size() == 22 && pairing_sealing_label.size() == 19);

inline constexpr std::size_t pairing_least_candidates = 4;

// A code that the client may know: an open pairing's (`pairing` set) or a decoy's.
struct PairingCandidateCode {
  std::optional<std::uint64_t> pairing;
  std::string code;  // normal form
};

// What the exchange keeps of a candidate between its two steps.
struct ExchangeCandidate {
  std::optional<std::uint64_t> pairing;
  Spake2Key key{};

  ExchangeCandidate() = default;
  ExchangeCandidate(std::optional<std::uint64_t> p, const Spake2Key& k) : pairing(p), key(k) {}
  ExchangeCandidate(const ExchangeCandidate&) = default;
  ExchangeCandidate& operator=(const ExchangeCandidate&) = default;
  ~ExchangeCandidate();  // wipes the key
};

// The first step's outcome: the candidates in order and the server's message for each,
// as hex text (66 characters).
struct ExchangeOpening {
  std::vector<ExchangeCandidate> candidates;
  std::vector<std::string> messages;
};

// The open pairings' codes in the given order, then decoys (no pairing, the normal form
// of a fresh 2-group code) until there are `pairing_least_candidates`.
std::vector<PairingCandidateCode> with_decoy_codes(std::vector<PairingCandidateCode> codes);

// Runs SPAKE2 as side B for every candidate against the client's "msg" text. None when
// the text is not hex of exactly 33 bytes or when any candidate's finish refuses the
// message; the caller answers both as a failed proof.
std::optional<ExchangeOpening> open_exchange(std::string_view client_message_hex,
                                             std::span<const PairingCandidateCode> candidates);

// A fresh exchange id: 16 random bytes as 32 hex digits.
std::string new_exchange_id();

// The confirmation a client sends for a shared key: hex of HMAC-SHA256 keyed with the
// shared key over the confirmation label (64 lowercase hex digits).
std::string pairing_confirmation(const Spake2Key& key);

// The first position i below both lengths whose candidate has a pairing and whose
// confirm text equals (byte for byte, in constant time) candidate i's confirmation.
std::optional<std::size_t> match_confirmation(std::span<const ExchangeCandidate> candidates,
                                              std::span<const std::string> confirm);

// The key that seals the reply: derive_key(shared key, sealing label).
std::array<std::uint8_t, 32> pairing_sealing_key(const Spake2Key& key);

// The "sealed" text of the reply: the inner JSON text sealed with pairing_sealing_key.
std::string seal_pairing_reply(const Spake2Key& key, std::string_view inner_json);

}  // namespace tarnivel
