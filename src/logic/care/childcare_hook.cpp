/*
 * Fills in missing dates on the placements a transaction touched, writing them through that same
 * transaction. Only empty cells are filled, so running it again over the same rows changes
 * nothing.
 */
#include "logic/care/childcare_hook.h"

#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/row_filters.h"

namespace tarnivel {

std::expected<void, EngineError> childcare_derive_on_commit(WriteTransaction& transaction) {
  // Without this table and these columns the hook succeeds and does nothing, so it cannot hold up
  // a commit.
  auto placements = table_having_columns(transaction.catalogue().tables, "placement", {"state", "start", "end", "group"});
  if (!placements) return {};
  const std::vector<std::uint64_t> touched =
      touched_ids_of_table(transaction.touched_rows(), placements->number, transaction);
  if (touched.empty()) return {};
  const std::int32_t today = today_of(transaction);
  const Table& table = placements->table;
  for (std::uint64_t id : touched) {
    auto row = transaction.get_row(placements->number, id);
    // A touched id may no longer have a row, for instance after a delete, and is passed over.
    if (!row) continue;
    if (is_choice(table, row->values, "state", "active") && cell(table, *row, "start").is_null())
      set_row_column(transaction, *placements, id, "start", Value::Date{today});
    if (is_choice(table, row->values, "state", "ended") && cell(table, *row, "end").is_null())
      set_row_column(transaction, *placements, id, "end", Value::Date{today});
  }
  return {};
}

}  // namespace tarnivel
