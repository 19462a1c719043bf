#include "logic/ledger/ledger_account_tree.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::expected<void, EngineError> ledger_derive_on_commit(WriteTransaction& transaction) {
  std::optional<FoundTable> accounts = table_having_columns(transaction.catalogue().tables, "ledger_account",
                                                            {"code", "group", "parent", "type", "side"});
  if (!accounts) return {};
  const Table& table = accounts->table;

  std::vector<std::uint64_t> visit;
  for (const TableRowId& pair : transaction.touched_rows())
    if (pair.table == accounts->number) visit.push_back(pair.id);
  if (visit.empty()) return {};

  // The codes as the transaction found them, before this pass changes anything.
  std::vector<std::pair<std::string, std::uint64_t>> codes;
  for (const Row& row : transaction.rows_of_table(accounts->number))
    codes.emplace_back(std::string(cell_text(cell(table, row, "code"))), row.id);

  for (std::uint64_t id : visit) {
    std::optional<Row> account = transaction.get_row(accounts->number, id);
    if (!account) continue;
    std::uint64_t parent = 0;
    if (const auto* named = cell(table, *account, "parent").get_if<Value::Reference>()) {
      parent = named->id;
    } else {
      const std::string code(cell_text(cell(table, *account, "code")));
      const std::pair<std::string, std::uint64_t>* best = nullptr;
      for (const auto& candidate : codes) {
        const std::string& prefix = candidate.first;
        if (candidate.second == id || prefix.empty() || prefix.size() >= code.size()) continue;
        if (code.compare(0, prefix.size(), prefix) != 0) continue;
        if (best == nullptr || prefix.size() >= best->first.size()) best = &candidate;
      }
      if (best == nullptr) continue;
      parent = best->second;
      set_row_column(transaction, *accounts, id, "parent", Value::Reference{parent});
    }
    std::optional<Row> parent_row = transaction.get_row(accounts->number, parent);
    if (!parent_row) continue;
    for (std::string_view column : {"type", "side"}) {
      std::optional<Row> now = transaction.get_row(accounts->number, id);
      if (!now || !cell(table, *now, column).is_null()) continue;
      set_row_column(transaction, *accounts, id, column, cell(table, *parent_row, column));
    }
  }
  return {};
}

}  // namespace tarnivel
