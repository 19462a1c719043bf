// Login and logout: POST /session gives a paired device's account a new session for the
// account's e-mail address and password; DELETE /session ends the caller's own session.
//
// Failed password checks are counted per remote address, per e-mail address (trimmed,
// lower-cased) and per device over fifteen minutes; a key with ten counted failures is
// refused (429 "pace") before the password is checked, and a success does not reset the
// count. The e-mail address's count does not hold back the device that last signed in to
// that account: anyone with a paired device can fill it, and that device stays bounded by
// its own count and its address's. Successful checks are counted per remote address and
// per e-mail address too (kLoginSuccessLimitPerAddress, kLoginSuccessLimitPerEmail): each
// costs an Argon2 check and leaves a session. The device secret is checked before the
// password (403 "device", not counted). An address that
// names no usable account costs the same Argon2 verification as a wrong password, against
// a decoy hash, and every refusal of the account or the password is the same 401
// "session". Password checks run at most a few at once (password_turn: 503 "busy").
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/password_hash.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// POST /session {"email", "password", "device"} -> {"token", "expires"}. `peer` is the
// remote address ("" when the connection has none: counted as 0.0.0.0). Verifies a
// password: run it on the blocking pool.
std::expected<boost::json::object, ApiError> login_route(const ServerTables& state, std::string_view peer,
                                                         std::string_view body);

// DELETE /session: success is answered 204.
std::expected<void, ApiError> logout_route(const ServerTables& state, const std::string* authorization);

// The account an attempt names, when it can log in: its id and stored PHC text.
struct LoginCandidate {
  std::uint64_t account = 0;
  std::string phc;
};

// check_password against the candidate's hash; without a candidate, one check against the
// state's decoy hash whose result is dropped, and false.
bool check_login_password(const ServerTables& state, const std::optional<LoginCandidate>& candidate,
                          std::string_view password);

// A turn to run Argon2 (crypto/password_hash.h), taken by every route that checks or hashes
// a password before it begins a write, for the caller's network (network_key of `peer`), so
// that the turns are shared fairly between networks: 503 "busy", whose answer says when to
// try again, when no place in the queue was given or kept, or the wait ran out.
std::expected<Argon2Turn, ApiError> password_turn(std::string_view peer);

// The key under which an e-mail address is counted: trimmed of white space, full Unicode
// lower case.
std::string login_email_key(std::string_view email);

}  // namespace tarnivel
