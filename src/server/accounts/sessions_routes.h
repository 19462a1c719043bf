// Sessions and accounts for server administrators: GET /sessions and GET /accounts list
// every row of the table (ascending id, private columns left out: no session token, no
// password hash ever leaves the server); DELETE /sessions/{id} ends one session (the
// caller's own included); DELETE /accounts/{id} removes an account with its access rows,
// sessions and pairings, keeping its devices paired to no account. An administrator cannot
// remove its own account (403 "role"). Every route answers 403 "role" to a caller who is
// not an administrator; removals answer 204.
//
// A removal checks its caller again in its own write transaction (recheck_administrator):
// the caller authenticated in a snapshot before the write, and a session or account removed,
// or an administrator flag cleared, by a write committed in between refuses it as
// authentication would (401 "session", 403 "role"), with nothing written.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "server/accounts/session_auth.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// `authorization`: the request's header value or null.
std::expected<boost::json::array, ApiError> list_sessions_route(const ServerTables& state,
                                                                const std::string* authorization);
std::expected<void, ApiError> remove_session_route(const ServerTables& state, const std::string* authorization,
                                                   std::uint64_t session);
std::expected<boost::json::array, ApiError> list_accounts_route(const ServerTables& state,
                                                                const std::string* authorization);
std::expected<void, ApiError> remove_account_route(const ServerTables& state, const std::string* authorization,
                                                   std::uint64_t account);

// The removals for a caller already authenticated: what the routes do after
// authenticate_session. Ending a session voids its account's open device codes
// (end_session).
std::expected<void, ApiError> remove_session(const ServerTables& state, const SessionContext& caller,
                                             std::uint64_t session);
std::expected<void, ApiError> remove_account(const ServerTables& state, const SessionContext& caller,
                                             std::uint64_t account);

}  // namespace tarnivel
