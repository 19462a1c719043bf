/*
 * Carries one row version into the page trees and keeps what is derived from it in step.
 * write_row_to_pages reads the stored version and hands it to write_row_over, which computes from
 * it the index and reference entries to delete or compare. The file links are put separately by
 * record_row_files, from a transaction's operations. All writes go through one PageWrite, and
 * table definitions come from the catalogue it holds, so a write without a catalogue stops.
 */
#include "engine/tables/row_versions.h"

#include <algorithm>
#include <cstring>

#include "engine/tables/index_entries.h"
#include "engine/tables/row_codec.h"
#include "engine/tables/row_fetch.h"
#include "types/hex.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

// The table number is the position in the catalogue's list, so one at or past the end stops here
// instead of indexing out of range. The result points into the catalogue, which callers keep alive
// through their SharedCatalogue.
const Table& table_of(const Catalogue& catalogue, std::uint32_t table) {
  if (table >= catalogue.tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  return catalogue.tables[table];
}

// Whether the two versions hold the same cells in every reference column (a cell past
// either version's end compares as missing), so that their "refs" entries are the same.
bool same_references(const std::vector<Column>& columns, const std::vector<Value>& before,
                     const std::vector<Value>& after) {
  for (std::size_t p = 0; p < columns.size(); ++p) {
    const ColumnType::Kind kind = columns[p].ty.kind;
    if (kind != ColumnType::Kind::Reference && kind != ColumnType::Kind::AnyReference) continue;
    const bool in_before = p < before.size(), in_after = p < after.size();
    // A cell that is present but Null still differs from one past the end, so this may answer
    // false though neither refers to anything. That costs only time: the key comparison in
    // write_changed_references then finds nothing to write for it.
    if (in_before != in_after) return false;
    if (in_before && !(before[p] == after[p])) return false;
  }
  return true;
}

// Deletes the "refs" entries only the old version has and puts those only the new one has.
void write_changed_references(PageWrite& write, const std::vector<Table>& tables, const Table& t, std::uint32_t table,
                              std::uint64_t id, const std::vector<Value>& old_values,
                              const std::vector<Value>& new_values) {
  std::vector<std::string> before, after;
  for (const auto& [target_table, target_id] : row_references(tables, t.columns, old_values))
    before.push_back(refs_key(target_table, target_id, table, id));
  for (const auto& [target_table, target_id] : row_references(tables, t.columns, new_values))
    after.push_back(refs_key(target_table, target_id, table, id));
  // Both lists are sorted for the binary searches below. With old references to rows 4 and 6 and
  // new ones to 6 and 9, the entry for 4 is deleted, 9 is put and 6 is left alone. Two columns
  // naming the same row give one key twice; when just one of them changes, the key is still in the
  // new list and the entry stays.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  for (const std::string& key : before)
    if (!std::binary_search(after.begin(), after.end(), key)) delete_in_write(write, kRefsTree, key);
  for (const std::string& key : after)
    if (!std::binary_search(before.begin(), before.end(), key)) put_in_write(write, kRefsTree, key, {});
}

}  // namespace

std::optional<Row> write_row_to_pages(PageWrite& write, std::uint32_t table, std::uint64_t id,
                                      std::optional<Row> new_row, std::uint64_t tx, RowMarks marks) {
  SharedCatalogue catalogue = write.catalogue;
  if (!catalogue) throw Stop("the page write holds a catalogue");
  // Called for its bounds check alone: fetch_row stops on a bad table number only once it has
  // found a stored value.
  table_of(*catalogue, table);
  std::optional<Row> old = fetch_row(write, catalogue->tables, table, id);
  // The caller's id wins over the one in the row, which also satisfies the id check in
  // write_row_over.
  if (new_row) new_row->id = id;
  write_row_over(write, table, id, old, new_row ? &*new_row : nullptr, tx, marks);
  return old;
}

void write_row_over(PageWrite& write, std::uint32_t table, std::uint64_t id, const std::optional<Row>& old,
                    const Row* new_row, std::uint64_t tx, RowMarks marks, std::optional<std::uint64_t> known_next,
                    std::string* stored_bytes) {
  // Hold the catalogue: the page write's reference may be replaced by nothing here, but
  // the definitions must stay put while we use them.
  SharedCatalogue catalogue = write.catalogue;
  if (!catalogue) throw Stop("the page write holds a catalogue");
  const Table& t = table_of(*catalogue, table);
  if (!old && !new_row) return;
  if (new_row && new_row->id != id) throw Stop("a row version carries its own id");

  std::string rows = row_tree_name(table);
  // The keys to delete are computed from the old values, so `old` must be exactly what is stored,
  // or stale index and reference entries would remain. The "next" entry is not lowered by a
  // delete.
  if (!new_row) {
    for (std::size_t i = 0; i < t.indexes.size(); ++i)
      update_index_entries(write, table, static_cast<std::uint16_t>(i), *old, false);
    for (const auto& [target_table, target_id] : row_references(catalogue->tables, t.columns, old->values))
      delete_in_write(write, kRefsTree, refs_key(target_table, target_id, table, id));
    delete_in_write(write, rows, row_key(id));
    put_in_write(write, kTombsTree, table_row_key(table, id), le64_bytes(tx));
    return;
  }

  const Row& stored = *new_row;
  // The version's own tx is encoded here; the parameter `tx` is used only for a tombstone.
  std::string bytes = encode_stored_row(stored.tx, stored.values);
  put_in_write(write, rows, row_key(id), bytes);
  // Moved out only after the put, which still needs the bytes.
  if (stored_bytes) *stored_bytes = std::move(bytes);
  if (old) {
    // A changed row: only the index entries and references that differ are written.
    for (std::size_t i = 0; i < t.indexes.size(); ++i)
      replace_index_entries(write, table, static_cast<std::uint16_t>(i), *old, stored);
    if (!same_references(t.columns, old->values, stored.values))
      write_changed_references(write, catalogue->tables, t, table, id, old->values, stored.values);
  } else {
    for (std::size_t i = 0; i < t.indexes.size(); ++i)
      update_index_entries(write, table, static_cast<std::uint16_t>(i), stored, true);
    for (const auto& [target_table, target_id] : row_references(catalogue->tables, t.columns, stored.values))
      put_in_write(write, kRefsTree, refs_key(target_table, target_id, table, id), {});
  }
  // Read before the entry is raised, because the mark clean-up below needs the value from before
  // this write. The entry only grows: with next at 5, storing id 7 raises it to 8, while storing
  // id 3 leaves it at 5.
  const std::uint64_t next = known_next ? *known_next : next_row_id(write, table);
  if (next < id + 1) put_in_write(write, kNextTree, table_key(table), le64_bytes(id + 1));
  // Tombstones and erasure marks are only ever made for ids below "next": a row new at
  // or past it has neither, and the two look-ups would find nothing.
  if (marks == RowMarks::Clear && (old || id < next)) {
    // With next at 5, a new row 5 skips these deletes, while row 3, deleted earlier and now stored
    // again, comes here and loses its tombstone.
    delete_in_write(write, kTombsTree, table_row_key(table, id));
    delete_in_write(write, kErasedTree, table_row_key(table, id));
  }
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> row_references(const std::vector<Table>& tables,
                                                                     const std::vector<Column>& columns,
                                                                     const std::vector<Value>& values) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  std::size_t n = std::min(values.size(), columns.size());
  for (std::size_t p = 0; p < n; ++p) {
    const ColumnType& ty = columns[p].ty;
    if (ty.kind == ColumnType::Kind::Reference) {
      // The cell's own type is tested as well as the column's, so a Null cell yields no reference.
      const auto* ref = values[p].get_if<Value::Reference>();
      if (!ref) continue;
      // The cell holds only an id; the table comes from the column type's parameter. A name that
      // table_position does not find is passed over without an error.
      if (auto t = table_position(tables, ty.param)) out.emplace_back(*t, ref->id);
    } else if (ty.kind == ColumnType::Kind::AnyReference) {
      // Here the cell carries its own table number, which is passed on without a check against
      // `tables`.
      if (const auto* any = values[p].get_if<Value::AnyReference>()) out.emplace_back(any->table, any->id);
    }
  }
  return out;
}

bool is_file_column(const Column& column) {
  return column.ty.kind == ColumnType::Kind::Checked && column.ty.param == "Hash";
}

bool has_file_columns(const Table& table) {
  return std::any_of(table.columns.begin(), table.columns.end(), is_file_column);
}

std::vector<FileHash> file_hashes_of_row(const Table& table, const std::vector<Value>& values) {
  std::vector<FileHash> out;
  std::size_t n = std::min(values.size(), table.columns.size());
  for (std::size_t p = 0; p < n; ++p) {
    if (!is_file_column(table.columns[p])) continue;
    const auto* text = values[p].get_if<Value::Checked>();
    if (!text) continue;
    auto bytes = from_hex(text->text);
    // Text that is not hexadecimal or does not give 32 bytes is skipped, not refused. The length
    // check also keeps the fixed-size copy below within the decoded bytes.
    if (!bytes || bytes->size() != 32) continue;
    FileHash hash;
    std::memcpy(hash.data(), bytes->data(), 32);
    out.push_back(hash);
  }
  return out;
}

void record_row_files(PageWrite& write, const std::vector<Op>& operations, std::uint64_t tx) {
  for (const Op& op : operations) {
    const auto* put = op.get_if<Op::Put>();
    if (!put) continue;
    // Taken only once a Put is met, so operations without one need no catalogue; the overload for
    // pending operations asks for it even when there are none.
    SharedCatalogue catalogue = write.catalogue;
    if (!catalogue) throw Stop("the page write holds a catalogue");
    const Table& t = table_of(*catalogue, put->table);
    // The key includes the transaction number, so a row that names the same hash in two
    // transactions has an entry for each. The same hash in two columns of one row repeats a single
    // key.
    for (const FileHash& hash : file_hashes_of_row(t, put->row))
      put_in_write(write, kFilesTree, files_key(hash, put->table, put->id, tx), {});
  }
}

void record_row_files(PageWrite& write, const PendingOps& pending, std::uint64_t tx) {
  SharedCatalogue catalogue = write.catalogue;
  if (!catalogue) throw Stop("the page write holds a catalogue");
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // The bare operation is enough for the table and id. The cells are decoded by put_row only
    // after the table is known to have a file column.
    const auto* put = pending.bare(i).get_if<Op::Put>();
    if (!put) continue;
    const Table& t = table_of(*catalogue, put->table);
    if (!has_file_columns(t)) continue;
    for (const FileHash& hash : file_hashes_of_row(t, pending.put_row(i)))
      put_in_write(write, kFilesTree, files_key(hash, put->table, put->id, tx), {});
  }
}

}  // namespace tarnivel
