/*
 * Turns an e-mail address, a password and a device secret into a new session, and ends a session
 * on logout. A login gathers its facts from two short read transactions, one for the device and
 * one for the account, and collects them in a LoginAttempt that the shared limits judge. The
 * password check then runs with neither the limits lock nor a transaction held, because Argon2 is
 * slow. Its outcome is counted before the write begins, and the write looks the device up again,
 * since the earlier reads may be out of date by then.
 */
#include "server/accounts/login.h"

#include <boost/json.hpp>

#include "crypto/password_hash.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/state/account_rows.h"
#include "server/state/request_records.h"
#include "server/state/rows_json.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"
#include "types/identifiers.h"

namespace tarnivel {

namespace {

// The stored form of an address, when the e-mail check takes it (the same form the
// account's `email` cell holds); else the plain key, which no stored address can equal.
Value stored_email(std::string_view email, const std::string& key) {
  if (auto checked = check_identifier_named("Email", email)) return Value::Checked{std::move(*checked)};
  return Value::Checked{key};
}

}  // namespace

std::expected<Argon2Turn, ApiError> password_turn(std::string_view peer) {
  std::optional<Argon2Turn> turn = take_argon2_turn(network_key(peer));
  if (!turn) return std::unexpected(make_error(503, "busy"));
  return std::move(*turn);
}

std::string login_email_key(std::string_view email) { return fold_identifier(Fold::Lower, email); }

// True is possible just with a candidate, and login_route relies on that when it dereferences the
// candidate after a match.
bool check_login_password(const ServerTables& state, const std::optional<LoginCandidate>& candidate,
                          std::string_view password) {
  if (candidate) return check_password(candidate->phc, password);
  if (std::optional<std::string> decoy = request_records(state)->decoy_password_hash())
    (void)check_password(*decoy, password);
  return false;
}

std::expected<boost::json::object, ApiError> login_route(const ServerTables& state, std::string_view peer,
                                                         std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* request = parsed->if_object();
  if (request == nullptr) return std::unexpected(make_invalid_error("a JSON object"));
  std::string email_text = text_member(*request, "email");
  std::string email = login_email_key(email_text);
  std::string password = text_member(*request, "password");
  std::string device_secret = text_member(*request, "device");
  std::string address = network_key(peer);
  const std::shared_ptr<RequestRecords>& records = request_records(state);
  // One reading of the clock serves the whole attempt, so the refusal check and the count that
  // follows use the same moment.
  const std::int64_t now = records->now();

  LoginAttempt attempt{address, email, std::nullopt, false};

  std::optional<std::uint64_t> device_account;
  {
    ReadTransaction reader = begin_read(*state.server, upkeep_context());
    FoundTable devices = server_table(reader, "device");
    Value key = token_digest(device_secret);
    std::vector<std::uint64_t> ids = find_server_row_ids(reader, devices.number, "secret", {&key, 1});
    std::optional<Row> row;
    if (!ids.empty()) row = reader.read_row(devices.number, ids.front());
    // An unknown secret and a removed device get the same answer. Returning here comes before any
    // use of the limits.
    if (!row || !cell(devices.table, *row, "removed").is_null()) return std::unexpected(make_error(403, "device"));
    attempt.device = row->id;
    device_account = reference_id(cell(devices.table, *row, "account"));
  }

  // Stays empty for an unknown address, an inactive account or one without a password. None of
  // these returns early: the attempt goes on to the decoy check, so the time taken does not tell
  // them from a wrong password.
  std::optional<LoginCandidate> candidate;
  {
    ReadTransaction reader = begin_read(*state.server, upkeep_context());
    FoundTable accounts = server_table(reader, "account");
    Value key = stored_email(email_text, email);
    std::vector<std::uint64_t> ids = find_server_row_ids(reader, accounts.number, "email", {&key, 1});
    if (!ids.empty()) {
      if (std::optional<Row> row = reader.read_row(accounts.number, ids.front())) {
        const auto* phc = cell(accounts.table, *row, "password").get_if<Value::Password>();
        if (phc != nullptr && is_true(cell(accounts.table, *row, "active")))
          candidate = LoginCandidate{row->id, phc->phc};
        // The e-mail address's failures can be added by anyone who names it; the device
        // its own account last signed in on is not held back by them.
        attempt.device_of_account = device_account == row->id;
      }
    }
  }

  {
    // Asked before a turn is taken, so a refused attempt neither waits in the Argon2 queue nor
    // costs a hash.
    auto limits = records->limits.lock();
    if (limits->login.refused(attempt, now)) return std::unexpected(make_error(429, "pace"));
  }

  bool matched = false;
  {
    // The turn is given back before the write.
    auto turn = password_turn(address);
    if (!turn) return std::unexpected(std::move(turn.error()));
    matched = check_login_password(state, candidate, password);
  }
  if (!matched) {
    auto limits = records->limits.lock();
    limits->login.add_failure(attempt, now);
    return std::unexpected(make_error(401, "session"));
  }
  {
    auto limits = records->limits.lock();
    // Counted before the write, so a login whose device lookup or commit then fails still counts
    // as a successful check.
    limits->login.add_success(attempt, now);
  }

  WriteTransaction transaction = begin_write(*state.server, request_context(candidate->account));
  // The device may have been removed while the password was being checked, so it is looked up
  // again inside the write transaction.
  std::optional<Row> device = find_device_by_secret(transaction, device_secret);
  if (!device) return std::unexpected(make_error(403, "device"));
  touch_device(state, transaction, *device, candidate->account);
  NewSession session = create_session(state, transaction, candidate->account, device->id);
  // The token leaves the server after the commit succeeded; on a failed commit neither the session
  // nor the device's change is kept.
  if (auto committed = commit_server_write(std::move(transaction)); !committed)
    return std::unexpected(std::move(committed.error()));
  return session_reply(session, std::nullopt);
}

// Authentication comes first, with all its effects: the request counts toward the session's pace,
// and a session idle too long is answered 401 there and never reaches delete_session.
std::expected<void, ApiError> logout_route(const ServerTables& state, const std::string* authorization) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return delete_session(state, caller->session, caller->account);
}

}  // namespace tarnivel
