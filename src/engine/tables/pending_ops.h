// The operations a write transaction will log, in the order they arose, with the rows
// they write kept beside them: which operation writes a row, which rows the transaction
// has touched (in all and per table) and which rows it erases are each answered without
// going over the operations, so a transaction of any size costs each row write the same.
//
// The row writes (row_writes.h) keep at most one Put or Delete per row; this class keeps
// the index of those and leaves the merging to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/log/log_ops.h"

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

class PendingOps {
 public:
  using const_iterator = std::vector<Op>::const_iterator;

  const std::vector<Op>& ops() const { return ops_; }
  operator const std::vector<Op>&() const { return ops_; }
  const_iterator begin() const { return ops_.begin(); }
  const_iterator end() const { return ops_.end(); }
  std::size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  const Op& operator[](std::size_t i) const { return ops_[i]; }

  // Appends an operation. A Put or Delete must be of a row that no pending Put or Delete
  // writes yet (a second write of a row changes the first: row_op).
  void push_back(Op op);
  template <class... Args>
  void emplace_back(Args&&... args) {
    push_back(Op(std::forward<Args>(args)...));
  }

  // The pending Put or Delete of the row; null when none. The caller may replace it by a
  // Put or Delete of the same row.
  Op* row_op(std::uint32_t table, std::uint64_t id);
  // Takes the row's pending Put or Delete out; the operations after it move up one.
  void drop_row_op(std::uint32_t table, std::uint64_t id);
  // Whether a pending Erase names the row.
  bool erases(std::uint32_t table, std::uint64_t id) const;

  // The rows of the Put and Delete operations, each once, in the order of the operations.
  const std::vector<TableRowId>& touched() const { return touched_; }
  // The ids of those rows of one table, in the same order (a view that the next push or
  // drop may invalidate).
  std::span<const std::uint64_t> touched_in(std::uint32_t table) const;

  // The operations, taken out; nothing is pending afterwards.
  std::vector<Op> take_ops() {
    std::vector<Op> ops = std::move(ops_);
    *this = PendingOps();
    return ops;
  }

  friend bool operator==(const PendingOps& a, const std::vector<Op>& b) { return a.ops_ == b; }

 private:
  std::vector<Op> ops_;
  std::unordered_map<TableRowId, std::size_t, TableRowIdHash> row_ops_;  // position in ops_
  std::vector<TableRowId> touched_;
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> touched_by_table_;
  std::unordered_set<TableRowId, TableRowIdHash> erased_;
};

}  // namespace tarnivel
