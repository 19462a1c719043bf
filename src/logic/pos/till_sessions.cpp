/*
 * Works out the cash figures of a till shift: what was counted, what the payments say should be
 * there, and the gap between the two. Both actions read through the call's transaction, change a
 * copy of the session's values and write that copy back as their last step, so their refusals
 * return before the session row is touched. count_cash serves both moments; close_session also
 * walks session_orders and hands the payment ids of the sold ones to sum_cash_payments. The sums
 * are checked, so an overflow becomes a refusal instead of a wrapped total.
 */
#include "logic/pos/till_sessions.h"

#include <algorithm>
#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/pos/till_orders.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {

// The result has three outcomes that callers tell apart: an error for a sum out of range, an empty
// optional when nobody counted, and a number, which may be zero, when count rows exist. Turning
// "not counted" into zero would make close_session report the whole expected cash as missing.
std::expected<std::optional<i128>, ApiError> count_cash(const WriteTransaction& transaction, std::uint64_t session,
                                                        std::string_view moment) {
  auto counts = transaction.table_by_name("cash_count");
  auto denominations = transaction.table_by_name("denomination");
  if (!counts || !denominations) return std::optional<i128>();
  // The moment is part of the key, so the opening and closing counts of one session do not run
  // together.
  const std::array<Value, 2> key{Value::Reference{session}, enum_value(counts->table, "moment", moment)};
  bool counted = false;
  i128 sum = 0;
  for (std::uint64_t id : ids_by_index(transaction, *counts, "session", key)) {
    auto row = transaction.get_row(counts->number, id);
    if (!row) continue;
    // Set before the denomination is looked up: a row whose denomination or count is empty still
    // marks the cash as counted and adds zero.
    counted = true;
    i128 value = 0;
    if (auto denomination_id = referenced_row(cell(counts->table, *row, "denomination"))) {
      if (auto denomination = transaction.get_row(denominations->number, *denomination_id)) {
        value = cell_decimal(cell(denominations->table, *denomination, "value"));
      }
    }
    const auto* count = cell(counts->table, *row, "count").get_if<Value::Integer>();
    // The count is a plain integer, so the product stays in the denomination's own units: 50 units
    // counted 7 times add 350. An overflow here and one in the addition end in the same refusal.
    const std::optional<i128> worth = checked_mul(value, count ? count->value : 0);
    auto added = or_too_large(worth ? checked_add(sum, *worth) : std::nullopt, "count");
    if (!added) return std::unexpected(std::move(added.error()));
    sum = *added;
  }
  if (!counted) return std::optional<i128>();
  return sum;
}

std::vector<Row> session_orders(const WriteTransaction& transaction, std::uint64_t session) {
  auto orders = transaction.table_by_name("till_order");
  if (!orders) return {};
  const std::array<Value, 1> key{Value::Reference{session}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(transaction, *orders, "session", key)) {
    if (auto row = transaction.get_row(orders->number, id)) rows.push_back(std::move(*row));
  }
  // The order by id is made here, whatever order the index yields.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  return rows;
}

std::optional<i128> sum_cash_payments(const WriteTransaction& transaction, std::span<const std::uint64_t> payments) {
  auto table = transaction.table_by_name("till_payment");
  // Zero and not none, because none tells the caller that the sum overflowed.
  if (!table) return 0;
  std::optional<i128> sum = 0;
  for (std::uint64_t id : payments) {
    auto row = transaction.get_row(table->number, id);
    if (!row) continue;
    if (payment_method_kind(transaction, cell(table->table, *row, "method")) != "cash") continue;
    // Amounts keep their sign, so 50.00 taken and a row of -12.50 leave 37.50.
    sum = checked_add(*sum, cell_decimal(cell(table->table, *row, "amount")));
    // The next round dereferences the sum, so the loop has to stop once it is empty.
    if (!sum) break;
  }
  return sum;
}

std::expected<void, ApiError> open_session(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto sessions = transaction.table_by_name("till_session");
  if (!call.row || !sessions) return std::unexpected(missing());
  auto session = transaction.get_row(sessions->number, *call.row);
  if (!session) return std::unexpected(missing());
  const Table& table = sessions->table;
  const Value till = cell(table, *session, "till");

  for (const Row& other : transaction.rows_of_table(sessions->number)) {
    // The session itself must be skipped: its state is already "open" when the handler runs, and
    // it would otherwise conflict with itself.
    if (other.id == session->id || cell(table, other, "till") != till) continue;
    if (is_choice(table, other.values, "state", "open") || is_choice(table, other.values, "state", "closing")) {
      return std::unexpected(state_conflict("open"));
    }
  }

  std::vector<Value> values = session->values;
  set_cell(table, values, "opened", now_value());
  auto counted = count_cash(transaction, session->id, "opening");
  if (!counted) return std::unexpected(std::move(counted.error()));
  // Without an opening count the column keeps what the row already held.
  if (*counted) set_cell(table, values, "opening_cash", Value::Amount{**counted});
  write_row_if_changed(transaction, *sessions, session->id, std::move(values));
  return {};
}

std::expected<void, ApiError> close_session(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto sessions = transaction.table_by_name("till_session");
  auto orders = transaction.table_by_name("till_order");
  if (!call.row || !sessions || !orders) return std::unexpected(missing());

  const std::vector<Row> held = session_orders(transaction, *call.row);
  // Drafts are refused before any sum is made, since the loop below passes over orders that are
  // not sold and would leave their payments out of the expected cash.
  for (const Row& order : held) {
    if (is_choice(orders->table, order.values, "state", "draft"))
      return std::unexpected(state_conflict("draft_orders"));
  }
  auto session = transaction.get_row(sessions->number, *call.row);
  if (!session) return std::unexpected(missing());
  const Table& table = sessions->table;

  auto payments = transaction.table_by_name("till_payment");
  // The cash sums are checked: 400 "invalid" "too large" on `expected_cash` or
  // `difference`, the column that would hold the sum.
  i128 expected = cell_decimal(cell(table, *session, "opening_cash"));
  // Starts from the opening cash: 100.00 with cash payments of 80.00 and -5.00 gives 175.00.
  for (const Row& order : held) {
    if (!payments || !is_paid_or_posted(orders->table, order.values)) continue;
    if (auto added = add_or_too_large(
            expected, sum_cash_payments(transaction, order_row_ids(transaction, *payments, order.id)), "expected_cash");
        !added) {
      return added;
    }
  }

  std::vector<Value> values = session->values;
  set_cell(table, values, "closed", now_value());
  set_cell(table, values, "expected_cash", Value::Amount{expected});
  auto counted_at_closing = count_cash(transaction, session->id, "closing");
  if (!counted_at_closing) return std::unexpected(std::move(counted_at_closing.error()));
  std::optional<i128> counted = *counted_at_closing;
  // Count rows win over a typed figure, which is read only when there are no closing rows at all.
  if (!counted) {
    if (const auto* typed = cell(table, *session, "counted_cash").get_if<Value::Amount>()) counted = typed->units;
  }
  // With neither a count nor a typed figure, `counted_cash` and `difference` stay as they were and
  // the session still closes.
  if (counted) {
    // Negative when cash is short: 170.00 counted against 175.00 expected gives -5.00.
    auto difference = or_too_large(checked_sub(*counted, expected), "difference");
    if (!difference) return std::unexpected(std::move(difference.error()));
    set_cell(table, values, "counted_cash", Value::Amount{*counted});
    set_cell(table, values, "difference", Value::Amount{*difference});
  }
  write_row_if_changed(transaction, *sessions, session->id, std::move(values));
  return {};
}

}  // namespace tarnivel
