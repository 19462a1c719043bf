#include "logic/core/run_action.h"

#include <boost/json.hpp>

#include <iostream>

#include "engine/db/commit.h"
#include "engine/db/row_history.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/commit_error.h"
#include "logic/core/logic_state.h"
#include "logic/core/row_json.h"
#include "release/release_document.h"

namespace tarnivel {
namespace {

ApiError unknown_action(std::uint16_t status, std::string_view name) {
  return add_error_field(make_error(status, "unknown"), "action", boost::json::string(name));
}

ApiError committed_error() {
  ApiError error = make_error(500, "unknown");
  error.params()["why"] = kCommittedWhy;
  return error;
}

// Whether the row may run the action: its state among `from` (when any) and every
// `where` condition met.
bool state_allows(const ActionRule& rule, const Table& table, const std::vector<Value>& values,
                  const boost::json::value& state) {
  if (!rule.from.empty()) {
    if (!state.is_string()) return false;
    std::string_view text(state.get_string().data(), state.get_string().size());
    bool listed = false;
    for (const std::string& from : rule.from) listed = listed || from == text;
    if (!listed) return false;
  }
  return meets_where(table, values, rule.where);
}

}  // namespace

std::expected<boost::json::object, ApiError> run_action(const LogicState& server, Engine& database,
                                                       const TransactionContext& caller, std::string_view name,
                                                       std::optional<std::uint64_t> id,
                                                       const boost::json::object& arguments) {
  auto definition = server.release.actions.find(name);
  if (definition == server.release.actions.end()) return std::unexpected(unknown_action(400, name));
  const ActionRule& rule = definition->second;
  ActionHandler handler = find_action_handler(server.modules, name);
  if (!handler && !rule.to) return std::unexpected(unknown_action(501, name));
  if (!rights_allow(server.rights, caller.roles, name)) return std::unexpected(make_error(403, "role"));

  ReadTransaction before = begin_read(database, caller);
  const std::uint64_t start = before.tx();
  WriteTransaction write = begin_write(database, caller);
  const std::vector<Table> tables = write.catalogue().tables;

  std::optional<std::uint64_t> row;
  if (rule.table) {
    auto table = find_table(tables, *rule.table);
    if (!table) return std::unexpected(make_error(404, "missing"));
    if (!id) return std::unexpected(set_error_column(make_error(400, "required"), "id"));
    auto stored = write.get_row(table->number, *id);
    if (!stored) return std::unexpected(make_error(404, "missing"));
    if (!may_read_table(server.rights, caller.roles, table->table.name)) {
      return std::unexpected(make_error(404, "missing"));
    }
    boost::json::value state = state_value(table->table, stored->values, rule.column);
    if (!state_allows(rule, table->table, stored->values, state)) {
      return std::unexpected(add_error_field(make_error(409, "state"), "state", std::move(state)));
    }
    if (rule.to) {
      Value target = enum_value(table->table, rule.column, *rule.to);
      if (target.is_null()) return std::unexpected(make_error(404, "missing"));
      set_row_column(write, *table, *id, rule.column, std::move(target));
    }
    row = *id;
  }

  // A value typed for a row the action does not ask about would be dropped unseen, and a
  // row outside a parameter's condition would be booked on as if the client offered it.
  if (auto fits = check_row_arguments(write, server.release, name, arguments); !fits)
    return std::unexpected(std::move(fits.error()));

  boost::json::object added;
  if (handler) {
    ActionCall call{row, write, server, arguments, today_of(write), &added};
    if (auto done = handler(call); !done) return std::unexpected(std::move(done.error()));
  }

  auto committed = commit(std::move(write));
  if (!committed) {
    if (logged_transaction_of(committed.error()))
      std::cerr << "action " << name << ": " << engine_error_text(committed.error(), &tables) << "\n";
    return std::unexpected(map_commit_error(tables, committed.error()));
  }

  boost::json::object answer;
  answer["rows"].emplace_array();
  // The handler's fields follow the rows; added only once the rows are complete, since
  // a key added to the object may move the array.
  auto with_added = [&answer, &added]() {
    for (auto& [key, value] : added)
      if (key != "rows") answer[key] = std::move(value);
    return std::move(answer);
  };
  boost::json::array& changed = answer["rows"].as_array();
  ReadTransaction after = begin_read(database, caller);
  if (*committed <= start) return with_added();
  auto logged = read_transactions_since(after, start);
  if (!logged) {
    // The action is in the log whatever happens here: it must not be answered as failed
    // or missing.
    std::cerr << "action " << name << ": its changes cannot be read back: " << logged.error().message << "\n";
    return std::unexpected(committed_error());
  }
  const std::vector<Table>& now = after.catalogue().tables;
  for (const CommittedTransaction& transaction : *logged) {
    for (const RowChange& change : transaction.changes) {
      if (change.table >= now.size() || now[change.table].hidden) continue;
      if (!may_read_table(server.rights, caller.roles, now[change.table].name)) continue;
      boost::json::object entry;
      entry["table"] = now[change.table].name;
      entry["id"] = change.id;
      if (change.row) {
        Row shown{after.mask_restricted_columns(change.table, change.row->values), change.row->id, change.row->tx};
        // The answer may hold other callers' commits: an attachment of a row the caller
        // may not read is left out as a row of an unreadable table is.
        if (!may_see_attached_row(server.rights, caller.roles, now, change.table, shown.values)) continue;
        entry["row"] = row_to_json(now, change.table, shown);
      } else {
        entry["row"] = nullptr;
      }
      bool existed = change.table < before.catalogue().tables.size() && before.get_row(change.table, change.id);
      entry["made"] = !existed;
      changed.push_back(std::move(entry));
    }
  }
  return with_added();
}

}  // namespace tarnivel
