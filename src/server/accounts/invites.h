// Invitations: POST /invites records that an e-mail address is invited into an
// administration with a role and makes a pairing of purpose invite (24 hours) whose code
// the inviting owner hands over; the invited client proves the code (POST /pair) and
// calls POST /accept with the pairing token it got.
//
// Acceptance makes the account when no account has the invitation's address; otherwise it
// requires that account's password, and its failed checks count in the login failure
// lists (by remote address, by e-mail address and by the device it names) exactly like
// failed logins (the device that last signed in to that account passes the e-mail
// address's count, as at login), so that acceptance is no way around their limit (429
// "pace"). It then gives access with the
// invited role (an existing access row keeps its role), marks the invitation accepted,
// spends the pairing, and makes the device and a session, all in one write transaction.
// An invitation whose role is not a role of `access` is refused.
#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>

#include <expected>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/accounts/session_auth.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

inline constexpr std::chrono::hours kInvitationLife{24};
// Open invitation codes of one administration. A pairing tries the first open codes of the
// whole server only (kPairCandidateCap), so the owners of one administration must not fill
// them for everyone else: a new invitation past this many voids the administration's
// oldest open one, its code and the invitation both. An office invites its people a few
// at a time.
inline constexpr std::size_t kOpenInvitationsPerAdministration = 8;

// POST /invites {"administration": id, "email", "role"} -> {"code"}. `authorization` is the
// request's header value (null when absent).
std::expected<boost::json::object, ApiError> invite_route(const ServerTables& state, const std::string* authorization,
                                                          std::string_view body);

// POST /invites for a caller already authenticated (after authenticate_session). The caller
// is checked again in the write transaction (recheck_caller; recheck_owner for one who is
// not an administrator), so that a session, account or access removed after it
// authenticated gives no invitation: 401 "session", 404 "missing" or 403 "role".
std::expected<boost::json::object, ApiError> invite(const ServerTables& state, const SessionContext& caller,
                                                    std::string_view body);

// POST /accept {"token", "password", "device" | "device_name"} -> {"token", "expires"[,
// "device"]}. `peer` is the remote address ("" when unknown). Hashes or checks a password:
// run it on the blocking pool.
std::expected<boost::json::object, ApiError> accept_route(const ServerTables& state, std::string_view peer,
                                                          std::string_view body);

std::expected<boost::json::object, ApiError> accept_invitation(const ServerTables& state, std::string_view peer,
                                                               std::string_view token, const std::string& password,
                                                               const boost::json::object& request);

}  // namespace tarnivel
