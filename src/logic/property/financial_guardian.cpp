/*
 * Keeps the running account of a client's fund and freezes it into accountability periods.
 * `sum_client_fund` derives a balance from the entries at each call; nothing stores it in between.
 * `submit_accountability` calls it twice, for the day before the period and for its last day, and
 * writes both results into the period's row. `approve_accountability` only adds a date.
 */
#include "logic/property/financial_guardian.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {

// The direction alone decides the sign. Receipts of 100.00 and a payout stored as -30.00 give
// 70.00, and so does a payout stored as 30.00.
std::optional<i128> sum_client_fund(const RowSource& source, std::uint64_t client, std::int32_t day) {
  auto entries = source.table_by_name("client_fund_entry");
  if (!entries) return 0;
  const Table& table = entries->table;
  const std::array<Value, 1> key{Value::Reference{client}};
  std::vector<std::uint64_t> ids = ids_by_index(source, *entries, "client", key);
  // The running balance is range-checked at each step, so whether it overflows on the way can
  // depend on the order; ascending ids fix that order.
  std::sort(ids.begin(), ids.end());
  i128 balance = 0;
  for (std::uint64_t id : ids) {
    std::optional<Row> entry = source.get_row(entries->number, id);
    if (!entry) continue;
    const auto* date = cell(table, *entry, "date").get_if<Value::Date>();
    // An entry without a date counts on no day, so it is in neither the opening nor the closing
    // balance.
    if (date == nullptr || date->day > day) continue;
    const std::optional<i128> amount = checked_magnitude(cell_decimal(cell(table, *entry, "amount")));
    if (!amount) return std::nullopt;
    const std::optional<i128> moved = is_choice(table, entry->values, "direction", "payout")
                                          ? checked_sub(balance, *amount)
                                          : checked_add(balance, *amount);
    if (!moved) return std::nullopt;
    balance = *moved;
  }
  return balance;
}

std::expected<void, ApiError> submit_accountability(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto periods = table_having_columns(call.transaction.catalogue().tables, "accountability", {"client", "from", "to"});
  if (!periods) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> period = call.transaction.get_row(periods->number, *call.row);
  if (!period) return std::unexpected(make_error(404, "missing"));
  const Table& table = periods->table;
  std::optional<std::uint64_t> client = reference_id(cell(table, *period, "client"));
  const auto* from = cell(table, *period, "from").get_if<Value::Date>();
  const auto* to = cell(table, *period, "to").get_if<Value::Date>();
  if (!client || from == nullptr || to == nullptr) return std::unexpected(make_error(404, "missing"));
  // `from` - 1 leaves the entries of the first day to the period itself: for a period from 1
  // January the opening runs up to and including 31 December.
  auto opening = or_too_large(sum_client_fund(call.transaction, *client, from->day - 1), "opening");
  if (!opening) return std::unexpected(std::move(opening.error()));
  auto closing = or_too_large(sum_client_fund(call.transaction, *client, to->day), "closing");
  if (!closing) return std::unexpected(std::move(closing.error()));
  // Both balances are known before the copy is changed, so a balance out of range leaves the row
  // as it was, and the three cells are written together.
  std::vector<Value> values = period->values;
  set_cell(table, values, "opening", Value::Amount{*opening});
  set_cell(table, values, "closing", Value::Amount{*closing});
  set_cell(table, values, "submitted_on", Value::Date{call.today});
  write_row_if_changed(call.transaction, *periods, period->id, std::move(values));
  return {};
}

std::expected<void, ApiError> approve_accountability(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto periods = call.transaction.table_by_name("accountability");
  if (!periods) return std::unexpected(make_error(404, "missing"));
  // The stored balances are not worked out again: entries added after submitting do not change
  // what is approved.
  set_row_column(call.transaction, *periods, *call.row, "approved_on", Value::Date{call.today});
  return {};
}

}  // namespace tarnivel
