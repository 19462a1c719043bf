// The operations a write transaction will log, in the order they arose, with the rows
// they write kept beside them in compact form: which operation writes a row, which rows the transaction
// has touched (in all and per table) and which rows it erases are each answered without
// going over the operations, so a transaction of any size costs each row write the same.
//
// The row writes (row_writes.h) keep at most one Put or Delete per row (record_write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/log/log_ops.h"
#include "engine/pages/spares.h"

namespace tarnivel {

struct TableRowId {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
  bool operator==(const TableRowId&) const = default;
  auto operator<=>(const TableRowId&) const = default;
};

struct TableRowIdHash {
  std::size_t operator()(const TableRowId& row) const noexcept {
    // Ids of one table run consecutively; the multiplication spreads them over the bits
    // the table's buckets use.
    std::uint64_t mixed = (row.id ^ (std::uint64_t{row.table} << 40)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
  }
};

// The rows a transaction had touched when the view was taken, in their order. Taking one
// copies nothing, for a large transaction's hooks each take one: while a view is held the
// operations only append past its end, and they copy the list before they drop a row
// from it. Rows are handed out by value, since the list may move while a caller writes.
class TouchedRows {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TableRowId;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TableRowId;
    iterator() = default;
    iterator(const std::vector<TableRowId>* rows, std::size_t at) : rows_(rows), at_(at) {}
    TableRowId operator*() const { return (*rows_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const std::vector<TableRowId>* rows_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = TableRowId;

  TouchedRows() = default;
  // A view of its own copy of `rows`.
  explicit TouchedRows(std::vector<TableRowId> rows);
  TouchedRows(std::shared_ptr<const std::vector<TableRowId>> rows, std::size_t count)
      : rows_(std::move(rows)), count_(count) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  TableRowId operator[](std::size_t i) const { return (*rows_)[i]; }
  iterator begin() const { return {rows_.get(), 0}; }
  iterator end() const { return {rows_.get(), count_}; }
  // A copy of the rows.
  operator std::vector<TableRowId>() const;
  friend bool operator==(const TouchedRows& a, const std::vector<TableRowId>& b);

 private:
  std::shared_ptr<const std::vector<TableRowId>> rows_;
  std::size_t count_ = 0;
};

// Where each row's pending write stands among the operations: a flat table probed in
// place, since every row write of a large transaction looks its row up here and a node
// per row would cost an allocation and a cache miss more each time.
class PendingRowPlaces {
 public:
  // The row's place, or none when none is kept.
  std::optional<std::size_t> find(const TableRowId& row) const;
  // Keeps the row's place; false (and nothing changed) when the row has one already.
  bool insert(const TableRowId& row, std::size_t at);
  // Moves a kept row's place. REQUIRES: the row has one.
  void set(const TableRowId& row, std::size_t at);
  void erase(const TableRowId& row);
  // Keeps no place; the table keeps its size.
  void clear();
  std::size_t capacity() const { return slots_.size(); }

 private:
  // 16 bytes: a transaction of a million rows keeps a few million slots.
  struct Slot {
    std::uint64_t id = 0;
    std::uint32_t table = 0;
    std::uint32_t place = 0;  // the place + 1; 0: a free slot
    bool holds(const TableRowId& row) const { return place != 0 && id == row.id && table == row.table; }
  };
  std::size_t home(const TableRowId& row) const { return TableRowIdHash{}(row) & mask_; }
  std::size_t slot_of(const TableRowId& row) const;  // its slot, or a free one
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

class PendingOps {
 public:
  PendingOps() = default;
  // A copy keeps a touched list of its own: views of the one must not see the other's writes.
  PendingOps(const PendingOps& other);
  PendingOps& operator=(const PendingOps& other);
  PendingOps(PendingOps&&) noexcept = default;
  PendingOps& operator=(PendingOps&&) noexcept = default;

  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The i-th operation whole, a Put's row decoded: a copy.
  Op operator[](std::size_t i) const;
  // Every operation whole: a copy, for a small transaction or a check.
  std::vector<Op> ops() const;
  // The i-th operation without its row: a Put's row is left empty (put_row gives it),
  // every other operation is whole.
  const Op& bare(std::size_t i) const { return (*entries_)[i].op; }
  // The row of the i-th operation, a Put, decoded.
  std::vector<Value> put_row(std::size_t i) const;
  // Appends the i-th operation as serialize_op writes it whole.
  void serialize(std::size_t i, JsonWriter& writer) const;

  // Appends an operation. A Put or Delete must be of a row that no pending Put or Delete
  // writes yet (a second write of a row goes through record_write).
  void push_back(Op op);
  template <class... Args>
  void emplace_back(Args&&... args) {
    push_back(Op(std::forward<Args>(args)...));
  }

  // Carries one write of a row into the operations: `values` its new cells, or null for
  // a removal; `stored` the tx of the version from before the transaction, when there
  // was one and the row has no pending write yet. The log gets at most one operation
  // per row, in the place of its first write, whose prev is the version from before the
  // transaction: a second write replaces the first (a removal of a row the transaction
  // added drops its Put).
  void record_write(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
                    const std::vector<Value>* values);
  // record_write of new cells given already encoded as a value list (row_codec.h).
  void record_put(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
                  std::string_view cells);

  // The pending Put or Delete of the row, without its row (bare); null when none.
  const Op* row_op(std::uint32_t table, std::uint64_t id) const;
  // Whether a pending Erase names the row.
  bool erases(std::uint32_t table, std::uint64_t id) const;

  // The rows of the Put and Delete operations, each once, in the order of the operations.
  const std::vector<TableRowId>& touched() const { return *touched_; }
  // The same rows as a view that later writes leave as it is.
  TouchedRows touched_view() const { return {touched_, touched_->size()}; }
  // The ids of those rows of one table, in the same order (a view that the next push or
  // drop may invalidate).
  std::span<const std::uint64_t> touched_in(std::uint32_t table) const;

  // No operation, with the buffers kept for the next ones (those of a small transaction:
  // see PendingOpsSpares). Views taken before keep the rows they had.
  void clear();
  // Whether clear() keeps buffers of a size worth keeping for the next transaction.
  bool small() const;

  friend bool operator==(const PendingOps& a, const std::vector<Op>& b) { return a.ops() == b; }

 private:
  // A Put keeps its row as the page file's cell bytes (a u32 count, then the cells: a
  // small multiple of what the log writes of it) instead of 64-byte cells: a large
  // transaction's rows are held here until its commit, beside the pages they are in.
  struct Entry {
    Op op;            // a Put's row left empty
    std::string row;  // a Put's cells, encoded; empty for the other operations
  };
  std::string encode(const std::vector<Value>& values);
  // record_write with the new cells encoded (`cells`), none for a removal.
  void record(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
              std::optional<std::string> cells);
  void drop_row_op(std::size_t at);

  // The entry at i. REQUIRES: i < size().
  Entry& entry(std::size_t i) { return (*entries_)[i]; }
  const Entry& entry(std::size_t i) const { return (*entries_)[i]; }

  // A deque: a large transaction's operations are never moved as they grow. Made with
  // the first operation: a deque allocates when it is made and again when it is moved
  // from, and the operations of a transaction are moved a few times on its way to the
  // commit.
  std::unique_ptr<std::deque<Entry>> entries_;
  PendingRowPlaces row_ops_;  // position in entries_
  // Shared with the views handed out; never empty of a list.
  std::shared_ptr<std::vector<TableRowId>> touched_ = std::make_shared<std::vector<TableRowId>>();
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> touched_by_table_;
  std::unordered_set<TableRowId, TableRowIdHash> erased_;
  std::string scratch_;  // where a row is encoded before it is kept at its length
};

// The operations of an engine's committed transactions, kept once no one holds them for
// the next transactions to fill again. A commit's operations are made on the thread that
// commits and let go on the one that publishes them once its flush ends: freed there,
// their blocks would go back into the committing thread's heap under that heap's lock,
// which the committing thread takes for each block it asks for. Kept instead, they are
// cleared and filled again by the thread that commits.
class PendingOpsSpares {
 public:
  // Empty operations: a kept set cleared, when there is one.
  PendingOps take();
  // `ops`, shared: when the last holder lets them go they are kept here for take() (a
  // small transaction's; a large one's are freed).
  static std::shared_ptr<const PendingOps> share(const std::shared_ptr<PendingOpsSpares>& spares, PendingOps&& ops);

 private:
  static constexpr std::size_t kKept = 16;
  std::shared_ptr<Spares<PendingOps>> kept_ = std::make_shared<Spares<PendingOps>>(kKept);
};

}  // namespace tarnivel
