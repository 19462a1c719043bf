/*
 * Records the next payment reminder of the target invoice by reading the levels of its earlier
 * ones through the index on `document` and adding a row, without changing a row already there.
 */
#include "logic/documents/documents_reminders.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::expected<void, ApiError> remind(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  std::optional<FoundTable> reminders =
      table_having_columns(call.transaction.catalogue().tables, "reminder", {"document", "level", "date"});
  if (!reminders) return std::unexpected(make_error(404, "missing"));

  const Value key[] = {Value::Reference{*call.row}};
  // Starting from 0 gives the first reminder level 1, and a row without an integer level counts
  // for nothing. Gaps are not filled: after levels 1 and 3 comes 4.
  std::int64_t highest = 0;
  for (std::uint64_t id : ids_by_index(call.transaction, *reminders, "document", key)) {
    std::optional<Row> reminder = call.transaction.get_row(reminders->number, id);
    if (!reminder) continue;
    if (const auto* level = cell(reminders->table, *reminder, "level").get_if<Value::Integer>())
      highest = std::max(highest, level->value);
  }
  add_row(call.transaction, reminders->number,
          make_row(reminders->table, {{"document", Value::Reference{*call.row}},
                                      {"level", Value::Integer{highest + 1}},
                                      {"date", Value::Date{call.today}}}));
  return {};
}

}  // namespace tarnivel
