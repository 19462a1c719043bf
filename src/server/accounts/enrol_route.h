// POST /enrol: the pairing token of an enrol pairing becomes the first administrator's
// account (or, after `recover`, a further administrator), in one write transaction of the
// server database: the account (administrator true), the role owner on every
// administration that has no owner, the device (a named live device is reused), a
// session, and the pairing spent. Nothing is written on any refusal, and the pairing
// stays paired until its token expires.
//
// Request {"token", "email", "password", "device" | "device_name"}; answer {"token",
// "expires"[, "device"]}. Hashes a password: run it on the blocking pool.
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// The handler: 400 "invalid" for a body that is not a JSON object, 403 "enrol" for a
// "token" that is missing or not a string, else enrol_first_account. `peer` is the remote
// address, under whose network the password's hashing waits for its turn.
std::expected<boost::json::object, ApiError> enrol_route(const ServerTables& state, std::string_view peer,
                                                         std::string_view body);

// 403 "enrol" when no enrol pairing is paired under the token (or its token expired); the
// column checks' 400 for "email" and "password"; 400 "required" (column "device_name");
// the commit's refusal (an e-mail address in use: 409 "unique").
std::expected<boost::json::object, ApiError> enrol_first_account(const ServerTables& state, std::string_view peer,
                                                                 std::string_view token,
                                                                 const boost::json::object& request);

}  // namespace tarnivel
