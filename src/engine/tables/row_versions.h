// Writing one row version into the pages, with everything derived from it: the row
// tree, the index trees, "refs", "next", the tombstones and the erasure marks. The
// attachment links ("files") are recorded once per transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/log/log_ops.h"
#include "engine/pages/page_store.h"
#include "engine/tables/pending_ops.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

enum class RowMarks : std::uint8_t {
  Clear,  // storing a version removes the row's tombstone and erasure mark
  Keep,   // a rewrite of the stored rows (a column was added) leaves them as they are
};

// Makes `new_row` the stored version (none: deletes the row) and answers the version
// stored before, or none. The new version carries its own tx; `tx` is what a tombstone
// records. A delete of a row that is not stored writes nothing, not even a tombstone.
std::optional<Row> write_row_to_pages(PageWrite& write, std::uint32_t table, std::uint64_t id,
                                      std::optional<Row> new_row, std::uint64_t tx,
                                      RowMarks marks = RowMarks::Clear);
// The same when the caller has just read the stored version (`old`, none when the row
// is not stored) from this page write, so it is not read again; `new_row` null deletes,
// else its id is `id`. `next`: the table's next id, when the caller has just read that
// too (next_row_id). `stored_bytes`, when given, receives the new version as stored
// (encode_stored_row), so that a caller that keeps the cells encodes them once.
void write_row_over(PageWrite& write, std::uint32_t table, std::uint64_t id, const std::optional<Row>& old,
                    const Row* new_row, std::uint64_t tx, RowMarks marks = RowMarks::Clear,
                    std::optional<std::uint64_t> next = std::nullopt, std::string* stored_bytes = nullptr);

// The rows that the values refer to, in column order, duplicates kept: a Reference in a
// column typed Reference to a visible table, an AnyReference in a column so typed.
std::vector<std::pair<std::uint32_t, std::uint64_t>> row_references(const std::vector<Table>& tables,
                                                                     const std::vector<Column>& columns,
                                                                     const std::vector<Value>& values);

// The attachment hashes that the values name: Checked texts of 64 hexadecimal digits
// (either case) in columns of the identifier kind "Hash", in column order.
std::vector<FileHash> file_hashes_of_row(const Table& table, const std::vector<Value>& values);

// Puts a "files" entry (hash, table, id, tx) for every hash that a Put of the operations
// names, the tables taken from the page write's catalogue as the operations left it.
void record_row_files(PageWrite& write, const std::vector<Op>& operations, std::uint64_t tx);
// The same for a write transaction's pending operations; only the rows of tables that
// have a "Hash" column are decoded.
void record_row_files(PageWrite& write, const PendingOps& pending, std::uint64_t tx);
// Whether the table has a column of the identifier kind "Hash", whose cells may name
// attachments.
bool has_file_columns(const Table& table);
// Whether the column holds an attachment's name: a Checked column of the check "Hash".
bool is_file_column(const Column& column);

}  // namespace tarnivel
