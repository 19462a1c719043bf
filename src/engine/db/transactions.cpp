/*
 * Gives reads and writes their view of the tables. A read transaction pins a page snapshot with
 * the catalogue belonging to it, and blanks cells its roles may not see. A write transaction holds
 * the writer turn and the log lock, works on its own page write, and is first caught up with
 * logged transactions the pages have not taken. Lookup by index values is shared by both through
 * RowSource, which relies on each one's index_rows and get_rows. A failure in a write is kept as a
 * refusal in its rows, and alter_schema then changes nothing more.
 */
#include "engine/db/transactions.h"

#include <algorithm>

#include "engine/db/apply_transaction.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/db/log_finish_erase.h"
#include "engine/tables/logged_changes.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_masking.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transaction_internals.h"
#include "types/hex.h"
#include "types/index_key.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

// A table number is a position in the catalogue's list. Callers turn null into an empty, false or
// unchanged result, so an unknown table is no error.
const Table* table_in(const Catalogue& catalogue, std::uint32_t table) {
  return table < catalogue.tables.size() ? &catalogue.tables[table] : nullptr;
}

// The first Ordered index of that name; ids of other kinds of index do not end their keys
// in a way a lookup by values can use.
std::optional<std::uint16_t> ordered_index_named(const Table& table, std::string_view name) {
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    if (table.indexes[i].name != name) continue;
    // The first index with the name decides: when it is of another kind the answer is none, and
    // later indexes are not tried.
    if (!std::holds_alternative<IndexKind::Ordered>(table.indexes[i].kind.v)) return std::nullopt;
    return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> sorted_unique(std::vector<std::uint64_t> ids) {
  // Sorting comes first because unique drops only neighbouring repeats: 7, 3, 7 becomes 3, 7, 7
  // and then 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

// ---- either transaction ----

std::vector<Row> RowSource::find_by_index(std::uint32_t table, std::string_view index,
                                          std::span<const Value> key) const {
  const Table* t = table_in(catalogue(), table);
  if (!t) return {};
  auto number = ordered_index_named(*t, index);
  if (!number) return {};
  // The encoded values are a prefix of the entry keys, which go on to end in a row id. Rows are
  // asked for in id order, not index order.
  return get_rows(table, sorted_unique(index_rows(table, *number, encode_index_key(key))));
}

std::optional<FoundTable> RowSource::table_by_name(std::string_view name) const {
  return find_table(catalogue().tables, name);
}

// ---- read transactions ----

ReadTransaction::ReadTransaction(Engine& engine, PageSnapshot snapshot, SharedCatalogue catalogue,
                                 std::vector<std::string> roles, bool masked)
    : roles_(std::move(roles)),
      log_dir_(engine.log_dir),
      snapshot_(std::move(snapshot)),
      catalogue_(std::move(catalogue)),
      engine_(&engine),
      masked_(masked) {}

ReadTransaction begin_read(Engine& engine, const TransactionContext& context) {
  // The catalogue is taken from this same snapshot, so that rows are decoded with the definitions
  // in force when their pages were committed, even if a schema change commits in between.
  PageSnapshot snapshot = begin_snapshot(engine.store);
  SharedCatalogue catalogue = catalogue_at(engine, snapshot);
  return ReadTransaction(engine, std::move(snapshot), std::move(catalogue), context.roles, true);
}

std::vector<Value> ReadTransaction::mask_restricted_columns(std::uint32_t table, std::vector<Value> values) const {
  const Table* t = table_in(*catalogue_, table);
  if (!t || !masked_ || !restricts_any_column(*t)) return values;
  // The zeros only fill out the Row that the masking takes; the values alone are used, and the
  // caller's row keeps its own id and transaction.
  return mask_restricted_cells(*t, roles_, Row{std::move(values), 0, 0}).values;
}

// Asked once per table by the bulk reads, so that roles that see every column cost no masking call
// per row.
bool ReadTransaction::masks_cells(std::uint32_t table) const {
  const Table* t = table_in(*catalogue_, table);
  return t && masked_ && !roles_see_every_column(*t, roles_);
}

std::optional<Row> ReadTransaction::get_row(std::uint32_t table, std::uint64_t id) const {
  if (!table_in(*catalogue_, table)) return std::nullopt;
  std::optional<Row> row = fetch_row_at_snapshot(snapshot_, catalogue_->tables, table, id);
  if (row) row->values = mask_restricted_columns(table, std::move(row->values));
  return row;
}

std::vector<Row> ReadTransaction::get_rows(std::uint32_t table, std::span<const std::uint64_t> ids) const {
  if (!table_in(*catalogue_, table)) return {};
  std::vector<Row> rows = fetch_rows_at_snapshot(snapshot_, catalogue_->tables, table, ids);
  if (masks_cells(table))
    for (Row& row : rows) row.values = mask_restricted_columns(table, std::move(row.values));
  return rows;
}

std::vector<Row> ReadTransaction::rows_of_table(std::uint32_t table) const {
  if (!table_in(*catalogue_, table)) return {};
  RowScan scan = scan_rows_at_snapshot(snapshot_, catalogue_->tables, table);
  std::vector<Row> rows = collect_rows(scan);
  if (masks_cells(table))
    for (Row& row : rows) row.values = mask_restricted_columns(table, std::move(row.values));
  return rows;
}

std::vector<std::uint64_t> ReadTransaction::index_rows(std::uint32_t table, std::uint16_t index,
                                                       std::string_view prefix) const {
  KeyRangeIter entries = scan_prefix_at_snapshot(snapshot_, index_tree_name(table, index), prefix);
  return collect_index_ids(entries);
}

// ---- write transactions ----

WriteTransaction::WriteTransaction(Engine& engine, TransactionContext context, WriterGate::Turn turn,
                                   NamedMutex<LogState>::Guard log, PageWrite pages, std::uint64_t tx)
    : context_(std::move(context)),
      turn_(std::move(turn)),
      log_(std::move(log)),
      rows_{std::move(pages), engine.spare_ops->take(), {}, tx},
      engine_(&engine) {}

namespace {
void collect_file_names_of_row(const Table& t, const std::vector<Value>& row, std::vector<std::string>& names) {
  // A row can hold fewer cells than the table has columns, so only positions present in both are
  // read.
  std::size_t n = std::min(row.size(), t.columns.size());
  for (std::size_t p = 0; p < n; ++p) {
    if (!is_file_column(t.columns[p])) continue;
    const auto* text = row[p].get_if<Value::Checked>();
    // Names are appended without removing repeats. A null cell, or text that is not 64 lowercase
    // hexadecimal digits, gives none.
    if (text && is_lower_hex64(text->text)) names.push_back(text->text);
  }
}
}  // namespace

void collect_put_file_names(const std::vector<Table>& tables, const std::vector<Op>& ops,
                            std::vector<std::string>& names) {
  for (const Op& op : ops) {
    const auto* put = op.get_if<Op::Put>();
    if (!put || put->table >= tables.size()) continue;
    collect_file_names_of_row(tables[put->table], put->row, names);
  }
}

void collect_put_file_names(const std::vector<Table>& tables, const PendingOps& pending,
                            std::vector<std::string>& names) {
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto* put = pending.bare(i).get_if<Op::Put>();
    // The bare operation is enough to tell a Put and its table; put_row is asked for only once the
    // table is known to have file columns.
    if (!put || put->table >= tables.size() || !has_file_columns(tables[put->table])) continue;
    collect_file_names_of_row(tables[put->table], pending.put_row(i), names);
  }
}

WriteTransaction begin_write(Engine& engine, TransactionContext context) {
  // The turn and the log lock are moved into the transaction, so they outlast this function and no
  // other writer comes in between the catch-up and the caller's changes.
  WriterGate::Turn turn = engine.writers.enter();
  PageWrite pages = begin_page_write(engine.store);
  NamedMutex<LogState>::Guard log = engine.log.lock();

  // Set before the catch-up, which applies logged rows under the catalogue the pages carry. A page
  // file with no catalogue transaction recorded gives 0.
  pages.catalogue = cached_catalogue(
      engine, pages.tx(), [&] { return read_catalogue_tx(pages).value_or(0); },
      [&] { return read_shared_catalogue(pages); });

  // With last_tx 41 this transaction is 42; on an empty log it is 1. The log lock is held, so the
  // number cannot be taken by another.
  std::uint64_t tx = log->last_tx + 1;
  WriteTransaction w(engine, std::move(context), std::move(turn), std::move(log), std::move(pages), tx);

  // Catch up: transactions in the log that the page file has not taken. Each failure
  // replaces the refusal an earlier one set, and the rest are still tried.
  LogState& state = *w.log_;
  // The entries are read back from the log directory below, so records handed to the flusher but
  // not yet written must reach it first.
  if (!state.unapplied.empty())
    if (auto handed = state.flusher->write_handed_over(); !handed) w.rows_.refusal = EngineError::Failed{handed.error()};
  for (const UnappliedEntry& entry : state.unapplied) {
    auto logged = read_transaction_at(state.log_dir, entry.position());
    if (!logged) {
      w.rows_.refusal = EngineError::Failed{logged.error()};
      continue;
    }
    auto applied = apply_transaction_to_pages(w.rows_.pages, logged->header, logged->ops, entry.position());
    if (!applied) {
      w.rows_.refusal = EngineError::Other{applied.error()};
      continue;
    }
    // Runs after the pages took the transaction. A failure here sets the refusal but does not skip
    // the entry, whose completion and file names are still collected.
    if (auto finished = finish_erase(state.log_dir, w.rows_.pages, logged->header, logged->ops); !finished)
      w.rows_.refusal = EngineError::Failed{finished.error()};
    // Fetched anew for each entry, because a logged transaction can change the catalogue that the
    // next one is read under.
    const auto& tables = w.rows_.pages.catalogue->tables;
    // Takes each caught-up transaction, not only those with an erasure.
    w.erase_completions_.push_back(
        std::make_shared<const CommittedTransaction>(committed_transaction(tables, logged->header, logged->ops)));
    collect_put_file_names(tables, logged->ops, w.caught_up_files_);
    for (const Op& op : logged->ops)
      if (const auto* erase = op.get_if<Op::Erase>())
        w.caught_up_erased_files_.insert(w.caught_up_erased_files_.end(), erase->files.begin(), erase->files.end());
  }
  // There is no error result: a failed catch-up is returned as a transaction whose refusal is
  // already set.
  return w;
}

// Comes from the pages being written, so it shows this transaction's own schema changes. A
// reference kept across alter_schema may no longer be the current catalogue.
const Catalogue& WriteTransaction::catalogue() const { return catalogue_of(rows_.pages); }

// Sees this transaction's uncommitted changes and blanks nothing; read_row_at_snapshot gives the
// committed row instead.
std::optional<Row> WriteTransaction::get_row(std::uint32_t table, std::uint64_t id) const {
  const Catalogue& c = catalogue();
  if (!table_in(c, table)) return std::nullopt;
  return fetch_row(rows_.pages, c.tables, table, id);
}

bool WriteTransaction::has_row(std::uint32_t table, std::uint64_t id) const {
  const Catalogue& c = catalogue();
  if (!table_in(c, table)) return false;
  // Looks the row up without building it, which is cheaper than get_row when only its presence
  // matters.
  return RowFinder(rows_.pages, c.tables, table).exists(id);
}

std::vector<Row> WriteTransaction::get_rows(std::uint32_t table, std::span<const std::uint64_t> ids) const {
  const Catalogue& c = catalogue();
  if (!table_in(c, table)) return {};
  return fetch_rows(rows_.pages, c.tables, table, ids);
}

std::vector<Row> WriteTransaction::rows_of_table(std::uint32_t table) const {
  const Catalogue& c = catalogue();
  if (!table_in(c, table)) return {};
  RowScan scan = scan_rows(rows_.pages, c.tables, table);
  return collect_rows(scan);
}

std::vector<std::uint64_t> WriteTransaction::index_rows(std::uint32_t table, std::uint16_t index,
                                                        std::string_view prefix) const {
  KeyRangeIter entries = scan_prefix(rows_.pages, index_tree_name(table, index), prefix);
  return collect_index_ids(entries);
}

std::optional<WriteTransaction::IndexEntry> WriteTransaction::last_index_entry(
    std::uint32_t table, std::uint16_t index, std::string_view prefix, std::optional<std::string_view> before) const {
  // Both bounds are exclusive, so passing a returned key as `before` steps to the entry preceding
  // it.
  const Bound end = before ? Bound::excluded(*before) : prefix_end(prefix);
  auto last = last_entry_below(rows_.pages, index_tree_name(table, index), end);
  // The search covers the whole index tree. With no entry under the prefix it lands on a smaller
  // key outside it, which is not a match.
  if (!last || !last->first.starts_with(prefix)) return std::nullopt;
  // The last 8 bytes are the row id. After a 5-byte prefix a key needs at least 13 bytes, or
  // prefix bytes would be read as part of the id.
  if (last->first.size() < prefix.size() + 8) throw Stop("an index key ends in a row id");
  // Read before the key is moved into the result.
  const std::uint64_t id = read_be64(std::string_view(last->first).substr(last->first.size() - 8));
  return IndexEntry{std::move(last->first), id};
}

std::optional<Row> WriteTransaction::last_row_below(std::uint32_t table, std::uint64_t before) const {
  const Catalogue& c = catalogue();
  // No id lies below 0. Otherwise, with rows 3, 7 and 12, `before` 10 finds row 7, since
  // big-endian keys sort as their numbers do.
  if (!table_in(c, table) || before == 0) return std::nullopt;
  auto last = last_entry_below(rows_.pages, row_tree_name(table), Bound::excluded(row_key(before)));
  if (!last || last->first.size() != 8) return std::nullopt;
  return fetch_row(rows_.pages, c.tables, table, read_be64(last->first));
}

void WriteTransaction::alter_schema(SchemaChange change) {
  // Counted ahead of the refusal test, so a change that is refused counts too.
  ++row_changes_;
  if (rows_.refusal) return;
  // The pages take the change before it is queued, so the pending operations hold only changes
  // that could be applied.
  if (auto applied = apply_schema_change_to_pages(rows_.pages, change); !applied) {
    keep_refusal(EngineError::Other{applied.error()});
    return;
  }
  const std::string* table = nullptr;
  if (const auto* c = std::get_if<SchemaChange::AddColumn>(&change.v)) table = &c->table;
  if (const auto* c = std::get_if<SchemaChange::SetColumn>(&change.v)) table = &c->table;
  if (const auto* c = std::get_if<SchemaChange::AddIndex>(&change.v)) table = &c->table;
  // These three changes can make rows already stored break a rule, so the table is noted for a
  // recheck. Changing the same table twice notes it twice.
  if (table) {
    const auto& tables = catalogue().tables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (!tables[i].hidden && tables[i].name == *table) {
        recheck_.push_back(static_cast<std::uint32_t>(i));
        break;
      }
    }
  }
  // Comes last because it moves the change away, and `table` points at a string inside it.
  rows_.pending.emplace_back(Op::Alter{std::make_shared<const SchemaChange>(std::move(change))});
}

std::vector<std::uint64_t> WriteTransaction::touched_ids(std::uint32_t table) const {
  // Copied, because the span looks into the pending operations, which later changes may alter.
  std::span<const std::uint64_t> ids = rows_.pending.touched_in(table);
  return {ids.begin(), ids.end()};
}

std::vector<TableRowId> WriteTransaction::references_to(std::uint32_t table, std::uint64_t id) const {
  std::vector<TableRowId> out;
  KeyRangeIter entries = scan_prefix(rows_.pages, kRefsTree, table_row_key(table, id));
  std::string_view key, value;
  while (entries.next_view(key, value)) {
    // A key is the target's table (4 bytes) and id (8), then the referring row's table (4) and id
    // (8), 24 in all. It names no column, so a row that refers here through two columns appears
    // once.
    if (key.size() != 24) continue;
    std::uint32_t t = 0;
    for (int i = 12; i < 16; ++i) t = (t << 8) | static_cast<std::uint8_t>(key[i]);
    out.push_back({t, read_be64(key.substr(16))});
  }
  return out;
}

namespace {
template <class OpType>
const OpType* op_about(const std::vector<Op>& ops, std::uint32_t table, std::uint64_t id) {
  for (const Op& op : ops)
    if (const auto* o = op.get_if<OpType>(); o && o->table == table && o->id == id) return o;
  return nullptr;
}
}  // namespace

std::vector<WriteTransaction::Tombstone> WriteTransaction::tombstones_of_table(std::uint32_t table) const {
  // Row id and deleting transaction of each tombstone, gathered first so that the page scan has
  // ended before the log is read.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> marks;
  {
    KeyRangeIter entries = scan_prefix(rows_.pages, kTombsTree, table_key(table));
    std::string_view key, value;
    while (entries.next_view(key, value)) {
      if (key.size() != 12) continue;
      marks.emplace_back(read_be64(key.substr(4)), read_le64_exact(value));
    }
  }
  const Catalogue& c = catalogue();
  const std::string& log_dir = engine_->log_dir;
  // A deletion may be one of the latest transactions', its record not yet written; a
  // failed write leaves it unread, as a record that cannot be read.
  const bool written = !marks.empty() && log_->flusher->write_handed_over().has_value();
  // None at any point where the record cannot be reached: unwritten, without a known position, or
  // unreadable.
  auto logged_at = [&](std::uint64_t tx) -> std::optional<LoggedTransaction> {
    if (!written) return std::nullopt;
    auto position = read_tx_position(rows_.pages, tx);
    if (!position) return std::nullopt;
    auto logged = read_transaction_at(log_dir, position->position);
    if (!logged) return std::nullopt;
    return std::move(*logged);
  };
  std::vector<Tombstone> out;
  for (const auto& [id, deleting] : marks) {
    // Listed in any case; a broken link below only leaves its row empty.
    Tombstone stone{id, std::nullopt};
    if (deleting && table < c.tables.size()) {
      if (auto del_tx = logged_at(*deleting)) {
        if (const auto* del = op_about<Op::Delete>(del_tx->ops, table, id)) {
          // The tombstone names the deletion, and the deletion names the version before it. If
          // transaction 9 deleted a row last written by 5, record 9 gives prev 5 and the row comes
          // from the Put in record 5.
          if (auto put_tx = logged_at(del->prev)) {
            if (const auto* put = op_about<Op::Put>(put_tx->ops, table, id))
              stone.row = Row{fill_missing_columns(c.tables[table], put->row), id, del->prev};
          }
        }
      }
    }
    out.push_back(std::move(stone));
  }
  return out;
}

ReadTransaction WriteTransaction::committed_view() const {
  PageSnapshot snapshot = begin_snapshot(engine_->store);
  SharedCatalogue catalogue = catalogue_at(*engine_, snapshot);
  // Unmasked, unlike begin_read: the roles are passed on, but with the flag false no cell is
  // blanked.
  return ReadTransaction(*engine_, std::move(snapshot), std::move(catalogue), context_.roles, false);
}

std::optional<Row> WriteTransaction::read_row_at_snapshot(std::uint32_t table, std::uint64_t id) const {
  // Takes a new snapshot on each call; to read several committed rows, keep one committed_view.
  return committed_view().get_row(table, id);
}

}  // namespace tarnivel
