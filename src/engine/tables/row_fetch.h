// Reading rows: one row by table number and id, and every row of a table in ascending
// id order, in the view of a page write (which sees its own writes) or of a snapshot.
// `tables` is the table list of the catalogue in force for that view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/pages/page_store.h"

namespace tarnivel {

// The catalogue the page write holds; stops when it holds none (a caller's error).
const Catalogue& catalogue_of(const PageWrite& write);

// None when the row does not exist (never written, or deleted). A table number outside
// `tables` stops once a stored value was found.
std::optional<Row> fetch_row(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                             std::uint64_t id);
std::optional<Row> fetch_row_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                         std::uint32_t table, std::uint64_t id);
// The rows of those ids that exist, in the order of the ids (an id listed twice gives its
// row twice). One look-up each, but ids that lie close together (ascending or not) are
// mostly found in the leaf of the one before, without a descent from the root; the others
// are hinted a few look-ups ahead (TreeLookup::prefetch), so that their leaves' waits
// overlap.
std::vector<Row> fetch_rows(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                            std::span<const std::uint64_t> ids);
std::vector<Row> fetch_rows_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                        std::uint32_t table, std::span<const std::uint64_t> ids);

// Rows of one table looked up one by one through a page write, each decoded only as far
// as asked. Each look-up is one read of the write, as fetch_row is (the write lets go of
// the pages it mapped back every so many reads). The finder keeps the leaf its last
// look-up ended in, so that ids close to the one before (the checks of a commit's rows
// go in id order) are found there without a descent. REQUIRES: nothing is written
// through the write while the finder is used.
class RowFinder {
 public:
  RowFinder(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table);
  // Whether the row exists (never written or deleted: not); nothing is decoded.
  bool exists(std::uint64_t id);
  // The row as fetch_row gives it.
  std::optional<Row> row(std::uint64_t id);
  // The row's cell at `position` as fetch_row gives it there (Null beyond the table's
  // columns); none when the row does not exist. The rest of the row is checked, not made.
  std::optional<Value> cell(std::uint64_t id, std::size_t position);

 private:
  bool find(std::uint64_t id, std::string_view& value);

  const PageWrite* write_;
  const std::vector<Table>* tables_;
  std::uint32_t table_;
  std::string tree_;
  std::optional<TreeReader> reader_;  // made at the first look-up; holds the last one's value
};

// Some cells of rows: for each of those ids that exists, in the order of the ids, its
// cells at `positions`, in that order; the same cells get_rows gives there (restricted
// columns not blanked: the caller masks), without making the others. A position beyond
// the table's columns gives Null.
struct RowsCells {
  std::size_t width = 0;             // positions per row
  std::vector<std::uint64_t> ids;    // of the rows found
  std::vector<Value> cells;          // `width` per row, row after row
  const Value& at(std::size_t row, std::size_t k) const { return cells[row * width + k]; }
  Value& at(std::size_t row, std::size_t k) { return cells[row * width + k]; }
};
RowsCells fetch_row_cells_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables,
                                      std::uint32_t table, std::span<const std::uint64_t> ids,
                                      std::span<const std::size_t> positions);

// A lazy scan: each step decodes one row. It borrows the view and the table list while
// it lives. REQUIRES: no row is written through the page write while its scan is used.
struct RowScan {
  KeyRangeIter entries;
  const Table* table;
};
RowScan scan_rows(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table);
RowScan scan_rows_at_snapshot(const PageSnapshot& snapshot, const std::vector<Table>& tables, std::uint32_t table);
// The next row, none at the end. A row key that is not 8 bytes long stops with "8".
std::optional<Row> next_row(RowScan& scan);
// The next row's cells at `positions` into `cells` (one per position), as next_row gives
// them there, without making the others; its id, none at the end.
std::optional<std::uint64_t> next_row_cells(RowScan& scan, std::span<const std::size_t> positions,
                                            std::span<Value> cells);
// Every remaining row of the scan.
std::vector<Row> collect_rows(RowScan& scan);

// At most 1000 rows whose ids are above `after`, in ascending id order.
std::vector<Row> read_rows_from(const PageWrite& write, const std::vector<Table>& tables, std::uint32_t table,
                                std::uint64_t after);
inline constexpr std::size_t kRowBatch = 1000;

// The number of keys of the table's row tree, from the directory alone.
std::uint64_t table_has_rows(const PageWrite& write, std::uint32_t table);

// The row id that ends an index entry's key (u64 big-endian).
std::uint64_t index_entry_id(std::string_view key);
// The row ids that end the keys of the entries, in their order.
std::vector<std::uint64_t> collect_index_ids(KeyRangeIter& entries);
// The same, but none once there are more than `most` (counted a leaf at a time first).
std::optional<std::vector<std::uint64_t>> collect_index_ids(KeyRangeIter& entries, std::size_t most);

}  // namespace tarnivel
