// A row's final state, set only by the action that books it, is not left by a client's
// row write: a client who could set a processed row back to the state the action starts
// from could run the action again and book it twice. The action runner sets those
// states itself and no action leaves them, so only imported, shipped and system writes
// may move a row out of them (they carry rows over as they stand). The same holds for a
// state that only an action enters, where a client's write into it would stand for a
// booking never made.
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

// In a client's transaction, the refusal Invalid on the `state` of the first stored row
// of `table` that the transaction moves from one state to another where
// `refused(row, was, now)` holds, with `reason`; none when no row does or the
// transaction is not a client's. `row` is the row as the write leaves it, `was` its state
// as committed, `now` its state after the write; a row the transaction adds or removes
// is not judged, nor is a table without `state`.
template <typename Refused>
std::optional<EngineError> refuse_client_state_move(WriteTransaction& transaction, std::string_view table,
                                                    Refused refused, std::string_view reason) {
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
    const std::optional<std::string_view> is = enum_choice_of(rows->table, now->values, "state");
    if (was == is || !refused(*now, was, is)) continue;
    return invalid_cell(*rows, touched.id, "state", std::string(reason));
  }
  return std::nullopt;
}

// The refusal of a client's write that moves a stored row of `table` out of one of
// `final_states`, as committed, to another state (see refuse_client_state_move).
inline std::optional<EngineError> refuse_client_state_exit(WriteTransaction& transaction, std::string_view table,
                                                           std::initializer_list<std::string_view> final_states,
                                                           std::string_view reason) {
  return refuse_client_state_move(
      transaction, table,
      [final_states](const Row&, std::optional<std::string_view> was, std::optional<std::string_view>) {
        return was && std::ranges::find(final_states, *was) != final_states.end();
      },
      reason);
}

}  // namespace tarnivel
