// Read and write transactions of an engine, and RowSource, the one interface through
// which business logic reads rows from either.
//
// A ReadTransaction is a page-file snapshot with its catalogue: any number at once, on
// any thread; it never waits for a writer and sees the last state the page file had
// committed when it began. Columns restricted to a role the reader lacks read as Null.
//
// A WriteTransaction is the single writer of its engine: begin_write waits for the page
// store's write lock and then holds the log lock until commit (commit.h) or drop. Every
// row write, schema change and erasure goes into its page write at once, so its own
// reads see them, and into the pending operations that the commit logs. The first
// refusal met is kept; from then on every write does nothing and the commit returns it.
// Dropping the transaction writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/commit_channel.h"
#include "engine/db/engine.h"
#include "engine/catalogue/engine_error.h"
#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"
#include "engine/pages/page_store.h"
#include "engine/tables/row_writes.h"

namespace tarnivel {

// Who acts in a transaction.
struct TransactionContext {
  std::uint64_t account = 0;             // the log header's "account"
  std::optional<std::uint64_t> employee; // the log header's "employee"
  std::vector<std::string> roles;        // decide which restricted columns a reader sees
  std::optional<std::string> reason;     // the log header's "reason"
  Origin origin = Origin::Client;

  bool has_role(std::string_view role) const {
    for (const std::string& held : roles)
      if (held == role) return true;
    return false;
  }
};

// The narrow reading interface: rows by id, a table's rows, index hits.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual std::optional<Row> get_row(std::uint32_t table, std::uint64_t id) const = 0;
  // The rows of those ids that exist, in the order of the ids (an id listed twice gives its
  // row twice): what get_row gives for each, read faster when the ids lie close together,
  // as the ids of an index range mostly do.
  virtual std::vector<Row> get_rows(std::uint32_t table, std::span<const std::uint64_t> ids) const = 0;
  // Every row of the table in ascending id; empty for a table beyond the catalogue.
  virtual std::vector<Row> rows_of_table(std::uint32_t table) const = 0;
  // The row ids of the index entries whose keys begin with `prefix`, in key order.
  virtual std::vector<std::uint64_t> index_rows(std::uint32_t table, std::uint16_t index,
                                                std::string_view prefix) const = 0;
};

class RowSource : public RowReader {
 public:
  virtual const Catalogue& catalogue() const = 0;
  // The rows whose leading index columns hold `key` (encode_index_key), in ascending id,
  // through the first index of the table of that name; empty when there is none.
  std::vector<Row> find_by_index(std::uint32_t table, std::string_view index, std::span<const Value> key) const;
  // The visible table of that name with its number.
  std::optional<FoundTable> table_by_name(std::string_view name) const;
};

class ReadTransaction final : public RowSource {
 public:
  ReadTransaction(ReadTransaction&&) noexcept = default;
  ReadTransaction& operator=(ReadTransaction&&) noexcept = default;

  const Catalogue& catalogue() const override { return *catalogue_; }
  std::optional<Row> get_row(std::uint32_t table, std::uint64_t id) const override;
  std::vector<Row> get_rows(std::uint32_t table, std::span<const std::uint64_t> ids) const override;
  std::vector<Row> rows_of_table(std::uint32_t table) const override;
  std::vector<std::uint64_t> index_rows(std::uint32_t table, std::uint16_t index,
                                        std::string_view prefix) const override;

  // The same as get_row: the snapshot's row, restricted columns blanked.
  std::optional<Row> read_row(std::uint32_t table, std::uint64_t id) const { return get_row(table, id); }
  // The row's values as this reader may see them: every column restricted to a role the
  // reader lacks is Null (row_masking.h).
  std::vector<Value> mask_restricted_columns(std::uint32_t table, std::vector<Value> values) const;
  // Whether mask_restricted_columns may blank any cell of the table's rows for this
  // reader: false when it sees every column, so that a reader of many rows can ask once.
  bool masks_cells(std::uint32_t table) const;

  const SharedCatalogue& shared_catalogue() const { return catalogue_; }
  const PageSnapshot& snapshot() const { return snapshot_; }
  // The last transaction the snapshot holds.
  std::uint64_t tx() const { return snapshot_.tx(); }
  const std::vector<std::string>& roles() const { return roles_; }
  const std::string& log_dir() const { return log_dir_; }
  Engine& engine() const { return *engine_; }

 private:
  friend ReadTransaction begin_read(Engine& engine, const TransactionContext& context);
  friend class WriteTransaction;
  ReadTransaction(Engine& engine, PageSnapshot snapshot, SharedCatalogue catalogue, std::vector<std::string> roles,
                  bool masked);

  std::vector<std::string> roles_;
  std::string log_dir_;
  PageSnapshot snapshot_;
  SharedCatalogue catalogue_;
  Engine* engine_;
  bool masked_ = true;
};

// A row erased in a write transaction, with the transactions whose logged bodies hold a
// version of it, newest first.
struct Erasure {
  std::uint64_t id = 0;
  std::uint32_t table = 0;
  std::vector<std::uint64_t> versions;
};

class WriteTransaction final : public RowSource {
 public:
  WriteTransaction(WriteTransaction&&) noexcept = default;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction() override = default;

  // Rows as this transaction has changed them; nothing blanked.
  const Catalogue& catalogue() const override;
  std::optional<Row> get_row(std::uint32_t table, std::uint64_t id) const override;
  std::vector<Row> get_rows(std::uint32_t table, std::span<const std::uint64_t> ids) const override;
  // Whether get_row would give the row, found without decoding it.
  bool has_row(std::uint32_t table, std::uint64_t id) const;
  std::vector<Row> rows_of_table(std::uint32_t table) const override;
  std::vector<std::uint64_t> index_rows(std::uint32_t table, std::uint16_t index,
                                        std::string_view prefix) const override;

  // Reading an Ordered index or a table backwards, one step per call, without a scan:
  // the entry of the index whose key is the greatest that begins with `prefix` and lies
  // below `before` (a key of the index; none: the prefix's end), with the row id that
  // ends it; and the row of the table with the greatest id below `before`.
  struct IndexEntry {
    std::string key;
    std::uint64_t id = 0;
  };
  std::optional<IndexEntry> last_index_entry(std::uint32_t table, std::uint16_t index, std::string_view prefix,
                                             std::optional<std::string_view> before = std::nullopt) const;
  std::optional<Row> last_row_below(std::uint32_t table, std::uint64_t before) const;

  const TransactionContext& context() const { return context_; }
  // The number this transaction gets in the log.
  std::uint64_t tx() const { return rows_.tx; }
  const std::optional<EngineError>& refusal() const { return rows_.refusal; }
  // Keeps the error when no refusal is kept yet; true when it was kept.
  bool keep_refusal(EngineError error) { return tarnivel::keep_refusal(rows_, std::move(error)); }
  // The pending operations whole, rows decoded: a copy (the transaction keeps them compact).
  std::vector<Op> pending() const { return rows_.pending.ops(); }
  SharedCatalogue shared_catalogue() const { return rows_.pages.catalogue; }
  Engine& engine() const { return *engine_; }
  // For the tables layer's row writes. Every call counts as a change of every table's
  // rows (row_changes).
  TableWrite& table_write() {
    ++row_changes_;
    return rows_;
  }
  // The same for writes of one table's rows only (add_row, change_row, remove_row below):
  // they count as changes of that table alone.
  TableWrite& table_write(std::uint32_t table) {
    if (table >= table_changes_.size()) table_changes_.resize(table + 1, 0);
    ++table_changes_[table];
    return rows_;
  }
  // A count that moves whenever the rows of the table may have changed: at every hand-out
  // of the rows for writing (that table's, or anyone's), and at every schema change.
  // While it stands still, a row of the table read again reads the same.
  std::uint64_t row_changes(std::uint32_t table) const {
    return row_changes_ + (table < table_changes_.size() ? table_changes_[table] : 0);
  }

  // Applies one schema change to the page write and logs it as Alter; a refused change
  // becomes the refusal Other with its text. AddColumn, SetColumn and AddIndex of a
  // visible table make the commit check every row of that table again.
  void alter_schema(SchemaChange change);

  // The distinct rows of the pending Put and Delete operations, in first-touch order, as
  // they stand now: the caller may write rows while it goes over them.
  TouchedRows touched_rows() const { return rows_.pending.touched_view(); }
  // The same for the rows of one table: their ids, in first-touch order.
  std::vector<std::uint64_t> touched_ids(std::uint32_t table) const;
  // The rows whose references point at the row, this transaction's writes included.
  std::vector<TableRowId> references_to(std::uint32_t table, std::uint64_t id) const;
  struct Tombstone {
    std::uint64_t id = 0;
    std::optional<Row> row;  // its last version before the delete; none when unreadable
  };
  // The deleted rows of the table, in ascending id.
  std::vector<Tombstone> tombstones_of_table(std::uint32_t table) const;
  // The row as the last commit left it (a fresh snapshot), nothing blanked.
  std::optional<Row> read_row_at_snapshot(std::uint32_t table, std::uint64_t id) const;
  // A reader over a fresh snapshot of the committed state, nothing blanked: what the
  // last commit left, whatever this transaction has changed.
  ReadTransaction committed_view() const;

 private:
  friend WriteTransaction begin_write(Engine& engine, TransactionContext context);
  friend struct WriteTransactionAccess;
  // The rows' write is made in place: its pending operations are not moved (each move
  // of them allocates afresh for what it leaves behind).
  WriteTransaction(Engine& engine, TransactionContext context, WriterGate::Turn turn, NamedMutex<LogState>::Guard log,
                   PageWrite pages, std::uint64_t tx);

  TransactionContext context_;
  WriterGate::Turn turn_;            // declared before the locks: released after them
  NamedMutex<LogState>::Guard log_;  // declared before the page write: released after it
  TableWrite rows_;
  std::vector<std::uint32_t> recheck_;
  std::vector<SharedCommit> erase_completions_;
  // Of the transactions caught up at begin: the attachment names their rows hold, and
  // the files their erasures named.
  std::vector<std::string> caught_up_files_;
  std::vector<std::string> caught_up_erased_files_;
  std::vector<Erasure> erasures_;
  Engine* engine_;
  std::uint64_t row_changes_ = 0;
  std::vector<std::uint64_t> table_changes_;  // by table number
};

// A snapshot of the engine with its catalogue; the reader's roles are the context's.
ReadTransaction begin_read(Engine& engine, const TransactionContext& context);
// Waits while another write transaction of the engine exists. A poisoned log lock stops
// the work in hand with "the log". Transactions that are in the log but that the page
// file did not take are applied to the page write first; a failure there becomes the
// transaction's refusal, so its commit writes nothing.
WriteTransaction begin_write(Engine& engine, TransactionContext context);

// The row writes of the tables layer (row_writes.h) on a write transaction.
inline std::uint64_t add_row(WriteTransaction& w, std::uint32_t table, std::vector<Value> values) {
  return add_row(w.table_write(table), table, std::move(values));
}
inline void change_row(WriteTransaction& w, std::uint32_t table, std::uint64_t id, std::uint64_t expected,
                       std::vector<Value> values) {
  change_row(w.table_write(table), table, id, expected, std::move(values));
}
inline void remove_row(WriteTransaction& w, std::uint32_t table, std::uint64_t id, std::uint64_t expected) {
  remove_row(w.table_write(table), table, id, expected);
}

}  // namespace tarnivel
