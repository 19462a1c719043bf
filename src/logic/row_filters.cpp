/*
 * Both functions probe the caller's reader one id at a time and keep no state between calls.
 */
#include "logic/row_filters.h"

namespace tarnivel {

std::vector<std::uint64_t> touched_ids_of_table(const std::vector<TableRowId>& touched, std::uint32_t table,
                                                const RowReader& source) {
  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : touched) {
    // Testing the table first spares reads for other tables' pairs; a pair listed twice yields its
    // id twice.
    if (pair.table == table && source.get_row(table, pair.id)) ids.push_back(pair.id);
  }
  return ids;
}

std::optional<Row> first_existing_row(const std::vector<std::uint64_t>& ids, std::uint32_t table,
                                      const RowReader& source) {
  for (std::uint64_t id : ids) {
    if (auto row = source.get_row(table, id)) return row;
  }
  // An empty list ends here too.
  return std::nullopt;
}

}  // namespace tarnivel
