/*
 * Issues invitation codes for an administration and turns a redeemed one into access. invite
 * checks the caller's right before and again inside its write transaction, voids surplus codes,
 * then adds the invitation and a pairing that refers to it. accept_invitation follows the same
 * links back, from token to pairing to invitation, which supplies the e-mail address, the
 * administration and the role. It then finds or adds the account, adds the access, closes the
 * invitation and its pairing, and leaves the commit to commit_device_session.
 */
#include "server/accounts/invites.h"

#include <boost/json.hpp>

#include "crypto/password_hash.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/client_schema.h"
#include "server/accounts/access.h"
#include "server/state/account_rows.h"
#include "server/accounts/enrol_pairing.h"
#include "server/state/pace_limits.h"
#include "server/accounts/pairing_route.h"
#include "server/state/request_records.h"
#include "server/state/rows_json.h"
#include "server/state/server_cells.h"
#include "server/accounts/login.h"
#include "server/state/server_column_check.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {

namespace {

// Shared by an unusable token, an unusable invitation and a wrong password, so that the answer
// does not tell which of them it was.
ApiError invite_refused() { return make_error(403, "invite"); }

// A JSON number written as a non-negative whole number that fits 64 bits.
std::optional<std::uint64_t> whole_number(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
  // kinds are tested: 7 arrives as int64, 9223372036854775808 as uint64. A number written as 7.0
  // is a double and gives nothing, as does -1.
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// Voids the administration's oldest open invitation codes beyond its share less one (the
// one about to be made), each with its invitation.
void void_oldest_invitations(WriteTransaction& transaction, const FoundTable& invitations,
                             std::uint64_t administration) {
  // Answers nothing when the pairing names no invitation or the row it names is not there. The
  // selection and the loop below both use it.
  auto invitation_of = [&](const FoundTable& pairing, const Row& row) -> std::optional<Row> {
    std::optional<std::uint64_t> invitation_id = reference_id(cell(pairing.table, row, "invitation"));
    if (!invitation_id) return std::nullopt;
    return transaction.get_row(invitations.number, *invitation_id);
  };
  // The administration is not in the pairing row, so the selection has to look it up through the
  // invitation. Testing the purpose first spares that lookup for device and enrolment codes.
  std::vector<Row> voided = void_oldest_open_pairings(
      transaction, kOpenInvitationsPerAdministration, [&](const FoundTable& pairing, const Row& row) {
        if (enum_choice_of(pairing.table, row.values, "purpose") != std::optional<std::string_view>("invite"))
          return false;
        std::optional<Row> invitation = invitation_of(pairing, row);
        return invitation && reference_id(cell(invitations.table, *invitation, "administration")) == administration;
      });
  const FoundTable pairing = server_table(transaction, "pairing");
  for (const Row& row : voided) {
    std::optional<Row> invitation = invitation_of(pairing, row);
    // Only an open invitation becomes void; one in any other state keeps it. Without this step an
    // invitation would stay open although its code can no longer be used.
    if (!invitation ||
        enum_choice_of(invitations.table, invitation->values, "state") != std::optional<std::string_view>("open"))
      continue;
    std::vector<Value> values = invitation->values;
    set_cell(invitations.table, values, "state", choice_value(invitations.table, "state", "void"));
    change_row(transaction, invitations.number, invitation->id, invitation->tx, std::move(values));
  }
}

}  // namespace

std::expected<boost::json::object, ApiError> invite_route(const ServerTables& state, const std::string* authorization,
                                                          std::string_view body) {
  auto caller = authenticate_session(state, authorization);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return invite(state, *caller, body);
}

std::expected<boost::json::object, ApiError> invite(const ServerTables& state, const SessionContext& caller,
                                                    std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* request = parsed->if_object();
  if (request == nullptr) return std::unexpected(make_invalid_error("a JSON object"));
  std::optional<std::uint64_t> administration = whole_number(request->if_contains("administration"));
  // A value that is not a non-negative whole number, such as "5" in quotes, -1 or 1.5, is answered
  // as if the member were missing.
  if (!administration) return std::unexpected(set_error_column(make_error(400, "required"), "administration"));
  // An administrator of the server may invite to any administration, others only to one they own.
  // This check refuses before a write is begun; the one inside the transaction decides.
  if (!caller.administrator) {
    auto owner = require_owner(state, caller, *administration);
    if (!owner) return std::unexpected(std::move(owner.error()));
  }
  // Placed after the ownership check, so a caller who is neither administrator nor owner gets that
  // refusal first.
  if (!read_administrations(state, *administration)) return std::unexpected(make_error(404, "missing"));

  WriteTransaction transaction = begin_write(*state.server, request_context(caller.account));
  // An invitation gives access: the caller must still be let in, and still an
  // administrator or an owner of the administration, when it is written.
  auto current = recheck_caller(transaction, caller);
  if (!current) return std::unexpected(std::move(current.error()));
  // The flag is read from the recheck and not from `caller`, so someone who has stopped being an
  // administrator since authentication can still pass as an owner.
  if (!current->administrator)
    if (auto owner = recheck_owner(state, transaction, *current, *administration); !owner)
      return std::unexpected(std::move(owner.error()));
  auto email = server_column_check(state, transaction, "invitation", "email", request->if_contains("email"));
  if (!email) return std::unexpected(std::move(email.error()));
  auto role = server_column_check(state, transaction, "invitation", "role", request->if_contains("role"));
  if (!role) return std::unexpected(std::move(role.error()));

  // One time serves both rows, so the code expires exactly kInvitationLife after the invitation's
  // `created`.
  std::int64_t now = request_records(state)->now();
  FoundTable invitation = server_table(transaction, "invitation");
  // Makes room for one more code, so it must come before the new rows are added; afterwards the
  // new code would itself count towards the share.
  void_oldest_invitations(transaction, invitation, *administration);
  std::vector<std::pair<std::string_view, Value>> named;
  named.emplace_back("email", std::move(*email));
  named.emplace_back("administration", Value::Reference{*administration});
  named.emplace_back("role", std::move(*role));
  named.emplace_back("created", Value::Timestamp{now});
  std::uint64_t invitation_id =
      add_row(transaction, invitation.number, row_from_named_values(invitation.table, std::move(named)));
  // Needs the id from add_row above. No account is given, as the person invited may not have one
  // yet; the invitation is the pairing's only link.
  std::string code =
      create_pairing(state, transaction, "invite", add_micros(now, in_micros(kInvitationLife)), std::nullopt, invitation_id);
  if (auto committed = commit_server_write(std::move(transaction)); !committed)
    return std::unexpected(std::move(committed.error()));
  // Reached only after the commit, so a code that is answered has its rows in the database.
  boost::json::object answer;
  answer["code"] = code;
  return answer;
}

std::expected<boost::json::object, ApiError> accept_route(const ServerTables& state, std::string_view peer,
                                                          std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* request = parsed->if_object();
  if (request == nullptr) return std::unexpected(make_invalid_error("a JSON object"));
  const boost::json::value* token = request->if_contains("token");
  if (token == nullptr || !token->is_string()) return std::unexpected(invite_refused());
  std::string password = text_member(*request, "password");
  return accept_invitation(state, peer, token->get_string(), password, *request);
}

std::expected<boost::json::object, ApiError> accept_invitation(const ServerTables& state, std::string_view peer,
                                                               std::string_view token, const std::string& password,
                                                               const boost::json::object& request) {
  const std::shared_ptr<RequestRecords>& records = request_records(state);
  // The password is checked or hashed within the write: its turn is taken before it.
  auto turn = password_turn(peer);
  if (!turn) return std::unexpected(std::move(turn.error()));
  // The request comes with no session, so the write runs under account 0, even when the invitation
  // turns out to belong to an existing account.
  WriteTransaction transaction = begin_write(*state.server, request_context(0));
  std::optional<Row> pairing = redeem_pairing_token(state, transaction, token, "invite");
  if (!pairing) return std::unexpected(invite_refused());

  FoundTable pairings = server_table(transaction, "pairing");
  FoundTable invitations = server_table(transaction, "invitation");
  std::optional<std::uint64_t> invitation_id = reference_id(cell(pairings.table, *pairing, "invitation"));
  if (!invitation_id) return std::unexpected(invite_refused());
  std::optional<Row> invitation = transaction.get_row(invitations.number, *invitation_id);
  // A redeemed token is not enough: the invitation itself must still be open, so one already
  // accepted or voided gives no access.
  if (!invitation ||
      enum_choice_of(invitations.table, invitation->values, "state") != std::optional<std::string_view>("open"))
    return std::unexpected(invite_refused());
  Value email = cell(invitations.table, *invitation, "email");
  std::optional<std::uint64_t> administration = reference_id(cell(invitations.table, *invitation, "administration"));
  std::optional<std::string_view> role = enum_choice_of(invitations.table, invitation->values, "role");
  if (!administration || !role) return std::unexpected(invite_refused());
  // Kept as a name of its own, because the role is looked up again below in another table's
  // column.
  std::string role_name(*role);

  FoundTable accounts = server_table(transaction, "account");
  // The address comes from the invitation and never from the request, so the holder of the token
  // cannot choose another account.
  std::vector<Row> existing = transaction.find_by_index(accounts.number, "email", {&email, 1});
  std::uint64_t account_id = 0;
  if (!existing.empty()) {
    const Row& account = existing.front();
    std::string address = network_key(peer);
    std::string email_key;
    if (const auto* text = email.get_if<Value::Checked>()) email_key = text->text;
    // An account that exists must prove its password; the token alone does not open it. The
    // attempt is paced by `limits->login`, under the network of the peer and the e-mail address,
    // and starts with no device.
    LoginAttempt attempt{address, email_key, std::nullopt, false};
    if (const boost::json::value* named = request.if_contains("device"); named != nullptr && named->is_string()) {
      // A device that the request proves by its secret is added to the attempt, with whether it
      // belongs to this account. An unknown secret is no error here and leaves the attempt without
      // a device.
      if (std::optional<Row> device = find_device_by_secret(transaction, named->get_string())) {
        FoundTable devices = server_table(transaction, "device");
        attempt.device = device->id;
        attempt.device_of_account = reference_id(cell(devices.table, *device, "account")) == account.id;
      }
    }
    {
      std::int64_t now = records->now();
      auto limits = records->limits.lock();
      // Tested before the password, so a refused attempt costs no hashing. The block frees the
      // lock on the limits before the slow check_password, so other requests need not wait for it.
      if (limits->login.refused(attempt, now)) return std::unexpected(make_error(429, "pace"));
    }
    const auto* stored = cell(accounts.table, account, "password").get_if<Value::Password>();
    // An account without a stored password is treated like a wrong password.
    if (stored == nullptr || !check_password(stored->phc, password)) {
      std::int64_t now = records->now();
      auto limits = records->limits.lock();
      // The failure is kept in the request records and not in the transaction, so it still counts
      // although this return leaves the transaction uncommitted. The time is read again because
      // the password check has taken a while.
      limits->login.add_failure(attempt, now);
      return std::unexpected(invite_refused());
    }
    account_id = account.id;
  } else {
    // The column check takes a JSON value, so the password is wrapped in one. It applies the rules
    // of account.password and yields the cell to store; the branch above only compares, so an
    // existing password does not go through those rules again.
    boost::json::value given(password);
    auto checked = server_column_check(state, transaction, "account", "password", &given);
    if (!checked) return std::unexpected(std::move(checked.error()));
    std::vector<std::pair<std::string_view, Value>> named;
    // `administrator` is not named here, unlike in enrol_first_account: an invitation gives access
    // to one administration, not the administrator's role on the server.
    named.emplace_back("email", email);
    named.emplace_back("password", std::move(*checked));
    account_id = add_row(transaction, accounts.number, row_from_named_values(accounts.table, std::move(named)));
  }

  FoundTable access = server_table(transaction, "access");
  Value key[2] = {Value::Reference{account_id}, Value::Reference{*administration}};
  // An account that already has access to the administration keeps its row and role unchanged: an
  // owner invited under another role stays owner. The invitation is still used up below.
  if (transaction.find_by_index(access.number, "account", key).empty()) {
    // The role crosses from invitation to access by name, since an Enum cell holds a position in
    // its own column's list and the two lists need not agree.
    std::optional<Value> role_value = enum_value_by_name(access.table, "role", role_name);
    if (!role_value) return std::unexpected(invite_refused());
    std::vector<std::pair<std::string_view, Value>> named;
    named.emplace_back("account", Value::Reference{account_id});
    named.emplace_back("administration", Value::Reference{*administration});
    named.emplace_back("role", std::move(*role_value));
    add_row(transaction, access.number, row_from_named_values(access.table, std::move(named)));
  }

  // The invitation is closed and the pairing spent in the transaction that adds the access, so one
  // code is accepted once at most, and a failed commit leaves both as they were.
  std::vector<Value> invitation_values = invitation->values;
  set_cell(invitations.table, invitation_values, "state", choice_value(invitations.table, "state", "accepted"));
  change_row(transaction, invitations.number, invitation->id, invitation->tx, std::move(invitation_values));
  spend_pairing(transaction, *pairing);

  // Takes over the transaction with all the changes above; none of them stands until this call has
  // committed it.
  return commit_device_session(state, request, std::move(transaction), account_id);
}

}  // namespace tarnivel
