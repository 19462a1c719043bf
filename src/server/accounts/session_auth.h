// Session authentication and the per-session request pace.
//
// A request names its session by "authorization: Bearer <token>" (exactly that word, one
// space). The token is looked up by the digest of its normal form in the unique index
// `token` of the server table `session`. A session unseen for more than thirty days is
// removed when it is presented and refused; one unseen for more than an hour has its
// `seen` (and its device's) moved to now. Idle time is a signed difference: a clock
// moved back never removes a session.
//
// `authenticate_session` may write the server database (the removal and the refresh):
// call it where a server write may wait, on the blocking pool; a worker calls
// `authenticate_session_without_writes`. It takes the first value
// of the request's `authorization` header (request.header("authorization"), null when
// absent), so that it is free of the HTTP types.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

class RowSource;
class ServerTables;

// The authenticated caller: a small value, copied freely.
struct SessionContext {
  std::uint64_t session = 0;   // id of the row in `session`; keys the pace counters
  std::uint64_t account = 0;   // id of the row in `account`
  bool administrator = false;  // the account's `administrator` is the Boolean true
  bool operator==(const SessionContext&) const = default;
};

inline constexpr std::chrono::days kSessionIdleLimit{30};
inline constexpr std::chrono::hours kSeenRefresh{1};

// The token of an `authorization` value: everything after "Bearer ", as it stands. None
// when the value is absent, holds a byte that is neither a tab nor in 32..126, is
// shorter than 7 bytes or does not begin with exactly "Bearer ".
std::optional<std::string_view> bearer_token(const std::string* authorization);

enum class IdleVerdict { Fresh, Refresh, Expired };
// Expired when now - seen > thirty days; Refresh when > one hour; else Fresh. The
// difference is taken without wrapping, and a negative one is Fresh.
IdleVerdict idle_verdict(std::int64_t now, std::int64_t seen);

// 401 "session" for a missing, unknown, expired or malformed session or an inactive or
// missing account; 429 "pace" past the request pace.
std::expected<SessionContext, ApiError> authenticate_session(const ServerTables& state,
                                                             const std::string* authorization);

// authenticate_session on a worker, where nothing may write: none, before anything is
// read or counted beyond the session row, when the session is expired or due a refresh
// of `seen` (authenticate_session must then run where a write may wait); else what
// authenticate_session answers, its pace counted.
std::optional<std::expected<SessionContext, ApiError>> authenticate_session_without_writes(
    const ServerTables& state, const std::string* authorization);

// The caller as the server database holds it in `rows`, the write transaction of a route
// that authenticated in a snapshot of its own: a write committed in between (the caller's
// session ended, its account removed or deactivated, its administrator flag cleared) must
// not be overruled by a request that was let in before it. 401 "session" when the session
// row is gone or is another account's, or the account is gone or not active; else the
// caller with the account's administrator flag as it stands.
std::expected<SessionContext, ApiError> recheck_caller(const RowSource& rows, const SessionContext& caller);

// recheck_caller, then 403 "role" when the account is no longer an administrator.
std::expected<SessionContext, ApiError> recheck_administrator(const RowSource& rows, const SessionContext& caller);

// authenticate_session (with `may_write` false: authenticate_session_without_writes)
// without counting the request against the pace: for a route that looks at a request's
// head before its body is read and whose handler then authenticates it, so that the
// request counts once. A request that such a route refuses on the head is counted there
// (check_request_pace).
std::optional<std::expected<SessionContext, ApiError>> identify_session(const ServerTables& state,
                                                                        const std::string* authorization,
                                                                        bool may_write);

// Whether the authorization names a session that authenticate_session would take, pace
// aside: read-only, so it may run on a worker before a request's body is read.
bool is_session_live(const ServerTables& state, const std::string* authorization);

// Counts a request of the session in the current second of the records clock; 429
// "pace" for the 101st and every later request of that second.
std::expected<void, ApiError> check_request_pace(const ServerTables& state, std::uint64_t session);

}  // namespace tarnivel
