// A row's final state, set only by the action that books it, is not left by a client's
// row write: a client who could set a processed row back to the state the action starts
// from could run the action again and book it twice. The action runner sets those
// states itself and no action leaves them, so only imported, shipped and system writes
// may move a row out of them (they carry rows over as they stand).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalogue/engine_error.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

// In a client's transaction, the refusal Invalid on the `state` of the first row of
// `table` that the transaction moves from one of `final_states`, as committed, to another
// state, with `reason`; none when no row does or the transaction is not a client's. A
// table without `state` is not judged.
inline std::optional<EngineError> refuse_client_state_exit(WriteTransaction& transaction, std::string_view table,
                                                           std::initializer_list<std::string_view> final_states,
                                                           std::string_view reason) {
  if (transaction.context().origin != Origin::Client) return std::nullopt;
  auto rows = table_having_columns(transaction.catalogue().tables, table, {"state"});
  if (!rows) return std::nullopt;
  std::optional<ReadTransaction> committed;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != rows->number) continue;
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    if (!now) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(touched.table, touched.id);
    if (!before) continue;
    const std::optional<std::string_view> was = enum_choice_of(rows->table, before->values, "state");
    if (!was || std::ranges::find(final_states, *was) == final_states.end()) continue;
    if (enum_choice_of(rows->table, now->values, "state") == was) continue;
    return invalid_cell(*rows, touched.id, "state", std::string(reason));
  }
  return std::nullopt;
}

}  // namespace tarnivel
