/*
 * Sets or clears the employee of one access row in the server database. The request is checked
 * first, including a lookup of the relation in the administration's own engine; then a write
 * transaction on the server checks the caller, the row's administration and its tx, and commits
 * the changed row. The answer is built from the row read back after the commit.
 */
#include "server/accounts/access_links.h"

#include <boost/json.hpp>

#include <optional>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/commit_error.h"
#include "release/release_json.h"
#include "server/accounts/session_auth.h"
#include "server/state/server_row_json.h"
#include "server/state/server_state.h"
#include "types/stop.h"

namespace tarnivel {
namespace {

// Used for the write and for reading back. The context carries no caller, so the caller's right to
// the change rests on the explicit administrator checks in save_employee_access.
TransactionContext system_context() {
  TransactionContext context;
  context.account = 0;
  context.origin = Origin::System;
  return context;
}

boost::json::value client_row(const ServerTables& state, const std::vector<Table>& tables, std::uint32_t table,
                              const Row& row) {
  return server_row_for_client(state.release, tables, table, row);
}

std::string row_answer(boost::json::value row) {
  boost::json::object answer;
  answer["row"] = std::move(row);
  return compact_json(answer);
}

// The relation must be there and be of the kind "employee".
std::expected<void, ApiError> check_employee(const ServerTables& state, std::uint64_t administration_id,
                                             std::uint64_t employee) {
  std::shared_ptr<Engine> engine = read_administrations(state, administration_id);
  if (!engine) return std::unexpected(make_error(404, "missing"));
  ReadTransaction reader = begin_read(*engine, TransactionContext{});
  std::optional<FoundTable> relation = reader.table_by_name("relation");
  if (!relation) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> row = reader.read_row(relation->number, employee);
  if (!row)
    return std::unexpected(
        set_error_column(make_invalid_error_from("no row " + std::to_string(employee)), "employee"));
  std::optional<std::uint16_t> kind = row_kind(relation->table, row->values);
  std::optional<std::size_t> kind_column = kind_column_position(relation->table);
  // A kind is stored as a position in the kind column's list of choices and compared by its text,
  // so the order of the choices does not matter. With the choices "customer" and "employee", kind
  // 1 passes and kind 2 fails the range test (2 < 2) before the list is read. A row without a
  // kind, or a table without a kind column, counts as no employee.
  const bool is_employee = kind && kind_column && *kind < relation->table.columns[*kind_column].values.size() &&
                           relation->table.columns[*kind_column].values[*kind] == "employee";
  if (!is_employee) return std::unexpected(set_error_column(make_error(400, "kind"), "employee"));
  return {};
}

}  // namespace

std::expected<std::string, ApiError> save_employee_access(ServerTables& state, const SessionContext& caller,
                                                          std::uint64_t administration_id, std::uint64_t row_id,
                                                          std::uint64_t expect, const boost::json::object& set) {
  if (!caller.administrator) return std::unexpected(make_error(403, "role"));
  for (const auto& member : set)
    if (std::string_view(member.key().data(), member.key().size()) != "employee")
      return std::unexpected(
          set_error_column(make_error(400, "auto"), std::string_view(member.key().data(), member.key().size())));

  std::optional<std::uint64_t> employee;
  if (const boost::json::value* given = set.if_contains("employee"); given && !given->is_null()) {
    // Boost.JSON parses 7 as int64 and uses uint64 only for integers beyond int64's range, so both
    // forms are accepted. -1, 7.0 (a double) and "7" are refused.
    if (given->is_uint64())
      employee = given->get_uint64();
    else if (given->is_int64() && given->get_int64() >= 0)
      employee = static_cast<std::uint64_t>(given->get_int64());
    else
      return std::unexpected(set_error_column(make_invalid_error("an employee is a relation's id"), "employee"));
  }
  // Clearing the link names no relation, so the administration's engine is not consulted for it.
  if (employee)
    if (auto checked = check_employee(state, administration_id, *employee); !checked)
      return std::unexpected(std::move(checked.error()));

  WriteTransaction w = begin_write(*state.server, system_context());
  // The caller was authenticated before this transaction began; what the transaction itself holds
  // decides now.
  if (auto current = recheck_administrator(w, caller); !current) return std::unexpected(std::move(current.error()));
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue tables_catalogue = w.shared_catalogue();
  // Refers into the catalogue held above, so it stays valid after commit has consumed the
  // transaction, when a refusal is still mapped with these tables.
  const std::vector<Table>& tables = tables_catalogue->tables;
  std::optional<FoundTable> access = find_table(tables, "access");
  if (!access) throw Stop("the server's access");
  std::optional<Row> row = w.get_row(access->number, row_id);
  if (!row) return std::unexpected(make_error(404, "missing"));
  std::optional<std::size_t> administration_at = visible_column_position(access->table, "administration");
  // A stored row may hold fewer values than the table has columns, hence the size test. A missing
  // column or cell becomes an empty Value, which names no administration and ends in the 404
  // below.
  const Value administration_cell =
      administration_at && *administration_at < row->values.size() ? row->values[*administration_at] : Value{};
  if (!are_values_equal(administration_cell, Value::Reference{administration_id}))
    return std::unexpected(make_error(404, "missing"));
  // If the client loaded the row at tx 40 and another save has since made it 41, an expect of 40
  // is refused and the current row goes back with the refusal. This comes after the administration
  // test, so a conflict never shows a row of another administration.
  if (row->tx != expect)
    return std::unexpected(add_error_field(make_error(409, "conflict"), "row",
                                           client_row(state, tables, access->number, *row)));

  std::vector<Value> values = row->values;
  if (std::optional<std::size_t> at = visible_column_position(access->table, "employee")) {
    // Pads a short row before the cell is assigned: with 4 stored values, 6 columns and the
    // employee at position 5, the assignment would otherwise write past the end. The other cells
    // keep their stored values.
    values.resize(access->table.columns.size());
    values[*at] = employee ? Value(Value::Integer{static_cast<std::int64_t>(*employee)}) : Value{};
  }
  change_row(w, access->number, row_id, expect, std::move(values));
  auto committed = commit(std::move(w));
  if (!committed) return std::unexpected(map_commit_error(tables, committed.error()));

  // The write transaction is spent, so the row is read in a new one. The change is already
  // committed here: a 404 below means the row went away afterwards, not that nothing was written.
  ReadTransaction reader = begin_read(*state.server, system_context());
  std::optional<Row> written = reader.read_row(access->number, row_id);
  if (!written) return std::unexpected(make_error(404, "missing"));
  return row_answer(client_row(state, reader.catalogue().tables, access->number, *written));
}

}  // namespace tarnivel
