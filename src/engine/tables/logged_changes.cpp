/*
 * Turns a transaction's operations into its row changes, keeping their order. One template walks
 * the operation lists and either copies or moves the rows out. The overload for pending operations
 * decodes each Put's row itself and passes the other kinds through that template one at a time.
 * Rows are filled to their table's columns and stamped with the transaction's number on the way.
 */
#include "engine/tables/logged_changes.h"

#include <span>
#include <type_traits>

#include "engine/tables/stored_rows.h"

namespace tarnivel {

namespace {

// The rows are copied out of `ops`, or moved when `ops` may be taken.
template <class Ops>
std::vector<RowChange> changes_of(const std::vector<Table>& tables, std::uint64_t tx, Ops& ops) {
  // Ops is deduced with its constness: a const vector or const span copies the rows, and a plain
  // vector gives them up.
  constexpr bool take = !std::is_const_v<Ops>;
  std::vector<RowChange> changes;
  auto with_row = [&](std::uint32_t table, std::uint64_t id, auto& values) {
    if (table >= tables.size()) return;
    if constexpr (take) {
      changes.push_back({table, id, Row{fill_missing_columns(tables[table], std::move(values)), id, tx}});
    } else {
      changes.push_back({table, id, Row{fill_missing_columns(tables[table], values), id, tx}});
    }
  };
  for (auto& op : ops) {
    if (auto* put = op.template get_if<Op::Put>()) {
      with_row(put->table, put->id, put->row);
    } else if (auto* erase = op.template get_if<Op::Erase>()) {
      if (erase->row) with_row(erase->table, erase->id, *erase->row);
    } else if (const auto* del = op.template get_if<Op::Delete>()) {
      // The bound on the table is tested here too, since a Delete does not go through with_row.
      if (del->table < tables.size()) changes.push_back({del->table, del->id, std::nullopt});
    }
  }
  return changes;
}

}  // namespace

std::vector<RowChange> changes_of_logged_transaction(const std::vector<Table>& tables, std::uint64_t tx,
                                                     const std::vector<Op>& ops) {
  return changes_of(tables, tx, ops);
}

CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           const std::vector<Op>& ops) {
  return CommittedTransaction{header, changes_of(tables, header.tx, ops)};
}

CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           std::vector<Op>&& ops) {
  // A named rvalue parameter is an lvalue, so Ops deduces as non-const and the rows are moved. The
  // clear that follows leaves no operation behind with a moved-from row.
  CommittedTransaction committed{header, changes_of(tables, header.tx, ops)};
  ops.clear();
  return committed;
}

CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           const PendingOps& pending) {
  CommittedTransaction committed{header, {}};
  std::vector<RowChange>& changes = committed.changes;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // The row of a bare Put is empty, so a Put handed to changes_of would lose its cells; put_row
    // decodes them instead.
    const Op& op = pending.bare(i);
    if (const auto* put = op.get_if<Op::Put>()) {
      if (put->table < tables.size())
        changes.push_back({put->table, put->id,
                           Row{fill_missing_columns(tables[put->table], pending.put_row(i)), put->id, header.tx}});
    } else {
      // A span over the operation in place avoids copying it into a vector; it gives one change at
      // most.
      const std::span<const Op> one(&op, 1);
      for (RowChange& change : changes_of(tables, header.tx, one)) changes.push_back(std::move(change));
    }
  }
  return committed;
}

}  // namespace tarnivel
