/*
 * Turns a redeemed enrolment token into an administrator's account with a session. enrol_route
 * only parses the body and picks out the token; enrol_first_account does the rest in one write
 * transaction. There it redeems the token, checks the columns, adds the account, spends the
 * pairing and gives out the owner roles, then hands the open transaction to commit_device_session,
 * which finishes it.
 */
#include "server/accounts/enrol_route.h"

#include <boost/json.hpp>

#include <set>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/state/account_rows.h"
#include "server/accounts/pairing_route.h"
#include "server/state/rows_json.h"
#include "server/state/server_cells.h"
#include "server/accounts/login.h"
#include "server/state/server_column_check.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel {

std::expected<boost::json::object, ApiError> enrol_route(const ServerTables& state, std::string_view peer,
                                                         std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* request = parsed->if_object();
  if (request == nullptr) return std::unexpected(make_invalid_error("a JSON object"));
  const boost::json::value* token = request->if_contains("token");
  // This is the same answer as for a token that redeems nothing, so the caller cannot tell the two
  // apart.
  if (token == nullptr || !token->is_string()) return std::unexpected(make_error(403, "enrol"));
  return enrol_first_account(state, peer, token->get_string(), *request);
}

std::expected<boost::json::object, ApiError> enrol_first_account(const ServerTables& state, std::string_view peer,
                                                                 std::string_view token,
                                                                 const boost::json::object& request) {
  // The password is hashed within the write: its turn is taken before it.
  auto turn = password_turn(peer);
  if (!turn) return std::unexpected(std::move(turn.error()));
  WriteTransaction transaction = begin_write(*state.server, request_context(0));
  // The token is redeemed before the columns are checked, so a request without a valid one gets no
  // password hashed.
  std::optional<Row> pairing = redeem_pairing_token(state, transaction, token, "enrol");
  if (!pairing) return std::unexpected(make_error(403, "enrol"));

  auto email = server_column_check(state, transaction, "account", "email", request.if_contains("email"));
  if (!email) return std::unexpected(std::move(email.error()));
  auto password = server_column_check(state, transaction, "account", "password", request.if_contains("password"));
  if (!password) return std::unexpected(std::move(password.error()));

  FoundTable account = server_table(transaction, "account");
  std::vector<std::pair<std::string_view, Value>> named;
  named.emplace_back("email", std::move(*email));
  named.emplace_back("password", std::move(*password));
  named.emplace_back("administrator", Value::Boolean{true});
  std::uint64_t account_id = add_row(transaction, account.number, row_from_named_values(account.table, std::move(named)));

  // Spent in the transaction that adds the account, so one pairing cannot yield two accounts.
  spend_pairing(transaction, *pairing);

  FoundTable access = server_table(transaction, "access");
  Value owner = choice_value(access.table, "role", "owner");
  // The first pass collects the administrations that have an owner, and the second gives the new
  // account the rest. With administrations 1, 2 and 3 and an owner only on 2, it becomes owner of
  // 1 and 3. Access rows with another role do not count as ownership, and existing owners keep
  // theirs.
  std::set<std::uint64_t> owned;
  for (const Row& row : transaction.rows_of_table(access.number))
    if (are_values_equal(cell(access.table, row, "role"), owner))
      if (std::optional<std::uint64_t> id = reference_id(cell(access.table, row, "administration"))) owned.insert(*id);
  FoundTable administration = server_table(transaction, "administration");
  for (const Row& row : transaction.rows_of_table(administration.number)) {
    if (owned.contains(row.id)) continue;
    std::vector<std::pair<std::string_view, Value>> values;
    values.emplace_back("account", Value::Reference{account_id});
    values.emplace_back("administration", Value::Reference{row.id});
    values.emplace_back("role", owner);
    add_row(transaction, access.number, row_from_named_values(access.table, std::move(values)));
  }

  // The transaction is moved away here and nothing may use it afterwards. A refusal that arises
  // only at the commit, such as an e-mail address in use, comes back through this call.
  return commit_device_session(state, request, std::move(transaction), account_id);
}

}  // namespace tarnivel
