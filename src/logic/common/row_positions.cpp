/*
 * Numbers new child rows after their siblings. fill_row_positions collects the touched rows
 * without a position, then for each one looks up the highest position under its parent, by index
 * or by scan, and writes the next. The lookup goes through the same transaction as the write,
 * which is how one new row counts for the next.
 */
#include "logic/common/row_positions.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/row_filters.h"
#include "types/index_key.h"

namespace tarnivel {

namespace {

// The position of the table's first Ordered index on (parent column, position, ...).
std::optional<std::uint16_t> positions_index_of(const Table& table, std::string_view parent_column) {
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const Index& index = table.indexes[i];
    // The size is tested before the columns are indexed. Columns after the second do no harm, as
    // entries are still ordered by parent and then position.
    if (std::holds_alternative<IndexKind::Ordered>(index.kind.v) && index.columns.size() >= 2 &&
        index.columns[0] == parent_column && index.columns[1] == "position")
      return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

// The highest Integer position among the parent's rows. Through the index on (parent,
// position) that is the parent's last entry (a Null position sorts first); without one
// the table is scanned.
std::optional<std::int64_t> highest_sibling_position(const WriteTransaction& transaction, const FoundTable& table,
                                                     std::optional<std::uint16_t> index,
                                                     std::string_view parent_column, std::uint64_t parent) {
  if (index) {
    std::string prefix;
    append_index_key(Value::Reference{parent}, prefix);
    auto last = transaction.last_index_entry(table.number, *index, prefix);
    if (!last) return std::nullopt;
    // The row being numbered may have an entry here too, but its Null sorts before numbered
    // siblings. If the last entry is itself Null, no sibling has a position and the result is
    // none.
    auto row = transaction.get_row(table.number, last->id);
    return row ? position_of_row(table.table, *row) : std::nullopt;
  }
  std::optional<std::int64_t> highest;
  for (const Row& sibling : transaction.rows_of_table(table.number)) {
    if (!are_values_equal(cell(table.table, sibling, parent_column), Value::Reference{parent})) continue;
    auto position = position_of_row(table.table, sibling);
    // The first position found seeds the maximum, so negative ones count: a lone -3 gives -3, not
    // 0.
    if (position) highest = std::max(highest.value_or(*position), *position);
  }
  return highest;
}

}  // namespace

void fill_row_positions(WriteTransaction& transaction, std::string_view table_name, std::string_view parent_column) {
  auto table = table_having_columns(transaction.catalogue().tables, table_name, {"position", parent_column});
  if (!table) return;
  auto ids = unpositioned_touched_ids(transaction.touched_rows(), *table, transaction);
  // Touched order need not be id order; sorting gives the lower id the lower position.
  std::sort(ids.begin(), ids.end());
  const std::optional<std::uint16_t> index = positions_index_of(table->table, parent_column);
  for (std::uint64_t id : ids) {
    auto row = transaction.get_row(table->number, id);
    if (!row) continue;
    const auto* parent = cell(table->table, *row, parent_column).get_if<Value::Reference>();
    if (!parent) continue;
    // Looked up afresh for each row: with a highest position of 4, new rows 9 and 12 get 5 and 6.
    // Gaps stay open, so 1, 2, 5 is followed by 6.
    std::optional<std::int64_t> highest = highest_sibling_position(transaction, *table, index, parent_column, parent->id);
    set_row_column(transaction, *table, id, "position", Value::Integer{highest ? *highest + 1 : 1});
  }
}

}  // namespace tarnivel
