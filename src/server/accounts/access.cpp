/*
 * Resolves who a caller is inside one administration. The account's access row gives a role and an
 * optional employee, taken from the memo or else from the server database; the role is then
 * expanded and joined with the administration's open engine. Both grant functions authenticate
 * first, differ only in how they do so, and then share one path through resolve_access. The owner
 * checks build on the same row, but recheck_owner reads it through the rows it is handed and
 * bypasses the memo.
 */
#include "server/accounts/access.h"

#include <algorithm>

#include "release/client_schema.h"
#include "server/state/account_rows.h"
#include "logic/core/accessors.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel {

namespace {

// The account's access row for the administration as `rows` hold it (the unique index
// `account`): 404 "missing" when there is none or its role is not a choice of the column.
std::expected<KeptAccess, ApiError> read_access(const RowSource& rows, std::uint64_t account,
                                                std::uint64_t administration) {
  FoundTable access = server_table(rows, "access");
  // The parts stand in the index's order, account before administration; swapped, the lookup would
  // search for another pair of ids.
  Value key[2] = {Value::Reference{account}, Value::Reference{administration}};
  std::vector<Row> found = rows.find_by_index(access.number, "account", key);
  if (found.empty()) return std::unexpected(make_error(404, "missing"));
  const Row& row = found.front();
  KeptAccess read;
  // A cell that holds no Integer leaves the employee unset and does not refuse the access: the
  // caller then acts with a role but as no employee.
  if (const auto* number = cell(access.table, row, "employee").get_if<Value::Integer>()) read.employee = number->value;
  std::optional<std::string_view> name = enum_choice_of(access.table, row.values, "role");
  if (!name) return std::unexpected(make_error(404, "missing"));
  // Copied into a string of its own, because the choice's name is only a view and the result
  // outlives the table found here.
  read.role = std::string(*name);
  return read;
}

}  // namespace

std::expected<AdministrationAccess, ApiError> resolve_access(const ServerTables& state, const SessionContext& session,
                                                             std::uint64_t administration) {
  // Kept in the memo until the server database's next commit; an access not found is
  // read each time.
  std::optional<KeptAccess> kept = state.memo.access(session.account, administration);
  if (!kept) {
    // Taken before the read begins and handed back with the result, so that it is never newer than
    // the rows read. Taken afterwards, it could cover a commit the reader did not see, and an
    // outdated role could be kept.
    const std::uint64_t mark = state.memo.mark();
    ReadTransaction reader = begin_read(*state.server, upkeep_context());
    auto read = read_access(reader, session.account, administration);
    if (!read) return std::unexpected(std::move(read.error()));
    state.memo.keep_access(mark, session.account, administration, *read);
    kept = std::move(*read);
  }
  const std::optional<std::int64_t>& employee = kept->employee;
  const std::string& role = kept->role;
  // Asked for on each call, also after a memo hit, since the memo holds the access row's content
  // and not the engine. An administration that is not open gets the same 404 as a missing access
  // row.
  std::shared_ptr<Engine> engine = read_administrations(state, administration);
  if (!engine) return std::unexpected(make_error(404, "missing"));

  AdministrationAccess out;
  out.id = administration;
  out.administration = std::move(engine);
  out.caller.account = session.account;
  // Employees are row ids; a negative number names none.
  if (employee && *employee >= 0) out.caller.employee = static_cast<std::uint64_t>(*employee);
  // From here on rights are tested against this expanded list, so a role that merely includes
  // "owner" passes require_owner too.
  out.caller.roles = expand_roles(state.release, role);
  out.caller.origin = Origin::Client;
  return out;
}

std::expected<AdministrationAccess, ApiError> require_owner(const ServerTables& state, const SessionContext& session,
                                                            std::uint64_t administration) {
  auto access = resolve_access(state, session, administration);
  if (!access) return access;
  if (!access->caller.has_role("owner")) return std::unexpected(make_error(403, "role"));
  return access;
}

std::expected<void, ApiError> recheck_owner(const ServerTables& state, const RowSource& rows,
                                            const SessionContext& session, std::uint64_t administration) {
  // Read through the given rows, so a role changed or an access row removed since the caller was
  // let in counts here.
  auto access = read_access(rows, session.account, administration);
  if (!access) return std::unexpected(std::move(access.error()));
  const std::vector<std::string> roles = expand_roles(state.release, access->role);
  if (std::find(roles.begin(), roles.end(), "owner") == roles.end()) return std::unexpected(make_error(403, "role"));
  return {};
}

namespace {

std::expected<Granted, ApiError> grant_to_session(const ServerTables& state,
                                                  std::expected<SessionContext, ApiError> session,
                                                  std::uint64_t administration) {
  if (!session) return std::unexpected(std::move(session.error()));
  auto access = resolve_access(state, *session, administration);
  if (!access) return std::unexpected(std::move(access.error()));
  return Granted{*session, std::move(*access)};
}

}  // namespace

std::expected<Granted, ApiError> grant_administration(const ServerTables& state, const std::string* authorization,
                                                      std::uint64_t administration) {
  return grant_to_session(state, authenticate_session(state, authorization), administration);
}

std::optional<std::expected<Granted, ApiError>> grant_administration_without_writes(
    const ServerTables& state, const std::string* authorization, std::uint64_t administration) {
  auto session = authenticate_session_without_writes(state, authorization);
  // The empty outer optional is no refusal, it leaves the request undecided. A session that was
  // refused comes back inside it as an ApiError and is final.
  if (!session) return std::nullopt;
  return grant_to_session(state, std::move(*session), administration);
}

}  // namespace tarnivel
