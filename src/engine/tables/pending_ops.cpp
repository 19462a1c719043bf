#include "engine/tables/pending_ops.h"

#include <algorithm>

#include "types/stop.h"

namespace tarnivel {

namespace {

// The row a Put or Delete writes; none for the other kinds.
std::optional<TableRowId> row_written(const Op& op) {
  if (const auto* put = op.get_if<Op::Put>()) return TableRowId{put->table, put->id};
  if (const auto* del = op.get_if<Op::Delete>()) return TableRowId{del->table, del->id};
  return std::nullopt;
}

}  // namespace

void PendingOps::push_back(Op op) {
  if (std::optional<TableRowId> row = row_written(op)) {
    if (!row_ops_.emplace(*row, ops_.size()).second) throw Stop("a row has one pending write");
    touched_.push_back(*row);
    touched_by_table_[row->table].push_back(row->id);
  } else if (const auto* erase = op.get_if<Op::Erase>()) {
    erased_.insert(TableRowId{erase->table, erase->id});
  }
  ops_.push_back(std::move(op));
}

Op* PendingOps::row_op(std::uint32_t table, std::uint64_t id) {
  auto found = row_ops_.find(TableRowId{table, id});
  return found == row_ops_.end() ? nullptr : &ops_[found->second];
}

void PendingOps::drop_row_op(std::uint32_t table, std::uint64_t id) {
  const TableRowId row{table, id};
  auto found = row_ops_.find(row);
  if (found == row_ops_.end()) return;
  const std::size_t at = found->second;
  row_ops_.erase(found);
  ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t i = at; i < ops_.size(); ++i)
    if (std::optional<TableRowId> later = row_written(ops_[i])) row_ops_[*later] = i;
  touched_.erase(std::find(touched_.begin(), touched_.end(), row));
  std::vector<std::uint64_t>& ids = touched_by_table_[table];
  ids.erase(std::find(ids.begin(), ids.end(), id));
}

bool PendingOps::erases(std::uint32_t table, std::uint64_t id) const {
  return erased_.contains(TableRowId{table, id});
}

std::span<const std::uint64_t> PendingOps::touched_in(std::uint32_t table) const {
  auto found = touched_by_table_.find(table);
  if (found == touched_by_table_.end()) return {};
  return found->second;
}

}  // namespace tarnivel
