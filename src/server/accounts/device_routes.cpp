/*
 * Makes the code with which a further device joins the caller's account, and removes a device
 * together with its sessions. Each operation comes as a pair: a route function that authenticates
 * the header, and a function that does the work for a caller already known. The work opens one
 * write transaction on the server database, checks the caller again inside it, makes its changes
 * and commits last, so a refusal on the way returns with the transaction uncommitted.
 */
#include "server/accounts/device_routes.h"

#include <boost/json.hpp>

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/state/account_rows.h"
#include "server/accounts/enrol_pairing.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/pace_limits.h"
#include "server/state/request_records.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {

std::expected<boost::json::object, ApiError> pairings_route(const ServerTables& state,
                                                            const std::string* authorization) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return make_device_pairing(state, *caller);
}

std::expected<boost::json::object, ApiError> make_device_pairing(const ServerTables& state,
                                                                 const SessionContext& caller) {
  WriteTransaction transaction = begin_write(*state.server, request_context(caller.account));
  // A session ended (its device removed) since it authenticated makes no code: one made
  // after the end would outlive it.
  if (auto current = recheck_caller(transaction, caller); !current) return std::unexpected(std::move(current.error()));
  // Only pairings of purpose "device" for this account count towards the share, so enrolment
  // codes, invitations and other accounts' codes are left alone. It has to run before
  // create_pairing, or the new row would be counted too. With two codes open, the older is voided
  // and the new one brings the number back to two.
  void_oldest_open_pairings(transaction, kDevicePairingsPerAccount, [&](const FoundTable& pairing, const Row& row) {
    return enum_choice_of(pairing.table, row.values, "purpose") == std::optional<std::string_view>("device") &&
           reference_id(cell(pairing.table, row, "account")) == caller.account;
  });
  std::int64_t expires = add_micros(request_records(state)->now(), in_micros(kDevicePairingLife));
  std::string code = create_pairing(state, transaction, "device", expires, caller.account, std::nullopt);
  // The code is answered only once its row is committed; a failed commit gives the error and drops
  // the code.
  if (auto committed = commit_server_write(std::move(transaction)); !committed)
    return std::unexpected(std::move(committed.error()));
  boost::json::object answer;
  answer["code"] = code;
  return answer;
}

std::expected<void, ApiError> remove_device_route(const ServerTables& state, const std::string* authorization,
                                                  std::uint64_t device) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return remove_device(state, *caller, device);
}

std::expected<void, ApiError> remove_device(const ServerTables& state, const SessionContext& caller,
                                            std::uint64_t device) {
  // Refuses early, before a write transaction is opened. The flag dates from authentication, so
  // recheck_administrator tests it again below.
  if (!caller.administrator) return std::unexpected(make_error(403, "role"));

  WriteTransaction transaction = begin_write(*state.server, request_context(caller.account));
  if (auto current = recheck_administrator(transaction, caller); !current)
    return std::unexpected(std::move(current.error()));
  FoundTable devices = server_table(transaction, "device");
  std::optional<Row> row = transaction.get_row(devices.number, device);
  if (!row) return std::unexpected(make_error(404, "missing"));
  // A repeated removal skips only this change: it still ends the sessions found below and answers
  // success.
  if (cell(devices.table, *row, "removed").is_null()) {
    std::vector<Value> values = row->values;
    set_cell(devices.table, values, "removed", Value::Timestamp{request_records(state)->now()});
    change_row(transaction, devices.number, row->id, row->tx, std::move(values));
  }
  FoundTable sessions = server_table(transaction, "session");
  // The sessions end in the same transaction that marks the device, so either both take effect or
  // neither does.
  Value key = Value::Reference{device};
  for (const Row& session : transaction.find_by_index(sessions.number, "device", {&key, 1}))
    end_session(transaction, session);
  return commit_server_write(std::move(transaction));
}

}  // namespace tarnivel
