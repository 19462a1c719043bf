#include "engine/tables/logged_changes.h"

#include "engine/tables/stored_rows.h"

namespace tarnivel {

std::vector<RowChange> changes_of_logged_transaction(const std::vector<Table>& tables, std::uint64_t tx,
                                                     const std::vector<Op>& ops) {
  std::vector<RowChange> changes;
  auto with_row = [&](std::uint32_t table, std::uint64_t id, const std::vector<Value>& values) {
    if (table >= tables.size()) return;
    changes.push_back({table, id, Row{fill_missing_columns(tables[table], values), id, tx}});
  };
  for (const Op& op : ops) {
    if (const auto* put = op.get_if<Op::Put>()) {
      with_row(put->table, put->id, put->row);
    } else if (const auto* erase = op.get_if<Op::Erase>()) {
      if (erase->row) with_row(erase->table, erase->id, *erase->row);
    } else if (const auto* del = op.get_if<Op::Delete>()) {
      if (del->table < tables.size()) changes.push_back({del->table, del->id, std::nullopt});
    }
  }
  return changes;
}

CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           const std::vector<Op>& ops) {
  return CommittedTransaction{header, changes_of_logged_transaction(tables, header.tx, ops)};
}

}  // namespace tarnivel
