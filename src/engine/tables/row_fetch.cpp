#include "engine/tables/row_fetch.h"

#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

const Table& table_at(const std::vector<Table>& tables, std::uint32_t table) {
  if (table >= tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  return tables[table];
}

std::optional<Row> decode_found(const std::vector<Table>& tables, std::uint32_t table, std::uint64_t id,
                                const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return decode_stored_row(table_at(tables, table), id, *value);
}

}  // namespace

const Catalogue& catalogue_of(const PageWrite& write) {
  if (!write.catalogue) throw Stop("the page write holds a catalogue");
  return *write.catalogue;
}

std::optional<Row> fetch_row(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                             std::uint64_t id) {
  return decode_found(tables, table, id, get_in_write(write, row_tree_name(table), row_key(id)));
}

std::optional<Row> fetch_row_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                         std::uint32_t table, std::uint64_t id) {
  return decode_found(tables, table, id, get_in_snapshot(snapshot, row_tree_name(table), row_key(id)));
}

RowScan scan_rows(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table) {
  const Table& t = table_at(tables, table);
  return RowScan{scan_range(write, row_tree_name(table), Bound::unbounded(), Bound::unbounded()), &t};
}

RowScan scan_rows_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables, std::uint32_t table) {
  const Table& t = table_at(tables, table);
  return RowScan{scan_range_at_snapshot(snapshot, row_tree_name(table), Bound::unbounded(), Bound::unbounded()), &t};
}

std::optional<Row> next_row(RowScan& scan) {
  std::string_view key, value;
  if (!scan.entries.next_view(key, value)) return std::nullopt;
  if (key.size() != 8) throw Stop("8");
  return decode_stored_row(*scan.table, read_be64(key), value);
}

std::vector<Row> collect_rows(RowScan& scan) {
  std::vector<Row> rows;
  while (auto row = next_row(scan)) rows.push_back(std::move(*row));
  return rows;
}

std::vector<Row> read_rows_from(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                                std::uint64_t after) {
  const Table& t = table_at(tables, table);
  RowScan scan{scan_range(write, row_tree_name(table), Bound::excluded(row_key(after)), Bound::unbounded()), &t};
  std::vector<Row> rows;
  while (rows.size() < kRowBatch) {
    auto row = next_row(scan);
    if (!row) break;
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::uint64_t table_has_rows(const PageWrite& write, std::uint32_t table) {
  const TreeInfo* info = write.directory().find(row_tree_name(table));
  return info ? info->count : 0;
}

std::vector<std::uint64_t> collect_index_ids(KeyRangeIter& entries) {
  std::vector<std::uint64_t> ids;
  std::string_view key, value;
  while (entries.next_view(key, value)) {
    if (key.size() < 8) throw Stop("an index key ends in a row id");
    ids.push_back(read_be64(key.substr(key.size() - 8)));
  }
  return ids;
}

}  // namespace tarnivel
