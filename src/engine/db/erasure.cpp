/*
 * Erases one row within a write transaction. It finds the transaction that last touched the row,
 * from the row itself or from its tombstone, and follows the logged operations back from there,
 * gathering the transactions that hold its values and the attachment files they name. Then it
 * blanks the row in the pages, adds an Erase operation to the pending ones and leaves an Erasure
 * entry for the commit. Each refusal returns before the pages are touched.
 */
#include "engine/db/erasure.h"

#include <algorithm>
#include <set>

#include "engine/db/apply_transaction.h"
#include "engine/log/log_segments.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transaction_internals.h"
#include "types/hex.h"

namespace tarnivel {

// The result has the table's present width, whatever the row's own: with four columns and the kind
// at position 1, the values 7, a, x, y become Null, a, Null, Null. A row too short to reach the
// kind column gets only Nulls.
std::vector<Value> blanked_row(const Table& table, const std::vector<Value>& values) {
  std::vector<Value> blank(table.columns.size());
  if (auto kind = kind_column_position(table); kind && *kind < values.size()) blank[*kind] = values[*kind];
  return blank;
}

namespace {

// What one logged transaction did to the row. `put` points into the operations searched, so it is
// valid only as long as they are.
struct AboutRow {
  enum class Kind { None, Put, Delete, Erased, Erase } kind = Kind::None;
  std::optional<std::uint64_t> prev;
  const Op::Put* put = nullptr;
};

AboutRow first_op_about(const std::vector<Op>& ops, std::uint32_t table, std::uint64_t id) {
  for (const Op& op : ops) {
    if (const auto* o = op.get_if<Op::Put>(); o && o->table == table && o->id == id)
      return {AboutRow::Kind::Put, o->prev, o};
    if (const auto* o = op.get_if<Op::Delete>(); o && o->table == table && o->id == id)
      return {AboutRow::Kind::Delete, o->prev, nullptr};
    if (const auto* o = op.get_if<Op::Erased>(); o && o->table == table && o->id == id)
      return {AboutRow::Kind::Erased, o->prev, nullptr};
    if (const auto* o = op.get_if<Op::Erase>(); o && o->table == table && o->id == id)
      return {AboutRow::Kind::Erase, o->prev, nullptr};
  }
  return {};
}

}  // namespace

void erase_row(WriteTransaction& transaction, std::uint32_t table, std::uint64_t id) {
  TableWrite& rows = WriteTransactionAccess::rows(transaction);
  if (rows.refusal) return;
  SharedCatalogue catalogue = rows.pages.catalogue;
  if (table >= catalogue->tables.size()) {
    keep_refusal(rows, EngineError::Missing{table, id});
    return;
  }
  const Table& t = catalogue->tables[table];
  // The walk below reads versions from logged records, and an operation of this same transaction
  // has none yet.
  if (rows.pending.row_op(table, id) || rows.pending.erases(table, id)) {
    keep_refusal(rows, EngineError::Other{t.name + " " + std::to_string(id) +
                                          " is written in the transaction that erases it"});
    return;
  }

  std::optional<Row> row = fetch_row(rows.pages, catalogue->tables, table, id);
  // A live row names its latest transaction itself; for a deleted row the tombstone holds the
  // number of the deleting one, so the values of a deleted row can still be erased from the log.
  std::optional<std::uint64_t> start;
  if (row) {
    start = row->tx;
  } else if (auto deleting = get_in_write(rows.pages, kTombsTree, table_row_key(table, id))) {
    start = read_le64_exact(*deleting);
  }
  if (!start) {
    keep_refusal(rows, EngineError::Missing{table, id});
    return;
  }

  const std::string& log_dir = transaction.engine().log_dir;
  // The versions may be the latest transactions', their records not yet written.
  if (auto handed = WriteTransactionAccess::log(transaction)->flusher->write_handed_over(); !handed) {
    keep_refusal(rows, EngineError::Failed{handed.error()});
    return;
  }
  std::vector<std::uint64_t> versions;
  std::set<std::string> files;
  // Goes from the newest version to the oldest. A row put in transactions 5, 9 and 14 and deleted
  // in 20 starts at 20, whose Delete leads to 14, and gives the versions 14, 9, 5.
  std::optional<std::uint64_t> t_at = start;
  while (t_at) {
    std::uint64_t at = *t_at;
    auto position = read_tx_position(rows.pages, at);
    if (!position) {
      keep_refusal(rows, EngineError::Failed{"no position for transaction " + std::to_string(at)});
      return;
    }
    auto logged = read_transaction_at(log_dir, position->position);
    if (!logged) {
      keep_refusal(rows, EngineError::Failed{logged.error()});
      return;
    }
    AboutRow about = first_op_about(logged->ops, table, id);
    if (about.kind == AboutRow::Kind::None) break;
    // Only a Put carries values to rewrite; the other kinds just lead on to the version before.
    // The set keeps a file named by several versions once.
    if (about.kind == AboutRow::Kind::Put) {
      versions.push_back(at);
      for (const FileHash& hash : file_hashes_of_row(t, about.put->row)) files.insert(to_hex(hash));
    }
    // A version always names an earlier one; anything else would walk forever.
    t_at = about.prev && *about.prev < at ? about.prev : std::nullopt;
  }

  // Stays empty for a deleted row, which has nothing in the pages to blank; the Erase operation
  // then has no previous transaction either.
  std::optional<std::vector<Value>> blank;
  if (row) blank = blanked_row(t, row->values);
  std::vector<std::string> names(files.begin(), files.end());
  erase_row_in_pages(rows.pages, table, id, blank, names, rows.tx);
  std::optional<std::uint64_t> prev;
  if (row) prev = row->tx;
  // Comes after the page change because it moves `blank` and `names` away.
  rows.pending.push_back(Op::Erase{table, id, prev, std::move(blank), std::move(names)});
  WriteTransactionAccess::erasures(transaction).push_back(Erasure{id, table, std::move(versions)});
}

}  // namespace tarnivel
