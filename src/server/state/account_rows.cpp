/*
 * Keeps sessions, devices and open pairings in step inside write transactions on the server
 * database. A sign-in flows through commit_device_session: a device is reused or made, a session
 * is added to it, and one commit covers both before the client is given anything. Secrets leave in
 * clear only in the returned values, while the rows hold digests. Ending a session, whether by
 * request or to make room on a device, goes through end_session, so the account's open device
 * pairings are voided with it.
 */
#include "server/state/account_rows.h"

#include <boost/json.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "crypto/codes.h"
#include "crypto/digests.h"
#include "engine/db/commit.h"
#include "logic/core/commit_error.h"
#include "release/release_json.h"
#include "server/state/request_records.h"
#include "logic/core/row_json.h"
#include "release/release_document.h"
#include "logic/core/accessors.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "types/identifiers.h"
#include "types/stop.h"
#include "types/time.h"

namespace tarnivel {

TransactionContext upkeep_context() {
  TransactionContext context;
  context.account = 0;
  context.origin = Origin::System;
  return context;
}

TransactionContext request_context(std::uint64_t account) {
  TransactionContext context;
  context.account = account;
  context.origin = Origin::Client;
  return context;
}

// Throws instead of returning an error, so callers use the table without a test.
FoundTable server_table(const RowSource& transaction, std::string_view name) {
  std::optional<FoundTable> found = transaction.table_by_name(name);
  if (!found) throw Stop("the server's " + std::string(name));
  return std::move(*found);
}

// Equal codes give equal digests whatever their case or dashes, which is what lets
// find_device_by_secret use the digest as an index key.
Value token_digest(std::string_view token) { return Value::Checked{sha256_hex(normalise_code(token))}; }

std::expected<void, ApiError> commit_server_write(WriteTransaction&& transaction) {
  // The catalogue is taken before the commit because the transaction is moved away there, and
  // mapping a refusal still needs its tables.
  SharedCatalogue catalogue = transaction.shared_catalogue();
  auto committed = commit(std::move(transaction));
  if (committed) return {};
  return std::unexpected(map_commit_error(catalogue->tables, committed.error()));
}

// Example: with a share of 3 and matching open pairings 4, 7, 9, 12 and 15, two are kept, so 4, 7
// and 9 are voided and the pairing about to be made brings the count to 3.
std::vector<Row> void_oldest_open_pairings(WriteTransaction& transaction, std::size_t share,
                                           const std::function<bool(const FoundTable& pairing, const Row&)>& same_holder) {
  FoundTable pairing = server_table(transaction, "pairing");
  Value open = choice_value(pairing.table, "state", "open");
  std::vector<Row> theirs;
  for (Row& row : transaction.find_by_index(pairing.number, "state", {&open, 1}))
    if (same_holder(pairing, row)) theirs.push_back(std::move(row));
  std::sort(theirs.begin(), theirs.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  // A share of 0 is handled apart because the subtraction is unsigned and would wrap to a huge
  // number, so nothing would be voided.
  const std::size_t keep = share == 0 ? 0 : share - 1;
  // This test also keeps the subtraction below from wrapping when there are fewer rows than may
  // stay.
  if (theirs.size() <= keep) return {};
  theirs.resize(theirs.size() - keep);
  for (const Row& row : theirs) {
    // The change is made on a copy, so the returned rows still show the pairings as open.
    std::vector<Value> values = row.values;
    set_cell(pairing.table, values, "state", choice_value(pairing.table, "state", "void"));
    change_row(transaction, pairing.number, row.id, row.tx, std::move(values));
  }
  return theirs;
}

// The account is read from the caller's copy of the row, so it is still at hand after the removal.
// A session that refers to no account has no pairings to void.
void end_session(WriteTransaction& transaction, const Row& session) {
  FoundTable sessions = server_table(transaction, "session");
  remove_row(transaction, sessions.number, session.id, session.tx);
  std::optional<std::uint64_t> account = reference_id(cell(sessions.table, session, "account"));
  if (!account) return;
  // A share of 0 voids every match. Pairings of another purpose, or without one, are left open.
  void_oldest_open_pairings(transaction, 0, [&](const FoundTable& pairing, const Row& row) {
    return enum_choice_of(pairing.table, row.values, "purpose") == std::optional<std::string_view>("device") &&
           reference_id(cell(pairing.table, row, "account")) == account;
  });
}

NewSession create_session(const ServerTables& state, WriteTransaction& transaction, std::uint64_t account,
                          std::uint64_t device) {
  std::string token = random_code(8);
  FoundTable session = server_table(transaction, "session");
  std::int64_t now = request_records(state)->now();
  // The device's sessions beyond the bound, those longest unseen first (the oldest id
  // among equals), end to make room for the new one.
  Value on_device = Value::Reference{device};
  std::vector<Row> live = transaction.find_by_index(session.number, "device", {&on_device, 1});
  if (live.size() >= kDeviceSessionCap) {
    auto seen = [&](const Row& row) {
      const auto* at = cell(session.table, row, "seen").get_if<Value::Timestamp>();
      // A session without a seen time sorts before all others and so is ended first.
      return at == nullptr ? std::numeric_limits<std::int64_t>::min() : at->micros;
    };
    std::stable_sort(live.begin(), live.end(), [&](const Row& a, const Row& b) { return seen(a) < seen(b); });
    // Leaves one place below the bound. With 32 live sessions only index 0 passes (0 + 32 <= 32),
    // so 31 stay and the new one makes 32; with 34, three are ended. Each may belong to another
    // account than the one signing in, and then that account's device pairings are voided.
    for (std::size_t i = 0; i + kDeviceSessionCap <= live.size(); ++i) end_session(transaction, live[i]);
  }
  std::vector<std::pair<std::string_view, Value>> values;
  values.emplace_back("account", Value::Reference{account});
  values.emplace_back("device", Value::Reference{device});
  values.emplace_back("token", token_digest(token));
  values.emplace_back("created", Value::Timestamp{now});
  values.emplace_back("seen", Value::Timestamp{now});
  add_row(transaction, session.number, row_from_named_values(session.table, std::move(values)));
  // The token in clear is handed out here only, as the row holds its digest. The expiry is worked
  // out from the creation time and is not stored in the row.
  return NewSession{std::move(token), format_timestamp(add_micros(now, in_micros(kSessionLife)))};
}

std::optional<Row> find_device_by_secret(const WriteTransaction& transaction, std::string_view secret) {
  FoundTable device = server_table(transaction, "device");
  // The index is unique: at most one row holds the digest.
  Value key = token_digest(secret);
  std::vector<Row> rows = transaction.find_by_index(device.number, "secret", {&key, 1});
  if (rows.empty()) return std::nullopt;
  // A removed device keeps its row but is answered like an unknown secret, so callers cannot reuse
  // it.
  if (!cell(device.table, rows.front(), "removed").is_null()) return std::nullopt;
  return std::move(rows.front());
}

void touch_device(const ServerTables& state, WriteTransaction& transaction, const Row& device,
                  std::uint64_t account) {
  FoundTable table = server_table(transaction, "device");
  // The row is rewritten from a full copy of its values, so the name, secret and other cells stay
  // as they were.
  std::vector<Value> values = device.values;
  set_cell(table.table, values, "account", Value::Reference{account});
  set_cell(table.table, values, "seen", Value::Timestamp{request_records(state)->now()});
  change_row(transaction, table.number, device.id, device.tx, std::move(values));
}

// A "device" that is not a string, is unknown or names a removed device is no error by itself: the
// request falls through to "device_name" and gets a new device.
std::expected<DeviceGrant, ApiError> create_device(const ServerTables& state, const boost::json::object& request,
                                                   WriteTransaction& transaction, std::uint64_t account) {
  if (const boost::json::value* named = request.if_contains("device"); named != nullptr && named->is_string()) {
    if (std::optional<Row> live = find_device_by_secret(transaction, named->get_string())) {
      touch_device(state, transaction, *live, account);
      // No secret is returned for a reused device: the client has just presented it, and
      // session_reply then leaves "device" out.
      return DeviceGrant{live->id, std::nullopt};
    }
  }
  const boost::json::value* name = request.if_contains("device_name");
  // This is a view into the request's own string, so it is copied when it goes into the row.
  std::string_view trimmed;
  if (name != nullptr && name->is_string()) trimmed = trim_white_space(name->get_string());
  if (trimmed.empty()) return std::unexpected(set_error_column(make_error(400, "required"), "device_name"));

  std::string secret = random_code(8);
  std::int64_t now = request_records(state)->now();
  FoundTable device = server_table(transaction, "device");
  std::vector<std::pair<std::string_view, Value>> values;
  values.emplace_back("name", Value::Text{std::string(trimmed)});
  values.emplace_back("secret", token_digest(secret));
  values.emplace_back("account", Value::Reference{account});
  values.emplace_back("paired", Value::Timestamp{now});
  values.emplace_back("seen", Value::Timestamp{now});
  std::uint64_t id = add_row(transaction, device.number, row_from_named_values(device.table, std::move(values)));
  return DeviceGrant{id, std::move(secret)};
}

boost::json::object session_reply(const NewSession& session, const std::optional<std::string>& device_secret) {
  boost::json::object object;
  object["token"] = session.token;
  object["expires"] = session.expires;
  if (device_secret) object["device"] = *device_secret;
  return object;
}

// The row is read in the same transaction that removes it, so end_session gets the row's current
// tx. An unknown id returns before any commit.
std::expected<void, ApiError> delete_session(const ServerTables& state, std::uint64_t id, std::uint64_t caller) {
  WriteTransaction transaction = begin_write(*state.server, request_context(caller));
  FoundTable session = server_table(transaction, "session");
  std::optional<Row> row = transaction.get_row(session.number, id);
  if (!row) return std::unexpected(make_error(404, "missing"));
  end_session(transaction, *row);
  return commit_server_write(std::move(transaction));
}

boost::json::array list_server_rows(const ServerTables& state, std::string_view name) {
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  FoundTable table = server_table(reader, name);
  boost::json::array out;
  // A table with no entry among the private columns uses the empty list, so all its columns are
  // listed.
  auto found = state.release.private_columns.find(table.table.name);
  const std::vector<std::string> none;
  const std::vector<std::string>& hidden = found == state.release.private_columns.end() ? none : found->second;
  for (const Row& row : reader.rows_of_table(table.number)) {
    // The private columns are left out while the others keep their catalogue order
    // (erasing from a Boost.JSON object moves its last member into the gap).
    boost::json::object object;
    for (auto& member : row_to_json(reader.catalogue().tables, table.number, row))
      if (std::find(hidden.begin(), hidden.end(), member.key()) == hidden.end())
        object.emplace(member.key(), std::move(member.value()));
    out.push_back(std::move(object));
  }
  return out;
}

// Device and session share one transaction, so a refused session does not leave a new device
// behind.
std::expected<boost::json::object, ApiError> commit_device_session(const ServerTables& state,
                                                                   const boost::json::object& request,
                                                                   WriteTransaction&& transaction,
                                                                   std::uint64_t account) {
  auto device = create_device(state, request, transaction, account);
  if (!device) return std::unexpected(std::move(device.error()));
  NewSession session = create_session(state, transaction, account, device->id);
  // Refusals that the transaction kept from the earlier row writes come out here, so the token and
  // device secret are put in a reply only after the commit succeeds.
  if (auto committed = commit_server_write(std::move(transaction)); !committed)
    return std::unexpected(std::move(committed.error()));
  return session_reply(session, device->secret);
}

}  // namespace tarnivel
