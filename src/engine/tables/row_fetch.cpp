/*
 * Reads a table's rows by id, in batches or by scan, from a page write or a snapshot. A row is
 * found in its table's row tree under row_key(id) and decoded from a view of the stored bytes.
 * Whole rows go through decode_stored_row, chosen cells through stored_cells, which falls back on
 * the whole decode for rows stored with fewer columns. An id without a row is left out of a batch
 * and gives nullopt when asked for alone. The last functions take row ids out of index keys.
 */
#include "engine/tables/row_fetch.h"

#include "engine/tables/row_codec.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

// How many look-ups ahead a batch hints a row's key: enough for a leaf's first lines to
// come from memory while the rows before it are read and decoded.
constexpr std::size_t kHintAhead = 8;

// Hints the keys of the first rows of a batch; then, before each look-up, the key
// kHintAhead after it.
void hint_first(TreeReader& reader, std::span<const std::uint64_t> ids) {
  // For 20 ids this hints 0 to 7; hint_after then hints 8 before look-up 0 and 19 before look-up
  // 11. Each key is hinted once, and the last eight look-ups hint nothing.
  for (std::size_t i = 0; i < ids.size() && i < kHintAhead; ++i) reader.prefetch(row_key(ids[i]));
}
void hint_after(TreeReader& reader, std::span<const std::uint64_t> ids, std::size_t i) {
  if (i + kHintAhead < ids.size()) reader.prefetch(row_key(ids[i + kHintAhead]));
}

const Table& table_at(const std::vector<Table>& tables, std::uint32_t table) {
  if (table >= tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  return tables[table];
}

// The row is decoded from a view of its page: nothing is copied before the decode.
template <class View>
std::optional<Row> fetch_row_in(const View& view, const std::vector<Table>& tables, std::uint32_t table,
                                std::uint64_t id) {
  TreeReader reader(view, row_tree_name(table));
  std::string_view value;
  if (!reader.get(row_key(id), value)) return std::nullopt;
  return decode_stored_row(table_at(tables, table), id, value);
}

template <class View>
std::vector<Row> fetch_rows_in(const View& view, const std::vector<Table>& tables, std::uint32_t table,
                               std::span<const std::uint64_t> ids) {
  std::vector<Row> rows;
  if (ids.empty()) return rows;
  TreeReader reader(view, row_tree_name(table));
  const Table* t = nullptr;
  rows.reserve(ids.size());
  std::string_view value;
  hint_first(reader, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t id = ids[i];
    hint_after(reader, ids, i);
    // A missing id leaves no gap: the result can be shorter than `ids`, so rows[i] need not belong
    // to ids[i]. The order and repeats of `ids` are kept.
    if (!reader.get(row_key(id), value)) continue;
    if (!t) t = &table_at(tables, table);
    rows.push_back(decode_stored_row(*t, id, value));
  }
  return rows;
}

// The row's cells at `positions` into `cells`, as its whole decode gives them there.
void stored_cells(const Table& t, std::uint64_t id, std::string_view value, std::span<const std::size_t> positions,
                  std::span<Value> cells) {
  auto decoded = decode_row_cells(value, positions, cells);
  // The lines below dereference `decoded`, so they count on this call not returning.
  if (!decoded) panic_damaged_page_file("row " + std::to_string(id) + " of " + t.name);
  // A row stored before some of the asked columns were added takes their defaults,
  // which may depend on its kind: decoded whole, as get_rows decodes it.
  bool short_row = false;
  // A row of 3 cells in a table of 5 columns is short when position 3 or 4 is asked for. Position
  // 7 does not make it short: no column is there, and the cell stays as the caller set it.
  for (std::size_t p : positions) short_row = short_row || (p >= decoded->count && p < t.columns.size());
  if (short_row) {
    Row row = decode_stored_row(t, id, value);
    for (std::size_t k = 0; k < positions.size(); ++k)
      cells[k] = positions[k] < row.values.size() ? row.values[positions[k]] : Value{};
  }
}

}  // namespace

// Keeps pointers to `write` and `tables`, so both must outlive the finder. No reader is made until
// the first find, and later ones reuse it.
RowFinder::RowFinder(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table)
    : write_(&write), tables_(&tables), table_(table), tree_(row_tree_name(table)) {}

bool RowFinder::find(std::uint64_t id, std::string_view& value) {
  if (reader_) {
    reader_->note_read();
  } else {
    reader_.emplace(*write_, tree_);
  }
  return reader_->get(row_key(id), value);
}

bool RowFinder::exists(std::uint64_t id) {
  std::string_view value;
  return find(id, value);
}

std::optional<Row> RowFinder::row(std::uint64_t id) {
  std::string_view value;
  if (!find(id, value)) return std::nullopt;
  return decode_stored_row(table_at(*tables_, table_), id, value);
}

// nullopt means that there is no such row; a row with neither a cell nor a column at `position`
// gives an empty Value instead.
std::optional<Value> RowFinder::cell(std::uint64_t id, std::size_t position) {
  std::string_view value;
  if (!find(id, value)) return std::nullopt;
  Value cell;
  stored_cells(table_at(*tables_, table_), id, value, std::span<const std::size_t>(&position, 1),
               std::span<Value>(&cell, 1));
  return cell;
}

const Catalogue& catalogue_of(const PageWrite& write) {
  if (!write.catalogue) throw Stop("the page write holds a catalogue");
  return *write.catalogue;
}

std::optional<Row> fetch_row(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                             std::uint64_t id) {
  return fetch_row_in(write, tables, table, id);
}

std::optional<Row> fetch_row_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                         std::uint32_t table, std::uint64_t id) {
  return fetch_row_in(snapshot, tables, table, id);
}

std::vector<Row> fetch_rows(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                            std::span<const std::uint64_t> ids) {
  return fetch_rows_in(write, tables, table, ids);
}

std::vector<Row> fetch_rows_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                        std::uint32_t table, std::span<const std::uint64_t> ids) {
  return fetch_rows_in(snapshot, tables, table, ids);
}

RowsCells fetch_row_cells_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                      std::uint32_t table, std::span<const std::uint64_t> ids,
                                      std::span<const std::size_t> positions) {
  RowsCells out;
  out.width = positions.size();
  if (ids.empty()) return out;
  const Table& t = table_at(tables, table);
  TreeReader reader(snapshot, row_tree_name(table));
  out.ids.reserve(ids.size());
  out.cells.reserve(ids.size() * positions.size());
  std::string_view value;
  hint_first(reader, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t id = ids[i];
    hint_after(reader, ids, i);
    if (!reader.get(row_key(id), value)) continue;
    // Cells lie flat, `width` to a row: with width 3, those of out.ids[2] start at out.cells[6]. A
    // missing id adds to neither vector, which keeps them in step.
    const std::size_t first = out.cells.size();
    // The new cells start as empty Values, which stored_cells leaves in place for positions beyond
    // the table's columns.
    out.cells.resize(first + positions.size());
    stored_cells(t, id, value, positions, std::span<Value>(out.cells.data() + first, positions.size()));
    out.ids.push_back(id);
  }
  return out;
}

// The scan holds a pointer into `tables`, so that vector must stay alive and unmoved until the
// scan is done.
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

std::optional<std::uint64_t> next_row_cells(RowScan& scan, std::span<const std::size_t> positions,
                                            std::span<Value> cells) {
  std::string_view key, value;
  if (!scan.entries.next_view(key, value)) return std::nullopt;
  if (key.size() != 8) throw Stop("8");
  const std::uint64_t id = read_be64(key);
  for (Value& cell : cells) cell = Value{};  // a position beyond the table's columns stays Null
  stored_cells(*scan.table, id, value, positions, cells);
  return id;
}

// Starts where the scan stands, so rows already taken from it are not repeated.
std::vector<Row> collect_rows(RowScan& scan) {
  std::vector<Row> rows;
  while (auto row = next_row(scan)) rows.push_back(std::move(*row));
  return rows;
}

// Passing the last id of one batch as `after` gives the next; the bound is exclusive, so that row
// is not repeated. Fewer than kRowBatch rows mean the end was reached, while a full batch may
// still be followed by an empty one.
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

// Gives the count kept in the tree directory without reading a row; a table whose tree is not
// listed there gives 0.
std::uint64_t table_has_rows(const PageWrite& write, std::uint32_t table) {
  const TreeInfo* info = write.directory().find(row_tree_name(table));
  return info ? info->count : 0;
}

// In a 12-byte key the id is bytes 4 to 11; a key of exactly 8 bytes is all id.
std::uint64_t index_entry_id(std::string_view key) {
  if (key.size() < 8) throw Stop("an index key ends in a row id");
  return read_be64(key.substr(key.size() - 8));
}

std::vector<std::uint64_t> collect_index_ids(KeyRangeIter& entries) {
  std::vector<std::uint64_t> ids;
  std::string_view key, value;
  while (entries.next_view(key, value)) ids.push_back(index_entry_id(key));
  return ids;
}

std::optional<std::vector<std::uint64_t>> collect_index_ids(KeyRangeIter& entries, std::size_t most) {
  // A range of more is found by counting its entries, a leaf at a time, before any id is
  // taken.
  KeyRangeIter ahead = entries;
  // A result of 0 means that all the steps could be taken. With `most` 3, three entries pass the
  // first test but not the second and are collected; a fourth makes both 0 and gives nullopt. The
  // steps are taken on the copy, so `entries` still stands at its start for collect_index_ids.
  if (ahead.advance_by(most) == 0 && ahead.advance_by(1) == 0) return std::nullopt;
  return collect_index_ids(entries);
}

}  // namespace tarnivel
