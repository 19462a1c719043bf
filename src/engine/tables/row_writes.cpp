/*
 * Applies a transaction's adds, changes and removes. Each first gives way to a kept refusal, then
 * tests the table definition or the stored version, and ends in record_row_write_over, which
 * carries the write into the pages and then the pending operations. Both must receive the same
 * write: the pages serve the transaction's own reads, the pending operations its log.
 * record_row_write takes the same path but does not look at the refusal.
 */
#include "engine/tables/row_writes.h"

#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/table_trees.h"
#include "types/stop.h"

namespace tarnivel {

bool keep_refusal(TableWrite& write, EngineError error) {
  if (write.refusal) return false;
  write.refusal = std::move(error);
  return true;
}

namespace {
// The stored version when it is the one the caller read; else the refusal is kept.
std::optional<Row> expected_version(TableWrite& write, std::uint32_t table, std::uint64_t id, std::uint64_t expected) {
  const Catalogue& catalogue = catalogue_of(write.pages);
  std::optional<Row> row = fetch_row(write.pages, catalogue.tables, table, id);
  if (!row) {
    keep_refusal(write, EngineError::Missing{table, id});
    return std::nullopt;
  }
  // A row's tx serves as its version number. A row already written in this transaction carries
  // write.tx, so a second change must expect that number, not the one first read.
  if (row->tx != expected) {
    keep_refusal(write, EngineError::Moved{table, id, row->tx});
    return std::nullopt;
  }
  return row;
}

// record_row_write with the stored version (`old`) read already.
// `next`: the table's next id, when just read.
void record_row_write_over(TableWrite& write, std::uint32_t table, std::uint64_t id, const std::optional<Row>& old,
                           std::optional<Row> new_row, std::optional<std::uint64_t> next = std::nullopt) {
  if (new_row) new_row->id = id;
  // Filled by the page write, which therefore comes first; the pending put reuses these encoded
  // cells instead of encoding them again.
  std::string bytes;
  write_row_over(write.pages, table, id, old, new_row ? &*new_row : nullptr, write.tx, RowMarks::Clear, next,
                 &bytes);
  std::optional<std::uint64_t> stored;
  if (old) stored = old->tx;
  if (new_row)
    write.pending.record_put(table, id, stored, cells_of_stored_row(bytes));
  else
    write.pending.record_write(table, id, stored, nullptr);
}
}  // namespace

std::uint64_t add_row(TableWrite& write, std::uint32_t table, std::vector<Value> values) {
  if (write.refusal) return 0;
  SharedCatalogue catalogue = write.pages.catalogue;
  if (!catalogue) throw Stop("the page write holds a catalogue");
  if (table >= catalogue->tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  const Table& t = catalogue->tables[table];
  if (t.hidden || values.size() != t.columns.size()) {
    keep_refusal(write, EngineError::Other{t.name + ": the row does not have the table's columns"});
    return 0;
  }
  if (t.single && table_has_rows(write.pages, table) != 0) {
    keep_refusal(write, EngineError::Single{table});
    return 0;
  }
  // The kind cell first, so that only a default for all kinds can settle it.
  if (auto kc = kind_column_position(t); kc && values[*kc].is_null()) {
    if (const Value* d = column_default_for_kind(t.columns, *kc, std::nullopt)) values[*kc] = clone_value(*d);
  }
  // Worked out after the kind cell has its default, so the other columns take the defaults of that
  // kind. A column without a default stays Null.
  std::optional<std::uint16_t> kind = row_kind(t, values);
  for (std::size_t p = 0; p < values.size(); ++p) {
    if (!values[p].is_null()) continue;
    if (const Value* d = column_default_for_kind(t.columns, p, kind)) values[p] = clone_value(*d);
  }
  std::optional<std::uint64_t> next;
  if (!t.single) next = next_row_id(write.pages, table);
  // A single table's row has id 1 each time, even when added again after a removal. `next` is then
  // left empty, so write_row_over reads it, sees 1 below it and clears the old tombstone.
  std::uint64_t id = next ? *next : 1;
  // No version of the row is stored: the id is past every id the table has used, or the
  // single table has no row.
  record_row_write_over(write, table, id, std::nullopt, Row{std::move(values), id, write.tx}, next);
  return id;
}


void change_row(TableWrite& write, std::uint32_t table, std::uint64_t id, std::uint64_t expected,
                std::vector<Value> values) {
  if (write.refusal) return;
  std::optional<Row> old = expected_version(write, table, id, expected);
  if (!old) return;
  // Tested after the version, so a stale write is refused as Missing or Moved even if its number
  // of values is wrong too.
  if (values.size() != catalogue_of(write.pages).tables[table].columns.size()) {
    keep_refusal(write, EngineError::Other{"the row does not have the table's columns"});
    return;
  }
  record_row_write_over(write, table, id, old, Row{std::move(values), id, write.tx});
}

void remove_row(TableWrite& write, std::uint32_t table, std::uint64_t id, std::uint64_t expected) {
  if (write.refusal) return;
  std::optional<Row> old = expected_version(write, table, id, expected);
  if (!old) return;
  record_row_write_over(write, table, id, old, std::nullopt);
}


void record_row_write(TableWrite& write, std::uint32_t table, std::uint64_t id, std::optional<Row> new_row) {
  // Read through the page write, so an earlier write of this transaction counts as the old
  // version.
  const std::optional<Row> old = fetch_row(write.pages, catalogue_of(write.pages).tables, table, id);
  record_row_write_over(write, table, id, old, std::move(new_row));
}

}  // namespace tarnivel
