/*
 * Settles a till order in one pass over its payments, keeping the cash part separate because
 * rounding, the cash limit and change all depend on it. Amounts are signed, so an order with a
 * negative gross runs through the same code with the comparisons turned round. The refusals on
 * sums and state come before the first write; after them `pay` adds the change row, if one is
 * needed, and then updates the order.
 */
#include "logic/pos/till_payment.h"

#include <array>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/common/rounding.h"
#include "logic/pos/till_orders.h"

namespace tarnivel {
namespace {

constexpr i128 kDefaultCashLimit = 300000;  // 3000.00

bool rounds_to_five_cents(const Table& tills, const Row& till) {
  return is_choice(tills, till.values, "rounding", "five_cents");
}

}  // namespace

// Adding the result lands on a multiple of 5: 102 gives -2 (100), 103 gives 2 (105) and -103 gives
// -2 (-105).
i128 five_cent_rounding(i128 gross) {
  const i128 remainder = gross % 5;  // the sign of gross, |remainder| 0 to 4
  if (remainder >= 3) return 5 - remainder;
  if (remainder <= -3) return -5 - remainder;
  return -remainder;
}

std::expected<void, ApiError> pay(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("till_order");
  if (!orders) return std::unexpected(missing());
  auto payments = transaction.table_by_name("till_payment");
  if (!payments) return std::unexpected(missing());
  auto sessions = transaction.table_by_name("till_session");
  if (!sessions) return std::unexpected(missing());
  auto tills = transaction.table_by_name("till");
  if (!tills) return std::unexpected(missing());
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  const Table& table = orders->table;

  // The sums are checked: 400 "invalid" "too large" on `paid`, the column that holds what
  // is due once the order is paid.
  std::vector<Row> cash_payments;
  i128 paid = 0;
  i128 cash = 0;
  for (const Row& payment : order_rows(transaction, *payments, order->id)) {
    const i128 amount = cell_decimal(cell(payments->table, payment, "amount"));
    if (auto added = add_or_too_large(paid, amount, "paid"); !added) return added;
    if (payment_method_kind(transaction, cell(payments->table, payment, "method")) == "cash") {
      if (auto added = add_or_too_large(cash, amount, "paid"); !added) return added;
      cash_payments.push_back(payment);
    }
  }

  const i128 gross = cell_decimal(cell(table, *order, "gross"));
  i128 rounding = 0;
  if (!cash_payments.empty()) {
    auto till = till_of_session(transaction, cell(table, *order, "session"));
    if (till && rounds_to_five_cents(tills->table, *till)) rounding = five_cent_rounding(gross);
  }
  i128 due = gross;
  if (auto added = add_or_too_large(due, rounding, "paid"); !added) return added;
  if (auto added = add_or_too_large(due, cell_decimal(cell(table, *order, "tip")), "paid"); !added) return added;
  // Negative when a sale is overpaid: due 1995 and paid 2000 give -5. A change out of range is
  // refused here, before the cash limit is looked at.
  auto change = or_too_large(checked_sub(due, paid), "paid");
  if (!change) return std::unexpected(std::move(change.error()));

  i128 limit = kDefaultCashLimit;
  if (auto settings = settings_row_of(transaction)) {
    if (const auto* set = cell(settings->table.table, settings->row, "cash_limit").get_if<Value::Amount>()) {
      limit = set->units;
    }
  }
  // The test for a limit of 0 or less has to come first: the cast would turn a negative limit into
  // a huge one that no cash reaches.
  if (limit <= 0 || unsigned_magnitude(cash) >= static_cast<u128>(limit)) return std::unexpected(state_conflict("cash_limit"));
  // For a negative due the payments must go at least as far below zero: due -500 with paid -300 is
  // unpaid.
  if ((due >= 0 && paid < due) || (due < 0 && paid > due)) return std::unexpected(state_conflict("unpaid"));

  if (paid != due) {
    // Due 1000 with 1100 by card and 100 in cash would need 200 back, more than the cash taken, so
    // it is refused.
    if (cash_payments.empty() || unsigned_magnitude(cash) < unsigned_magnitude(*change)) {
      return std::unexpected(state_conflict("overpaid"));
    }
    // With this row the order's payments add up to exactly `due`.
    add_row(transaction, payments->number,
            make_row(payments->table, {{"order", Value::Reference{order->id}},
                                       {"method", cell(payments->table, cash_payments.front(), "method")},
                                       {"amount", Value::Amount{*change}},
                                       {"time", now_value()},
                                       {"change", Value::Boolean{true}}}));
  }

  // Read again after the change row is added, so the write starts from the transaction's current
  // values and not from the copy taken at the start.
  auto settled = transaction.get_row(orders->number, order->id);
  if (!settled) return std::unexpected(missing());
  std::vector<Value> values = settled->values;
  set_cell(table, values, "rounding", rounding == 0 ? Value() : Value(Value::Amount{rounding}));
  set_cell(table, values, "paid", Value::Amount{due});
  write_row_if_changed(transaction, *orders, order->id, std::move(values));
  return {};
}

}  // namespace tarnivel
