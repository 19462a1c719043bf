/*
 * Records the refund as a new pending row that points to the payment, after both tables and the
 * payment have been found, so a refusal leaves nothing written.
 */
#include "logic/banking/payment_refunds.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> refund_payment(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto payments = find_table(transaction.catalogue().tables, "online_payment");
  if (!payments) return std::unexpected(make_error(404, "missing"));
  auto refunds = find_table(transaction.catalogue().tables, "payment_refund");
  if (!refunds) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> payment = transaction.get_row(payments->number, *call.row);
  if (!payment) return std::unexpected(make_error(404, "missing"));
  // Earlier refunds of the payment are not looked for here: each call adds a row. The runner's
  // step from "paid" to "refunded" is what keeps it to one.
  add_row(transaction, refunds->number,
          make_row(refunds->table, {{"online_payment", Value::Reference{payment->id}},
                                    {"amount", clone_value(cell(payments->table, *payment, "amount"))},
                                    {"state", enum_value(refunds->table, "state", "pending")},
                                    {"date", Value::Date{call.today}}}));
  return {};
}

}  // namespace tarnivel
