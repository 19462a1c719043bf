#include "logic/common/row_positions.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/row_filters.h"

namespace tarnivel {

void fill_row_positions(WriteTransaction& transaction, std::string_view table_name, std::string_view parent_column) {
  auto table = table_having_columns(transaction.catalogue().tables, table_name, {"position", parent_column});
  if (!table) return;
  auto ids = unpositioned_touched_ids(transaction.touched_rows(), *table, transaction);
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    auto row = transaction.get_row(table->number, id);
    if (!row) continue;
    const auto* parent = cell(table->table, *row, parent_column).get_if<Value::Reference>();
    if (!parent) continue;
    std::optional<std::int64_t> highest;
    for (const Row& sibling : transaction.rows_of_table(table->number)) {
      if (!are_values_equal(cell(table->table, sibling, parent_column), Value::Reference{parent->id})) continue;
      auto position = position_of_row(table->table, sibling);
      if (position) highest = std::max(highest.value_or(*position), *position);
    }
    set_row_column(transaction, *table, id, "position", Value::Integer{highest ? *highest + 1 : 1});
  }
}

}  // namespace tarnivel
