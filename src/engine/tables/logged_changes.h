// What a committed transaction changed, as the commit channel carries it and as the log
// gives it back: its header and one RowChange per operation that carries a row or a
// deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"
#include "engine/tables/pending_ops.h"

namespace tarnivel {

struct RowChange {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
  std::optional<Row> row;  // none for a deletion
  bool operator==(const RowChange&) const = default;
};

struct CommittedTransaction {
  RecordHeader header;
  std::vector<RowChange> changes;
  bool operator==(const CommittedTransaction&) const = default;
};

// In the order of the operations: a Put, and an Erase that carries a row, give the row
// filled to the table's current columns with the operation's id and tx `tx`; a Delete
// gives no row; every other operation, and one whose table lies beyond `tables`, gives
// nothing.
std::vector<RowChange> changes_of_logged_transaction(const std::vector<Table>& tables, std::uint64_t tx,
                                                     const std::vector<Op>& ops);

CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           const std::vector<Op>& ops);
// The same, taking the rows out of `ops` instead of copying them; `ops` is left empty.
CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           std::vector<Op>&& ops);
// The same for a committing transaction's pending operations, their rows decoded.
CommittedTransaction committed_transaction(const std::vector<Table>& tables, const RecordHeader& header,
                                           const PendingOps& pending);

}  // namespace tarnivel
