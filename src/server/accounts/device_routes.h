// Devices of an account: POST /pairings makes a pairing of purpose device for the caller's
// account (ten minutes; at most kDevicePairingsPerAccount open at once), whose code a further device proves through POST /pair; DELETE
// /devices/{id} (administrators) marks a device removed and ends every session it holds
// (end_session: the open device codes of their accounts are voided with them, so that a
// code asked for on the device does not outlive it). Both check the caller again in their
// write transaction (recheck_caller, recheck_administrator): a session ended, or an
// account removed or no longer an administrator, by a write committed after the caller
// authenticated refuses it as authentication would, with nothing written.
#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "server/accounts/session_auth.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

inline constexpr std::chrono::minutes kDevicePairingLife{10};
// Open device codes of one account at most; a new one spends the oldest beyond it. A
// person pairs one device at a time, and a code mistyped on the new device is asked for
// again; so one account holds at most this many of the open codes that a pairing tries.
inline constexpr std::size_t kDevicePairingsPerAccount = 2;

// {"code": the pairing code}. `authorization`: the request's header value or null.
std::expected<boost::json::object, ApiError> pairings_route(const ServerTables& state,
                                                            const std::string* authorization);

// Success is answered 204. 403 "role" for a caller who is not an administrator, 404
// "missing" for no such device. A device removed before keeps its first `removed` time.
std::expected<void, ApiError> remove_device_route(const ServerTables& state, const std::string* authorization,
                                                  std::uint64_t device);

// The routes' work for a caller already authenticated (after authenticate_session).
std::expected<boost::json::object, ApiError> make_device_pairing(const ServerTables& state,
                                                                 const SessionContext& caller);
std::expected<void, ApiError> remove_device(const ServerTables& state, const SessionContext& caller,
                                            std::uint64_t device);

}  // namespace tarnivel
