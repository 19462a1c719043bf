/*
 * Erases a row depth first, after the rows that belong to it. The walk follows the live references
 * to the row, then searches the tombstones for deleted dependants, and erases the row itself at
 * the end. One set of walked rows and one list of erased rows pass through the whole recursion, so
 * a row reached again is left alone and the list keeps the order of erasure.
 */
#include "logic/common/erase_walk.h"

#include <set>

#include "engine/db/erasure.h"
#include "logic/core/accessors.h"

namespace tarnivel {

namespace {

// Whether a column of the table with the parent flag refers to tables of that name.
bool has_parent_column_to(const Table& table, std::string_view target) {
  for (const Column& column : table.columns)
    if (column.parent && column.ty.kind == ColumnType::Kind::Reference && column.ty.param == target) return true;
  return false;
}

// Table and id must both match, since rows of different tables can have the same id.
bool is_attachment_of(const Table& table, const Row& row, std::uint32_t target_table, std::uint64_t target_id) {
  if (table.name != "attachment" || !visible_column_position(table, "attached_to")) return false;
  return cell(table, row, "attached_to") == Value(Value::AnyReference{target_table, target_id});
}

void walk(WriteTransaction& transaction, TableRowId row, std::set<TableRowId>& walked,
          std::vector<TableRowId>& erased) {
  // The row is marked before its dependants are visited, which ends cycles: if A and B are each
  // other's parent, the walk goes from A to B, meets A again and returns, then erases B and after
  // it A.
  if (!walked.insert(row).second) return;
  // The catalogue is shared and outlives the walk; erasures do not change it.
  SharedCatalogue catalogue = transaction.shared_catalogue();
  const std::vector<Table>& tables = catalogue->tables;
  if (row.table >= tables.size()) {
    erase_row(transaction, row.table, row.id);  // refused as not there
    return;
  }
  const std::string& name = tables[row.table].name;

  for (const TableRowId& referrer : transaction.references_to(row.table, row.id)) {
    std::optional<Row> found = transaction.get_row(referrer.table, referrer.id);
    if (!found || referrer.table >= tables.size()) continue;
    // The parent test comes first, so an attachment row that also has the row as its parent is
    // walked with its own dependants. One that is merely attached is erased directly, without a
    // walk of its own.
    if (refers_as_parent(tables, referrer.table, found->values, name, row.id)) {
      walk(transaction, referrer, walked, erased);
    } else if (is_attachment_of(tables[referrer.table], *found, row.table, row.id)) {
      if (walked.insert(referrer).second) {
        erase_row(transaction, referrer.table, referrer.id);
        erased.push_back(referrer);
      }
    }
  }

  // Deleted rows are found by scanning tombstones, table by table; tables without a fitting parent
  // column are passed over before their tombstones are read. A tombstone that holds no row has no
  // values to compare and is skipped.
  for (std::uint32_t t = 0; t < tables.size(); ++t) {
    if (!has_parent_column_to(tables[t], name)) continue;
    for (const WriteTransaction::Tombstone& tombstone : transaction.tombstones_of_table(t))
      if (tombstone.row && refers_as_parent(tables, t, tombstone.row->values, name, row.id))
        walk(transaction, TableRowId{t, tombstone.id}, walked, erased);
  }

  erase_row(transaction, row.table, row.id);
  erased.push_back(row);
}

}  // namespace

bool refers_as_parent(const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& cells,
                      std::string_view target_table, std::uint64_t target_id) {
  if (table >= tables.size()) return false;
  const std::vector<Column>& columns = tables[table].columns;
  // The loop stops at the shorter of the two lists, so a row with fewer cells than the table has
  // columns is not read past its end.
  for (std::size_t at = 0; at < columns.size() && at < cells.size(); ++at) {
    const Column& column = columns[at];
    if (!column.parent || column.ty.kind != ColumnType::Kind::Reference || column.ty.param != target_table) continue;
    if (cells[at] == Value(Value::Reference{target_id})) return true;
  }
  return false;
}

std::vector<TableRowId> erase_with_dependants(WriteTransaction& transaction, std::uint32_t table, std::uint64_t id) {
  std::set<TableRowId> walked;
  std::vector<TableRowId> erased;
  walk(transaction, TableRowId{table, id}, walked, erased);
  return erased;
}

}  // namespace tarnivel
