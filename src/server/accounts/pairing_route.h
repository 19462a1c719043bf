// POST /pair: the pairing exchange, by which a client proves that it knows a short
// pairing code without sending it (SPAKE2, crypto/pairing_exchange.h), and receives,
// sealed with a key only the holder of the code can derive, what the pairing grants.
//
//   first step   {"msg": hex of the client's 33-byte message}
//                -> {"exchange": 32 hex digits, "msgs": [one server message per candidate]}
//   second step  {"exchange", "confirm": [texts], and for a device pairing "device" or
//                "device_name"} -> {"sealed": the sealed inner reply}
//   inner reply  {"fingerprint", "token", "purpose": "enrol"|"invite"|"session"[, "device"]}
//
// Candidates are the open pairings (at most kPairCandidateCap, in ascending id) followed
// by decoys up to four. Every failure to prove the code is the same 403 "pair".
//
// A pairing goes open -> paired (enrol, invite: a pairing token good for ten minutes) ->
// spent (POST /enrol, POST /accept), or open -> spent for a device pairing, whose
// exchange makes the device and its session at once. A failed second step changes no
// pairing: voiding a code for failures would let anyone who does not hold it take it from
// the one who does. Guessing is bounded by pace alone (pace_limits.h).
//
// Limits, counted per network_key (an IPv6 address by its /64): a remote address may begin
// kPairAttemptLimit first steps a minute; an address with kPairFailureLimit failed second
// steps in fifteen minutes waits; an address that has failed in the last day waits while
// the server-wide pace of such addresses' failures is spent (kPairServerFailureLimit in
// kPairServerFailureWindow); an address that has not failed is never slowed by others'
// failures. Both steps answer 429 "pace". At most kExchangeCap exchanges wait for their
// second step; past it a new one takes the place of the oldest of the address that holds
// the most, when that address holds more than one more than the caller's (else 429 "pace").
#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;
class WriteTransaction;

inline constexpr std::size_t kPairCandidateCap = 64;
inline constexpr std::chrono::minutes kPairingTokenLife{10};
// One step of the exchange. `peer` is the remote address ("" when unknown).
std::expected<boost::json::object, ApiError> pair_spake2(const ServerTables& state, std::string_view body,
                                                         std::string_view peer);

// The pairing whose token digest matches, when its purpose is the named choice, it is
// paired and its token_expires is not before now; none otherwise.
std::optional<Row> redeem_pairing_token(const ServerTables& state, const WriteTransaction& transaction,
                                        std::string_view token, std::string_view purpose);

// Sets the pairing's state to spent (change_row under the row's tx).
void spend_pairing(WriteTransaction& transaction, const Row& pairing);

}  // namespace tarnivel
