/*
 * Erases a dossier together with the rows that hang below it, unless its retention date still
 * holds. The action checks the row and the date first, then starts a depth-first walk that erases
 * children before their parent. One set of visited rows is shared by the whole walk, so a row
 * reached along several paths is handled once.
 */
#include "logic/dossier_destruction.h"

#include <boost/json.hpp>

#include <set>
#include <string_view>
#include <vector>

#include "engine/erasure.h"
#include "engine/transactions.h"
#include "logic/accessors.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// ---- Erasing a row with what belongs to it ----
//
// The server's erasure walk (rows that refer to the row through a parent column,
// recursively and deleted ones included, and the attachments of every erased row, then
// the row) lives above this layer; the same walk is made here over the engine's
// erase_row until the walk is moved within reach of the business modules.

bool refers_as_parent(const Table& table, const std::vector<Value>& cells, std::string_view target_table,
                      std::uint64_t target_id) {
  for (std::size_t at = 0; at < table.columns.size() && at < cells.size(); ++at) {
    const Column& column = table.columns[at];
    // A plain reference does not count: only a column marked as parent makes the row part of the
    // target.
    if (!column.parent || column.ty.kind != ColumnType::Kind::Reference || column.ty.param != target_table) continue;
    if (cells[at] == Value(Value::Reference{target_id})) return true;
  }
  return false;
}

// Lets the walk pass over the tombstones of tables whose rows could never satisfy
// refers_as_parent.
bool has_parent_column_to(const Table& table, std::string_view target) {
  for (const Column& column : table.columns)
    if (column.parent && column.ty.kind == ColumnType::Kind::Reference && column.ty.param == target) return true;
  return false;
}

bool is_attachment_of(const Table& table, const Row& row, std::uint32_t target_table, std::uint64_t target_id) {
  if (table.name != "attachment" || !has_column(table, "attached_to")) return false;
  // Table number and row id must both match, since the same id can occur in another table.
  return cell(table, row, "attached_to") == Value(Value::AnyReference{target_table, target_id});
}

void erase_walk(WriteTransaction& transaction, TableRowId row, std::set<TableRowId>& walked) {
  // The row is marked before the descent, so parent references that form a cycle end here instead
  // of recursing forever.
  if (!walked.insert(row).second) return;
  SharedCatalogue catalogue = transaction.shared_catalogue();
  const std::vector<Table>& tables = catalogue->tables;
  // Without a table definition there is no name or column to match children against, so just the
  // row itself goes.
  if (row.table >= tables.size()) {
    erase_row(transaction, row.table, row.id);
    return;
  }
  const std::string& name = tables[row.table].name;
  for (const TableRowId& referrer : transaction.references_to(row.table, row.id)) {
    if (referrer.table >= tables.size()) continue;
    std::optional<Row> found = transaction.get_row(referrer.table, referrer.id);
    if (!found) continue;
    // A child by parent column is walked with its own children; an attachment that matches only
    // through `attached_to` is erased directly, without a descent.
    if (refers_as_parent(tables[referrer.table], found->values, name, row.id)) {
      erase_walk(transaction, referrer, walked);
    } else if (is_attachment_of(tables[referrer.table], *found, row.table, row.id) &&
               walked.insert(referrer).second) {
      erase_row(transaction, referrer.table, referrer.id);
    }
  }
  // Children deleted earlier are sought here among the tombstones, table by table. A tombstone
  // that holds no row has no cells to compare and is passed over.
  for (std::uint32_t t = 0; t < tables.size(); ++t) {
    if (!has_parent_column_to(tables[t], name)) continue;
    for (const WriteTransaction::Tombstone& tombstone : transaction.tombstones_of_table(t))
      if (tombstone.row && refers_as_parent(tables[t], tombstone.row->values, name, row.id))
        erase_walk(transaction, TableRowId{t, tombstone.id}, walked);
  }
  erase_row(transaction, row.table, row.id);
}

}  // namespace

std::expected<void, ApiError> destroy_dossier(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto dossiers = transaction.table_by_name("dossier");
  if (!dossiers) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> dossier = transaction.get_row(dossiers->number, *call.row);
  if (!dossier) return std::unexpected(make_error(404, "missing"));

  const boost::json::value* request = call.arguments.if_contains("request");
  // Only a JSON true counts as a request; an absent argument or another type, such as 1 or "true",
  // leaves the retention in force.
  const bool requested = request != nullptr && request->is_bool() && request->get_bool();
  const auto* until = cell(dossiers->table, *dossier, "retention_until").get_if<Value::Date>();
  // The last day of retention is included: with `until` at day 100 the action is refused on day
  // 100 and goes through on day 101. A dossier without a date is not held back.
  if (until != nullptr && until->day >= call.today && !requested) {
    ApiError refused = make_error(409, "retention");
    refused.params()["until"] = format_date(until->day);
    return std::unexpected(std::move(refused));
  }
  std::set<TableRowId> walked;
  erase_walk(transaction, TableRowId{dossiers->number, dossier->id}, walked);
  return {};
}

}  // namespace tarnivel
