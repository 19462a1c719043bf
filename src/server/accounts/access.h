// What a signed-in caller may do in one administration: the caller's `access` row there
// (found through the unique index `account` on account and administration), its role with
// every role that role includes, and the employee the account acts as.
//
// The account's server-administrator flag plays no part: an administrator without an
// access row for the administration is refused like anyone else.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "engine/db/transactions.h"
#include "server/accounts/session_auth.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
class ServerTables;

struct AdministrationAccess {
  std::uint64_t id = 0;                    // the administration's row id
  std::shared_ptr<Engine> administration;  // its open engine
  // employee, roles (the access row's role first, then those it includes), no reason,
  // the session's account, origin Client.
  TransactionContext caller;
};

// 404 "missing" when the caller has no access row there, the row's role is not a choice
// of the column, or the administration is not open.
std::expected<AdministrationAccess, ApiError> resolve_access(const ServerTables& state, const SessionContext& session,
                                                             std::uint64_t administration);

// What the common frame of the routes under /a/{adm} establishes before a route's own
// work: the session, then the caller's access to the administration.
struct Granted {
  SessionContext session;
  AdministrationAccess access;
};

// authenticate_session on the authorization header (401 "session", 429 "pace"), then
// resolve_access (404 "missing").
std::expected<Granted, ApiError> grant_administration(const ServerTables& state, const std::string* authorization,
                                                      std::uint64_t administration);

// grant_administration on a worker: none when authentication would write
// (authenticate_session_without_writes), before anything was counted.
std::optional<std::expected<Granted, ApiError>> grant_administration_without_writes(
    const ServerTables& state, const std::string* authorization, std::uint64_t administration);

// resolve_access, then 403 "role" unless the caller's roles hold "owner".
std::expected<AdministrationAccess, ApiError> require_owner(const ServerTables& state, const SessionContext& session,
                                                            std::uint64_t administration);

// require_owner's check of the access row as `rows` hold it, for a caller that was let in
// before the write transaction `rows` began: 404 "missing" when the access row is gone (or
// its role is no choice), 403 "role" when its role does not include "owner".
std::expected<void, ApiError> recheck_owner(const ServerTables& state, const RowSource& rows,
                                            const SessionContext& session, std::uint64_t administration);

}  // namespace tarnivel
