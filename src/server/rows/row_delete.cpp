/*
 * Deletes a row together with the rows that hang from it through parent columns, as one write
 * transaction. delete_row has prepare_delete check the caller's rights and the row's version and
 * gather the removals, then commits the transaction it gets back. The descent over references is
 * recursive and shares one set of visited rows, so loops end. When the version differs, nothing is
 * removed and the answer is a conflict built after the transaction has ended.
 */
#include "server/rows/row_delete.h"

#include <boost/json.hpp>

#include <set>
#include <utility>

#include "engine/db/transactions.h"
#include "server/rows/row_write_routes.h"
#include "server/rows/rows_server.h"

namespace tarnivel {
namespace {

// Whether the row of table `source` points at (table, id) through a parent column: the
// first parent Reference column to a table of that name whose cell holds the id.
bool is_child_of(const Table& source, const Row& row, const std::string& table_name, std::uint64_t id) {
  for (std::size_t c = 0; c < source.columns.size(); ++c) {
    const Column& column = source.columns[c];
    if (!column.parent || column.ty.kind != ColumnType::Kind::Reference || column.ty.param != table_name) continue;
    // A row can hold fewer cells than its table has columns; a missing cell points nowhere.
    if (c >= row.values.size()) continue;
    if (are_values_equal(row.values[c], Value(Value::Reference{id}))) return true;
  }
  return false;
}

// Removes children before their parent: with C under B under A, a call for A reaches C first and
// removes C, B, A. The client's expected version applies to the top row; a child is removed at the
// version just read in this same transaction.
void remove_with_children(WriteTransaction& write, std::uint32_t table, std::uint64_t id, std::uint64_t expect,
                          std::set<TableRowId>& on_the_way) {
  // Marked before descending and not unmarked after, so parent columns that loop (A under B under
  // A) end, and a row reached along two paths is removed once.
  on_the_way.insert({table, id});
  const std::vector<Table>& tables = write.catalogue().tables;
  if (table < tables.size()) {
    const std::string name = tables[table].name;
    for (const TableRowId& referrer : write.references_to(table, id)) {
      if (on_the_way.contains(referrer) || referrer.table >= tables.size()) continue;
      auto row = write.get_row(referrer.table, referrer.id);
      if (!row) continue;
      // A row that refers to this one through another kind of column is left in place.
      if (is_child_of(write.catalogue().tables[referrer.table], *row, name, id)) {
        remove_with_children(write, referrer.table, referrer.id, row->tx, on_the_way);
      }
    }
  }
  remove_row(write, table, id, expect);
}

}  // namespace

std::optional<std::string> read_reason_member(const boost::json::object& body) {
  const auto* reason = body.if_contains("reason");
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return std::string(reason->get_string());
}

void remove_row_with_children(WriteTransaction& write, std::uint32_t table, std::uint64_t id, std::uint64_t expect) {
  std::set<TableRowId> on_the_way;
  remove_with_children(write, table, id, expect, on_the_way);
}

std::expected<PreparedWrite, ApiError> prepare_delete(const RowsServer& server, Engine& administration,
                                                      const TransactionContext& caller, std::string_view table,
                                                      std::uint64_t id, std::uint64_t expect,
                                                      std::optional<std::string> reason) {
  // The reason goes into a copy, leaving the caller's own context as it was.
  TransactionContext context = caller;
  context.reason = std::move(reason);
  std::uint32_t number = 0;
  Row winner;
  SharedCatalogue catalogue;
  {
    WriteTransaction write = begin_write(administration, std::move(context));
    auto found = find_writable_table(server, write, caller.roles, table, false);
    if (!found) return std::unexpected(std::move(found.error()));
    number = *found;
    auto stored = write.get_row(number, id);
    if (!stored) return std::unexpected(make_error(404, "missing"));
    // Comes before the version check, because a conflict answer carries the row and must not show
    // it to a caller who may not see it.
    if (auto refused = refuse_attached_row_write(server, write, caller.roles, number, &stored->values, nullptr);
        !refused)
      return std::unexpected(std::move(refused.error()));
    // With the stored version at 7, an expect of 7 deletes, while 5 falls through to the conflict
    // and hands on version 7.
    if (stored->tx == expect) {
      remove_row_with_children(write, number, id, expect);
      return PreparedWrite{std::move(write), number};
    }
    winner = std::move(*stored);
    // Kept beyond the transaction, since conflict_error looks up the table's columns in it.
    catalogue = write.shared_catalogue();
  }
  // The write transaction is dropped before the answer waits for the row's version.
  return std::unexpected(conflict_error(administration, caller, catalogue, number, std::move(winner)));
}

std::expected<void, ApiError> delete_row(const RowsServer& server, Engine& administration,
                                         const TransactionContext& caller, std::string_view table, std::uint64_t id,
                                         std::uint64_t expect, std::optional<std::string> reason) {
  auto prepared = prepare_delete(server, administration, caller, table, id, expect, std::move(reason));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto committed = commit_or_error(std::move(prepared->write));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return {};
}

}  // namespace tarnivel
