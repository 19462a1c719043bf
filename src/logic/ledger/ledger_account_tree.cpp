#include "logic/ledger/ledger_account_tree.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

namespace {

// The account whose code is the longest proper prefix of a code, the later one on a tie.
// Through the index `code` where the release has it: one look-up per shorter length of
// the code, so that the work grows with the code, not with the chart. Without it the
// codes are read once, as the transaction holds them.
class ParentByCode {
 public:
  ParentByCode(const WriteTransaction& transaction, const FoundTable& accounts)
      : transaction_(transaction), accounts_(accounts), indexed_(has_index_on(accounts.table, "code", "code")) {}

  std::optional<std::uint64_t> parent_of(std::string_view code) {
    if (!indexed_) return parent_by_scan(code);
    for (std::size_t length = code.size(); length-- > 1;) {
      // A length that cuts a character in two is the code of no account.
      if ((static_cast<unsigned char>(code[length]) & 0xC0) == 0x80) continue;
      const std::string_view prefix = code.substr(0, length);
      const std::array<Value, 1> key{Value::Code{std::string(prefix)}};
      std::optional<std::uint64_t> best;
      // The index folds case and accents: only an account of that very code counts.
      for (const Row& row : transaction_.get_rows(accounts_.number, ids_by_index(transaction_, accounts_, "code", key)))
        if (cell_text(cell(accounts_.table, row, "code")) == prefix && (!best || row.id > *best)) best = row.id;
      if (best) return best;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::uint64_t> parent_by_scan(std::string_view code) {
    if (!read_) {
      for (const Row& row : transaction_.rows_of_table(accounts_.number))
        codes_.emplace_back(std::string(cell_text(cell(accounts_.table, row, "code"))), row.id);
      read_ = true;
    }
    const std::pair<std::string, std::uint64_t>* best = nullptr;
    for (const auto& candidate : codes_) {
      const std::string& prefix = candidate.first;
      if (prefix.empty() || prefix.size() >= code.size()) continue;
      if (code.compare(0, prefix.size(), prefix) != 0) continue;
      if (best == nullptr || prefix.size() >= best->first.size()) best = &candidate;
    }
    if (best == nullptr) return std::nullopt;
    return best->second;
  }

  const WriteTransaction& transaction_;
  const FoundTable& accounts_;
  const bool indexed_;
  bool read_ = false;
  std::vector<std::pair<std::string, std::uint64_t>> codes_;  // in id order, once read_
};

}  // namespace

std::expected<void, EngineError> ledger_derive_on_commit(WriteTransaction& transaction) {
  std::optional<FoundTable> accounts = table_having_columns(transaction.catalogue().tables, "ledger_account",
                                                            {"code", "group", "parent", "type", "side"});
  if (!accounts) return {};
  const Table& table = accounts->table;

  std::vector<std::uint64_t> visit;
  for (const TableRowId& pair : transaction.touched_rows())
    if (pair.table == accounts->number) visit.push_back(pair.id);
  if (visit.empty()) return {};

  // This pass changes no code, so the codes it looks up are those the transaction found.
  ParentByCode parents(transaction, *accounts);
  for (std::uint64_t id : visit) {
    std::optional<Row> account = transaction.get_row(accounts->number, id);
    if (!account) continue;
    std::uint64_t parent = 0;
    if (const auto* named = cell(table, *account, "parent").get_if<Value::Reference>()) {
      parent = named->id;
    } else {
      const std::string code(cell_text(cell(table, *account, "code")));
      const std::optional<std::uint64_t> found = parents.parent_of(code);
      if (!found) continue;
      parent = *found;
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
