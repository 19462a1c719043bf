/*
 * Reads and removes rows of the server database on behalf of administrators. Each route first
 * turns the authorization value into a caller; the list routes then read a whole table, while the
 * removal routes hand the caller to a function that can also be called directly with one. That
 * function opens a write transaction, checks the caller again inside it, changes the rows and
 * commits as its last step. Every refusal returns before the commit.
 */
#include "server/accounts/sessions_routes.h"

#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/state/account_rows.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {

namespace {

// Authentication comes first, so a request without a valid session gets its 401 and only a known
// caller can get the 403. The list routes use this; the removal functions test the flag
// themselves, because they also accept a caller authenticated elsewhere.
std::expected<SessionContext, ApiError> administrator(const ServerTables& state, const std::string* authorization) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return caller;
  if (!caller->administrator) return std::unexpected(make_error(403, "role"));
  return caller;
}

}  // namespace

std::expected<boost::json::array, ApiError> list_sessions_route(const ServerTables& state,
                                                                const std::string* authorization) {
  auto caller = administrator(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return list_server_rows(state, "session");
}

std::expected<void, ApiError> remove_session_route(const ServerTables& state, const std::string* authorization,
                                                   std::uint64_t session) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return remove_session(state, *caller, session);
}

std::expected<void, ApiError> remove_session(const ServerTables& state, const SessionContext& caller,
                                             std::uint64_t session) {
  // Tested before begin_write, so a caller known not to be an administrator never opens a write
  // transaction. The flag dates from authentication, which is why it is not enough on its own.
  if (!caller.administrator) return std::unexpected(make_error(403, "role"));
  WriteTransaction transaction = begin_write(*state.server, request_context(caller.account));
  if (auto current = recheck_administrator(transaction, caller); !current)
    return std::unexpected(std::move(current.error()));
  FoundTable sessions = server_table(transaction, "session");
  // Looked up in the same transaction that removes it. An id that has already been removed ends
  // here with 404, so repeating a removal does not count as success.
  std::optional<Row> row = transaction.get_row(sessions.number, session);
  if (!row) return std::unexpected(make_error(404, "missing"));
  end_session(transaction, *row);
  return commit_server_write(std::move(transaction));
}

std::expected<boost::json::array, ApiError> list_accounts_route(const ServerTables& state,
                                                                const std::string* authorization) {
  auto caller = administrator(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return list_server_rows(state, "account");
}

std::expected<void, ApiError> remove_account_route(const ServerTables& state, const std::string* authorization,
                                                   std::uint64_t account) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return remove_account(state, *caller, account);
}

std::expected<void, ApiError> remove_account(const ServerTables& state, const SessionContext& caller,
                                             std::uint64_t account) {
  if (!caller.administrator) return std::unexpected(make_error(403, "role"));
  // Refused with the same 403 "role" as a missing role, and before the transaction opens, since
  // the ids alone decide it.
  if (account == caller.account) return std::unexpected(make_error(403, "role"));

  WriteTransaction transaction = begin_write(*state.server, request_context(caller.account));
  // Checked again where it writes: of two administrators that remove each other at once,
  // the second finds its own account gone. So the caller, an active administrator other
  // than the account removed, is still one when this commits, and the server always keeps
  // an administrator.
  if (auto current = recheck_administrator(transaction, caller); !current)
    return std::unexpected(std::move(current.error()));
  FoundTable accounts = server_table(transaction, "account");
  std::optional<Row> row = transaction.get_row(accounts.number, account);
  if (!row) return std::unexpected(make_error(404, "missing"));
  const std::vector<Table>& tables = transaction.catalogue().tables;
  // Collected before any write, handled in key order (referring table, then row id).
  for (const TableRowId& referrer : transaction.references_to(accounts.number, account)) {
    // The table number is used as an index into the catalogue, so one at or past its size is
    // skipped instead of read out of bounds.
    if (referrer.table >= tables.size()) continue;
    const Table& table = tables[referrer.table];
    std::optional<Row> referring = transaction.get_row(referrer.table, referrer.id);
    if (!referring) continue;
    // The referring table decides what happens: these three lose the row, `device` keeps it with
    // an emptied `account`, and a row of another table is left as it is. A new table that refers
    // to accounts needs its own branch if its rows must change too.
    if (table.name == "access" || table.name == "session" || table.name == "pairing") {
      remove_row(transaction, referrer.table, referrer.id, referring->tx);
    } else if (table.name == "device") {
      // Works on a copy of the row's values, so the device keeps its other cells and only
      // `account` changes.
      std::vector<Value> values = referring->values;
      set_cell(table, values, "account", Value{});
      change_row(transaction, referrer.table, referrer.id, referring->tx, std::move(values));
    }
  }
  // The account goes last, after its referrers were handled. The loop changes no row of `account`,
  // so the `tx` read before it still belongs to this row.
  remove_row(transaction, accounts.number, account, row->tx);
  return commit_server_write(std::move(transaction));
}

}  // namespace tarnivel
